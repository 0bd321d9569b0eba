// Opening, closing, focusing, reopening and renaming tabs: the small set the
// frame, the chords and the commands need.

#include "app/app.hpp"

#include "ui/cell_colors.hpp"
#include "ui/theme_colors.hpp"
#include "base/log.hpp"
#include "tab/titles.hpp"
#include "base/text.hpp"
#include "platform/stack_trace.hpp"
#include "scrollback/files.hpp"

#include <algorithm>
#include <utility>

namespace tallowin::app {
namespace {

constexpr const char* kTabsLog = "tallowin::app::tabs";
constexpr const char* kClosedLog = "tallowin::app::closed";

} // namespace

namespace {

// The tile of `id` taken out of the deck, and where it was (step 3 of holding).
ClosedPlace take_tile(deck::Deck& deck, TabId id, std::size_t& tray_index) {
    ClosedPlace place;
    bool taken = false;
    if (deck.locate(id)) {
        deck.remove_empty_rows();
        if (auto where = deck.locate(id)) {
            if (auto origin = deck.remove_tab(*where)) {
                place = InDeck{*origin};
                taken = true;
            }
        }
    } else {
        const auto it = std::find_if(deck.minimized.begin(), deck.minimized.end(),
                                     [id](const deck::MinimizedTile& m) { return m.tab == id; });
        if (it != deck.minimized.end()) {
            tray_index = static_cast<std::size_t>(it - deck.minimized.begin());
            place = InTray{it->origin};
            deck.minimized.erase(it);
            taken = true;
        }
    }
    if (!taken) return place;
    for (auto& row : deck.rows) std::erase_if(row.cells, [id](const deck::DeckCell& c) { return c.tab == id; });
    std::erase_if(deck.columns, [id](const deck::DeckColumn& c) { return c.tab == id; });
    std::erase_if(deck.minimized, [id](const deck::MinimizedTile& m) { return m.tab == id; });
    deck.remove_empty_rows();
    if (deck.columns.empty() && deck.rows.empty()) (void)deck.unminimize_newest();
    return place;
}

bool in_deck(const deck::Deck& deck, TabId id) {
    return deck.locate(id) || std::any_of(deck.minimized.begin(), deck.minimized.end(),
                                          [id](const deck::MinimizedTile& m) { return m.tab == id; });
}

void put_tile_back(deck::Deck& deck, TabId id, const ClosedPlace& place, std::size_t tray_index) {
    if (std::holds_alternative<std::monostate>(place) || in_deck(deck, id)) return;
    deck.remove_empty_rows();
    if (const auto* cell = std::get_if<InDeck>(&place)) {
        deck.insert_at_origin(id, cell->origin);
        return;
    }
    const auto& tray = std::get<InTray>(place);
    // A tab is never minimized into an empty deck.
    if (deck.columns.empty() && deck.rows.empty()) {
        deck.insert_at_origin(id, tray.origin);
        return;
    }
    const std::size_t at = std::min(tray_index, deck.minimized.size());
    deck.minimized.insert(deck.minimized.begin() + static_cast<std::ptrdiff_t>(at), {tray.origin, id});
}

} // namespace

void App::close_tab(std::size_t index) {
    if (index >= tab_deck.tabs.size()) return;
    tab::Tab& t = tab_deck.tabs[index];
    const TabId id = t.id;
    tab_deck.closed.window_min = prefs.config.reopen_window_min;
    const bool held = tab_deck.closed.window_min != 0 && !t.exited && t.kind() != tab::TabKind::Daemon;
    base::log::info(kTabsLog, "close_tab :: idx={} id={} remaining={} held={}", index, id, tab_deck.tabs.size() - 1,
                    held);
    // Who closed a tab matters when hunting a stray close, not in a normal log.
    if (base::log::enabled(base::log::Level::Debug, kTabsLog))
        base::log::debug(kTabsLog, "close_tab :: backtrace:\n{}", platform::stack_trace());
    tab::emit_event(workers.tab_events, tab::TabEvent{tab::TabEvent::Closed{t.exited ? "shell-exited" : "user-closed"}});
    if (views.rename.target == id) views.rename = {};
    if (tab_deck.zoom == id) tab_deck.zoom.reset();
    if (tab_deck.deck_drag && tab_deck.deck_drag->tab == id) tab_deck.deck_drag.reset();
    if (held) {
        ClosedTab entry{std::move(t), {}, 0, index, {}, id};
        tab_deck.tabs.erase(tab_deck.tabs.begin() + static_cast<std::ptrdiff_t>(index));
        entry.place = take_tile(tab_deck.deck, id, entry.tray_index);
        tab_deck.closed.hold(std::move(entry));
    } else {
        tab::Tab gone = std::move(t);
        tab_deck.tabs.erase(tab_deck.tabs.begin() + static_cast<std::ptrdiff_t>(index));
        if (auto file = scrollback::path(saving.persist.data_dir, gone.key)) {
            std::error_code ignored;
            std::filesystem::remove(*file, ignored);
        }
        // The deck view drops the tile when it next brings the deck in line with the tabs.
    }
    if (tab_deck.tabs.empty())
        tab_deck.active = 0;
    else {
        if (index < tab_deck.active) --tab_deck.active;
        tab_deck.active = std::min(tab_deck.active, tab_deck.tabs.size() - 1);
    }
    save_session();
}

bool App::focus_tab_by_id(TabId id) {
    const auto index = tab_deck.index_of(id);
    if (!index) return reopen_closed(id);
    if (!tab_deck.deck.locate(id) && tab_deck.deck.restore_minimized(id)) save_session();
    tab_deck.active = *index;
    command_bar.live = false;
    if (tab_deck.zoom) tab_deck.zoom = id;
    return true;
}

void App::cycle_tab(int step) {
    const std::vector<TabId> order = tab_deck.deck.reading_order();
    if (order.empty()) return;
    std::size_t at = 0;
    if (auto id = tab_deck.active_id())
        if (auto it = std::find(order.begin(), order.end(), *id); it != order.end())
            at = static_cast<std::size_t>(it - order.begin());
    const auto n = static_cast<long>(order.size());
    const long next = ((static_cast<long>(at) + step) % n + n) % n;
    focus_tab_by_id(order[static_cast<std::size_t>(next)]);
}

bool App::reopen_closed(TabId id) {
    auto entry = tab_deck.closed.take_live(id);
    if (!entry) return false;
    const std::size_t at = std::min(entry->index, tab_deck.tabs.size());
    tab_deck.tabs.insert(tab_deck.tabs.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry->tab));
    put_tile_back(tab_deck.deck, id, entry->place, entry->tray_index);
    tab::Tab& t = tab_deck.tabs[at];
    t.font_size = prefs.font_size;
    if (pty::Pty* term = t.terminal()) {
        term->colors = current_term_colors();
        term->event_sink = workers.tab_events;
        views.tiles.remeasure(id);
    }
    announce_opened(*this, t);
    tab_deck.active = at;
    command_bar.live = false;
    if (tab_deck.zoom) tab_deck.zoom = id;
    save_session();
    base::log::info(kClosedLog, "closed :: reopened tab {}", id);
    return true;
}

bool App::reopen_newest() {
    if (auto id = tab_deck.closed.newest_live()) return reopen_closed(*id);
    base::log::info(kClosedLog, "closed :: nothing to reopen");
    return false;
}

void App::open_assistant_tab(bool caret) {
    if (!workers.services.daemon) return;
    if (!workers.services.daemon->running()) {
        open_absent_daemon_tab(caret);
        return;
    }
    for (std::size_t i = 0; i < tab_deck.tabs.size(); ++i) {
        auto* view = std::get_if<tab::DaemonView>(&tab_deck.tabs[i].payload);
        if (!view) continue;
        tab_deck.active = i;
        command_bar.live = false;
        if (tab_deck.zoom) tab_deck.zoom = tab_deck.tabs[i].id;
        if (caret) view->focus_input = true;
        return;
    }
    auto daemon = workers.services.daemon->handle();
    if (!daemon) return;
    tab_deck.tabs.push_back(tab::Tab::new_daemon(tab_deck.next_tab_id++, prefs.font_size,
                                                 daemon_tile_view(std::move(daemon), prefs.config)));
    std::get<tab::DaemonView>(tab_deck.tabs.back().payload).focus_input = caret;
    tab_deck.active = tab_deck.tabs.size() - 1;
    command_bar.live = false;
    if (tab_deck.zoom) tab_deck.zoom = tab_deck.tabs.back().id;
    sync_deck();
}

void App::open_absent_daemon_tab(bool caret) {
    auto note = absent_daemon_note(*this);
    if (!note) return;
    for (std::size_t i = 0; i < tab_deck.tabs.size(); ++i) {
        auto* view = std::get_if<tab::DaemonView>(&tab_deck.tabs[i].payload);
        if (!view || view->daemon) continue;
        tab_deck.active = i;
        view->absent_note = std::move(*note);
        if (caret) view->focus_input = true;
        return;
    }
    tab::DaemonView view = daemon_tile_view(nullptr, prefs.config);
    view.absent_note = std::move(*note);
    // Kept for the composer of a Daemon still starting.
    view.focus_input = caret;
    tab_deck.tabs.push_back(tab::Tab::new_daemon(tab_deck.next_tab_id++, prefs.font_size, std::move(view)));
    tab_deck.active = tab_deck.tabs.size() - 1;
    command_bar.live = false;
    if (tab_deck.zoom) tab_deck.zoom = tab_deck.tabs.back().id;
    sync_deck();
}

bool App::set_assistant_enabled(bool on) {
    if (!on) {
        turn_daemon_off();
        return false;
    }
    if (!workers.services.daemon) {
        base::log::debug("tallowin::app", "daemon :: not available in this build");
        return false;
    }
    const bool was_running = workers.services.daemon->running();
    if (!was_running && !workers.services.daemon->set_enabled(true)) {
        if (workers.services.daemon->absent_note()) {
            open_absent_daemon_tab();
            return false;
        }
        base::log::warn("tallowin::app", "assistant :: boot failed — check [daemon] provider config");
        return false;
    }
    // A Daemon still starting shows "starting…" in its tile until it is up.
    open_talk();
    connect_tabs_to_daemon(*this);
    return true;
}

void App::open_talk() {
    // The floating face draws no talk box of its own: a talk line opened
    // there would hold the keyboard unseen. The Daemon's tile is where the
    // user talks, whether or not the face floats.
    open_assistant_tab(true);
}

void App::turn_daemon_off() {
    for (std::size_t i = 0; i < tab_deck.tabs.size(); ++i) {
        if (tab_deck.tabs[i].kind() != tab::TabKind::Daemon) continue;
        close_tab(i);
        break;
    }
    if (workers.services.daemon) (void)workers.services.daemon->set_enabled(false);
    connect_tabs_to_daemon(*this);
    // So that a Daemon turned on later is handed the whole list.
    workers.watched_folders.clear();
}

void App::persist_daemon_ambient(bool on) {
    if (workers.services.daemon) workers.services.daemon->persist_ambient(on);
}

void App::set_font_size(float size) {
    prefs.font_size = size;
    for (auto& t : tab_deck.tabs) {
        t.font_size = size;
        views.tiles.remeasure(t.id);
    }
    if (command_bar.tab) {
        command_bar.tab->font_size = size;
        views.tiles.remeasure(command_bar.tab->id);
    }
}

void App::begin_rename(TabId id) {
    views.rename.target = id;
    views.rename.text = std::string();
    if (const tab::Tab* t = tab_deck.find_tab(id))
        views.rename.text = t->user_title ? *t->user_title : tab::display_title(t->user_title, t->title, t->cwd);
}

void App::commit_rename() {
    const RenameState pending = std::exchange(views.rename, {});
    if (!pending.target) return;
    tab::Tab* t = tab_deck.find_tab(*pending.target);
    if (!t) return;
    const std::string text = pending.text.value_or("");
    const std::string_view trimmed = base::trim(text);
    if (trimmed.empty())
        t->user_title.reset();
    else
        t->user_title = std::string(trimmed);
}

void App::cancel_rename() { views.rename = {}; }

} // namespace tallowin::app
