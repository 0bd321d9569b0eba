// The central panel (frame step 13): the deck view over the window's room,
// with the App behind its hooks.

#include "app/app.hpp"
#include "views/terminal_tile/tab_tile.hpp"
#include "views/deck/deck_window.hpp"
#include "tab/titles.hpp"

#include <algorithm>

namespace tallowin::app {
namespace {

// Draws the deck for one frame. The tabs are turned into plain DeckTab values, which go to the
// view with the layout, preset, zoom and drag; the view calls back through hooks to draw a tile's
// body, pump a tab, or focus, close, minimize and save. While it draws, the zoom exists twice, in
// a local the view may change and in tab_deck, and the hooks that change the deck keep the two in
// step.
std::vector<deckview::DeckTab> deck_tabs(std::span<const tab::Tab> tabs) {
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
        // An activity time later than now gives 0 and not a negative age. The cast cuts toward
        // zero, so 2.9 idle seconds count as 2.
        d.idle_seconds = std::max<std::int64_t>(
            0, std::chrono::duration_cast<std::chrono::seconds>(now - t.last_activity).count());
        out.push_back(std::move(d));
    }
    return out;
}

// Limits the count before the cast to a signed type: 30 stays 30, and anything above INT64_MAX
// becomes INT64_MAX, where a bare cast could turn negative.
std::int64_t minutes(std::uint64_t m) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(m, static_cast<std::uint64_t>(INT64_MAX)));
}

} // namespace

void App::central_deck(Frame& frame) {
    // The room the tab panels left; the whole window before they first ran.
    const Vec2f size = frame.content_size();
    const deck::Rect room = views.deck_room.width() > 0 && views.deck_room.height() > 0
                                ? views.deck_room
                                : deck::Rect{0, 0, size.x, size.y};
    const std::vector<deckview::DeckTab> listed = deck_tabs(tab_deck.tabs());
    // The view changes the zoom between its hooks, and the hooks change it
    // too: each sees what the other left.
    std::optional<TabId> zoom = tab_deck.zoom();
    // Hands the view's zoom to tab_deck, runs the change, then reads back what it left. If the
    // view has just zoomed tile 5 and asks to minimize it, minimize_tile() sees 5 as the zoom and
    // can clear it, and the view then sees no zoom. Without the first step it would judge by an
    // older zoom.
    const auto zoom_shared = [&](auto&& change) {
        (void)tab_deck.set_zoom(zoom);
        change();
        zoom = tab_deck.zoom();
    };
    const std::optional<TabId> active = tab_deck.active_id();
    // Both rectangles are cleared on each run, so a frame that draws no focused tile leaves no old
    // ones behind.
    views.focused_tile.reset();
    views.focused_typing.reset();
    deckview::DeckHooks hooks{
        .draw_body =
            [&](const deckview::DeckTab& shown, deck::Rect body, bool focused, bool keyboard) {
                // The list holds copies made before drawing, so the tab is looked up again by id:
                // a hook may have closed it in the meantime.
                tab::Tab* t = tab_deck.find_tab(shown.id);
                if (!t) return;
                if (focused) views.focused_tile = body;
                // A console follows its machine only while it holds the active tab.
                if (pty::Pty* p = t->terminal(); p && p->console()) p->console()->set_active(shown.id == active);
                // The deck gives each tile a window of its own.
                tab_tile_ui(*t, frame, keyboard, views.tiles, true);
                // Typing rows are read after the tile is drawn, and just for a focused terminal;
                // in other cases the rectangle stays empty.
                if (!focused || t->kind() != tab::TabKind::Terminal) return;
                if (const TileState* st = views.tiles.find(shown.id); st && st->typing_rows)
                    views.focused_typing = deck::Rect{st->typing_rows->min.x, st->typing_rows->min.y,
                                                      st->typing_rows->max.x, st->typing_rows->max.y};
            },
        .pump =
            [&](TabId id) {
                if (tab::Tab* t = tab_deck.find_tab(id)) t->pump();
            },
        .focus = [&](TabId id) { zoom_shared([&] { focus_tab_by_id(id); }); },
        .close =
            [&](TabId id) {
                zoom_shared([&] {
                    if (auto index = tab_deck.index_of(id)) close_tab(*index);
                });
            },
        .minimize = [&](TabId id) { zoom_shared([&] { minimize_tile(id); }); },
        .save = [&] { zoom_shared([&] { save_session(); }); },
    };
    // The layout is lent to the view for the length of this call. The zoom is written back once
    // more afterwards, for a change the view made after its last hook.
    tab_deck.edit_layout([&](deck::Deck& layout) {
        deckview::DeckState state{.deck = layout,
                                  .preset = tab_deck.preset(),
                                  .tabs = listed,
                                  .active = active,
                                  .zoomed = zoom,
                                  .drag = views.deck_drag,
                                  .idle_after_min = minutes(prefs.config.idle_after_min),
                                  .reopen_window_min = minutes(prefs.config.reopen_window_min),
                                  .interactive = views.keyboard_owner(command_bar.live) == KeyboardOwner::Tile};
        deckview::deck_window_ui(room, state, hooks);
    });
    (void)tab_deck.set_zoom(zoom);
}

} // namespace tallowin::app
