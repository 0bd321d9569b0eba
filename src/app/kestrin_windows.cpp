// The kestrins window and the kestrin store window: opening them, the store
// thread's events taken in before drawing, and what the windows hand back.

#include "app/app.hpp"
#include "app/log_targets.hpp"
#include "app/views_frame.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "kestrin/host/origin.hpp"
#include "kestrin/store/last_room.hpp"
#include "views/kestrin_store/store_window.hpp"
#include "views/kestrins_window/kestrins_window.hpp"
#include "views/palette/palette.hpp"

#include <fmt/format.h>

#include <system_error>

namespace tallowin::app {
namespace {

// The error_code overload keeps a missing or unreadable folder from throwing: such a path comes
// back as it was given, unresolved.
std::filesystem::path canonical_or_given(const std::filesystem::path& folder) {
    std::error_code ec;
    auto real = std::filesystem::canonical(folder, ec);
    return ec ? folder : real;
}

// Compares the view's folder with both spellings, since a tab may hold the path as it was typed or
// the resolved one; a tab whose payload is not a KestrinView doesn't match.
bool shows_kestrin_of(const tab::Tab& t, const std::filesystem::path& given, const std::filesystem::path& real) {
    const auto* view = std::get_if<tab::KestrinView>(&t.payload);
    return view && (same_path(view->folder, given) || same_path(view->folder, real));
}

} // namespace

// Each opening starts over: first row selected, no room typed and no leftover message about a room
// refused the last time.
void App::open_kestrins_window() {
    if (workers.services.kestrins) workers.services.kestrins->refresh();
    views.kestrin_windows.kestrins.open = true;
    views.kestrin_windows.kestrins.selected = 0;
    views.kestrin_windows.kestrins.room.clear();
    views.kestrin_windows.kestrins.room_problem.reset();
}

// Swaps the one window for the other. A removal still waiting for its answer from an earlier
// opening is dropped, so the store doesn't open on an old question.
void App::open_kestrin_store() {
    KestrinWindows& w = views.kestrin_windows;
    w.kestrins.open = false;
    w.store.open = true;
    w.store.pending_removal.reset();
    if (workers.services.kestrins) workers.services.kestrins->fetch_catalog();
}

// The service works the events into the store window's state and returns the effects left to do
// here: log lines, and a new look at the folders when one asks for a rescan.
void App::take_kestrin_store_events() {
    if (!workers.services.kestrins) return;
    for (const auto& effect : workers.services.kestrins->take_store_events(views.kestrin_windows.store)) {
        if (effect.info) base::log::info(kKestrinTilesLog, "{}", *effect.info);
        if (effect.warn) base::log::warn(kKestrinTilesLog, "{}", *effect.warn);
        if (effect.rescan) workers.services.kestrins->refresh();
    }
}

void App::kestrins_window_step(Frame& frame) {
    KestrinWindows& w = views.kestrin_windows;
    if (!w.kestrins.open || !views.in_front(FrontWindow::Kestrins)) return;
    // The list keys are copied out before the next call takes Enter and Escape from the frame's
    // input; the decisions below go by this copy.
    const palette::ListKeys keys = palette::read_list_keys(frame.input());
    take_enter_and_escape(frame.input());
    if (keys.escape) {
        w.kestrins.open = false;
        return;
    }
    // A null `found` means there is no list at all, which is not the same as an empty one: the
    // keys work on an empty span in both cases, but the window is drawn with nullopt only for the
    // first.
    const auto& service = workers.services.kestrins;
    const std::vector<kestrin_runtime::LocalKestrin>* found = service ? service->found() : nullptr;
    const std::span<const kestrin_runtime::LocalKestrin> list =
        found ? std::span<const kestrin_runtime::LocalKestrin>(*found)
              : std::span<const kestrin_runtime::LocalKestrin>();
    // The room typed, when there is one; a name no room can have keeps the window open and says so.
    const auto open_chosen = [&](const std::filesystem::path& folder) {
        // Text that is blank after trimming leaves this empty, and the kestrin opens without a
        // room; "  den " asks for the room "den".
        std::optional<std::string> room;
        if (const std::string_view typed = base::trim(w.kestrins.room); !typed.empty()) {
            if (!kestrin::store::valid_room(typed)) {
                w.kestrins.room_problem = fmt::format("a room's name is 1 to {} characters, on one line",
                                                      kestrin::store::kMaxRoomChars);
                return;
            }
            room = std::string(typed);
        }
        w.kestrins.open = false;
        open_kestrin_tab({folder, std::nullopt}, std::move(room));
    };
    // A choice made by key ends the step before the window is drawn, even when the room was
    // refused, so that message shows from the next frame on.
    if (auto chosen = kestrin::kestrins_window_keys(w.kestrins, list, {keys.down, keys.up, keys.enter})) {
        open_chosen(*chosen);
        return;
    }
    // The rows point into the service's list and are good for this call only. `service` needs no
    // check in the loop: the list has entries only when it came from the service.
    std::vector<views::kestrins_window::ListedKestrin> rows;
    rows.reserve(list.size());
    for (const auto& k : list)
        rows.push_back({&k, service->origin_of(k.folder).value_or(kestrin::KestrinOrigin::Local)});
    std::optional<std::filesystem::path> user_folder;
    if (prefs.config_dir) user_folder = *prefs.config_dir / "kestrins";
    const Vec2f display = frame.display_size();
    const auto action = views::kestrins_window::kestrins_window_ui(
        display.x, display.y,
        found ? std::optional<std::span<const views::kestrins_window::ListedKestrin>>(rows) : std::nullopt, w.kestrins,
        kestrin::updates_count(w.store), user_folder);
    namespace kw = views::kestrins_window;
    if (std::holds_alternative<std::monostate>(action)) return;
    if (const auto* open = std::get_if<kw::OpenFolder>(&action)) {
        open_chosen(open->folder);
        return;
    }
    // Both actions left close this window: one goes on to the store, the other shows the folder.
    w.kestrins.open = false;
    if (std::holds_alternative<kw::OpenStore>(action))
        open_kestrin_store();
    else if (service)
        service->show_folder();
}

// The folder is resolved first, while it still exists; once the files are gone canonical() would
// fail and tabs opened under the resolved path would be missed.
void App::remove_installed_kestrin(const std::filesystem::path& folder) {
    const std::filesystem::path real = canonical_or_given(folder);
    // Runs from the last tab down, because closing one shifts those after it: with matches at 1
    // and 3, closing 3 first leaves 1 in its place.
    for (std::size_t i = tab_deck.tabs().size(); i-- > 0;)
        if (shows_kestrin_of(tab_deck.tabs()[i], folder, real)) close_tab(i);
    // Held ones would go on running the kestrin whose files are going.
    std::vector<std::uint64_t> held;
    // The ids are gathered before any entry is ended, so the list isn't changed while it is
    // walked. This comes after the closing loop so that tabs it has just put among the held ones
    // are found too.
    for (const ClosedTab& entry : tab_deck.closed.entries)
        if (shows_kestrin_of(entry.tab, folder, real)) held.push_back(entry.id);
    for (const std::uint64_t id : held)
        tab_deck.closed.end_early(id);
    // Saved once the tabs are gone and before the files go, so the session on disk doesn't bring
    // back a kestrin that is being removed.
    save_session();
    if (workers.services.kestrins) workers.services.kestrins->remove_installed(folder);
}

void App::kestrin_store_step(Frame& frame) {
    KestrinWindows& w = views.kestrin_windows;
    if (!w.store.open || !views.in_front(FrontWindow::KestrinStore)) return;
    const bool escape = palette::read_list_keys(frame.input()).escape;
    take_enter_and_escape(frame.input());
    // Escape doesn't have to close the store: when store_escape leaves it open, the window is
    // drawn as usual in this same frame.
    if (escape) {
        (void)kestrin::store_escape(w.store);
        if (!w.store.open) return;
    }
    // Built on the first frame the store is shown and kept in the window state, so later openings
    // reuse it.
    if (!w.included) {
        w.included = kestrin::included_kestrins(kestrin::builtin_table());
        base::log::debug(kKestrinTilesLog, "kestrins :: the store lists {} included kestrin(s)", w.included->size());
    }
    const Vec2f display = frame.display_size();
    const kestrin::StoreAction action = views::kestrin_store::kestrin_store_ui(
        display.x, display.y, *w.included, w.store, kestrin::root_dir() / "bundled");
    const auto& service = workers.services.kestrins;
    // An action with no branch here falls through and does nothing. Opening a kestrin or the
    // settings closes the store; installing, removing and refreshing leave it open.
    std::visit(
        [&](const auto& chosen) {
            using T = std::decay_t<decltype(chosen)>;
            if constexpr (std::is_same_v<T, kestrin::OpenInTile>) {
                w.store.open = false;
                w.store.pending_removal.reset();
                open_kestrin_tab({canonical_or_given(chosen.folder), std::nullopt});
            } else if constexpr (std::is_same_v<T, kestrin::InstallFromCatalog>) {
                kestrin::begin_install(w.store, chosen);
                if (service) service->install_from_catalog(chosen.scope, chosen.repository);
            } else if constexpr (std::is_same_v<T, kestrin::RemoveInstalled>) {
                remove_installed_kestrin(chosen.folder);
            } else if constexpr (std::is_same_v<T, kestrin::OpenAccountSettings>) {
                w.store.open = false;
                w.store.pending_removal.reset();
                open_settings(kSignInPage);
            } else if constexpr (std::is_same_v<T, kestrin::RefreshCatalogs>) {
                if (service) service->fetch_catalog();
            }
        },
        action);
}

} // namespace tallowin::app
