// The central panel (frame step 13): the deck view over the window's room,
// with the App behind its hooks.

#include "app/app.hpp"
#include "views/terminal_tile/tab_tile.hpp"
#include "views/deck/deck_view.hpp"
#include "ui/style.hpp"
#include "ui/theme_colors.hpp"
#include "tab/titles.hpp"

#include <imgui.h>

#include <algorithm>

namespace tallowin::app {
namespace {

// The central panel's inner margins.
constexpr float kMarginX = 14.0f;
constexpr float kMarginY = 12.0f;

std::vector<deckview::DeckTab> deck_tabs(const std::vector<tab::Tab>& tabs) {
    const auto now = SteadyClock::now();
    std::vector<deckview::DeckTab> out;
    out.reserve(tabs.size());
    for (const auto& t : tabs) {
        deckview::DeckTab d{.id = t.id,
                            .title = tab::display_title(t.user_title, t.title, t.cwd),
                            .daemon = t.kind() == tab::TabKind::Daemon,
                            .exited = t.exited};
        if (t.bell_at)
            d.bell_age_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - *t.bell_at).count();
        d.idle_seconds = std::max<std::int64_t>(
            0, std::chrono::duration_cast<std::chrono::seconds>(now - t.last_activity).count());
        out.push_back(std::move(d));
    }
    return out;
}

std::int64_t minutes(std::uint64_t m) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(m, static_cast<std::uint64_t>(INT64_MAX)));
}

} // namespace

void App::central_deck(Frame& frame) {
    const ThemeColors colors = current_theme_colors();
    // The room the tab panels left; the whole window before they first ran.
    const Vec2f size = frame.content_size();
    const deck::Rect room = tab_deck.deck_room.width() > 0 && tab_deck.deck_room.height() > 0
                                ? tab_deck.deck_room
                                : deck::Rect{0, 0, size.x, size.y};
    ImGui::SetNextWindowPos({room.min_x, room.min_y});
    ImGui::SetNextWindowSize({room.width(), room.height()});
    ImGui::PushStyleColor(ImGuiCol_WindowBg, style::to_imgui(colors.surfaces.bg_deep));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::Begin("##deck", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const deck::Rect area{origin.x + kMarginX, origin.y + kMarginY, origin.x + std::max(avail.x - kMarginX, kMarginX),
                          origin.y + std::max(avail.y - kMarginY, kMarginY)};

    const std::vector<deckview::DeckTab> listed = deck_tabs(tab_deck.tabs);
    deckview::DeckState state{.deck = tab_deck.deck,
                              .preset = tab_deck.deck_preset,
                              .tabs = listed,
                              .active = tab_deck.active_id(),
                              .zoomed = tab_deck.zoom,
                              .drag = tab_deck.deck_drag,
                              .idle_after_min = minutes(prefs.config.idle_after_min),
                              .reopen_window_min = minutes(prefs.config.reopen_window_min),
                              .interactive = !command_bar.live && !views.keyboard_elsewhere()};
    deckview::DeckHooks hooks{
        .draw_body =
            [&](const deckview::DeckTab& shown, deck::Rect body, bool, bool keyboard) {
                tab::Tab* t = tab_deck.find_tab(shown.id);
                if (!t) return;
                ImGui::SetCursorScreenPos({body.min_x, body.min_y});
                ImGui::PushID(static_cast<int>(shown.id));
                ImGui::BeginChild("tile", {std::max(1.0f, body.width()), std::max(1.0f, body.height())}, false,
                                  ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
                tab_tile_ui(*t, frame, keyboard, views.tiles);
                ImGui::EndChild();
                ImGui::PopID();
            },
        .pump =
            [&](TabId id) {
                if (tab::Tab* t = tab_deck.find_tab(id)) t->pump();
            },
        .focus = [&](TabId id) { focus_tab_by_id(id); },
        .close =
            [&](TabId id) {
                if (auto index = tab_deck.index_of(id)) close_tab(*index);
            },
        .minimize = [&](TabId id) { minimize_tile(id); },
        .save = [&] { save_session(); },
    };
    deckview::deck_ui(state, hooks, area);
    ImGui::End();
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor();
}

} // namespace tallowin::app
