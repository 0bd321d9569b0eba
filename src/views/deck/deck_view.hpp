#pragma once
// The deck view: every frame it keeps the deck in line with the tabs, lays
// the tiles out, frames them, hands each body to the tab's painter, shows the
// header buttons, the tray, the gutters and the Shift/Ctrl drags. It knows
// the tabs only through the small records and hooks below, so the
// application state can call it without the view knowing its types.

#include "views/deck/deck_view_geometry.hpp"
#include "deck/layout.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace tallowin::app::deckview {

// What the view needs to know of one tab, in tab order.
struct DeckTab {
    TabId id = 0;
    std::string title;  // the display title
    bool daemon = false;
    bool exited = false;
    std::optional<std::int64_t> bell_age_ms;  // negative: a bell in the future
    std::int64_t idle_seconds = 0;
};

// A drag or resize of a tile in progress; lives across frames.
struct DeckDrag {
    enum class Kind : std::uint8_t { Move, Resize };
    Kind kind = Kind::Move;
    bool moved = false;
    TabId tab = 0;
    bool operator==(const DeckDrag&) const = default;
};

// The part of the application state the view reads and writes.
struct DeckState {
    deck::Deck& deck;
    std::uint8_t preset = deck::kPresetOps;
    std::span<const DeckTab> tabs;
    std::optional<TabId> active;  // the active tab's id
    std::optional<TabId>& zoomed;
    std::optional<DeckDrag>& drag;
    std::int64_t idle_after_min = 15;
    std::int64_t reopen_window_min = 5;
    bool interactive = true;  // tiles may take the keyboard
};

struct DeckHooks {
    // Paints the tab's body in `body` (screen points); `keyboard` says whether it gets the keys.
    std::function<void(const DeckTab& tab, Rect body, bool focused, bool keyboard)> draw_body;
    // Lets a tab without a tile this frame drain its output.
    std::function<void(TabId)> pump;
    std::function<void(TabId)> focus;
    std::function<void(TabId)> close;
    // The user-level minimize (tray toggle) of a tile.
    std::function<void(TabId)> minimize;
    // Writes the session; called once per gesture, never during a drag.
    std::function<void()> save;
};

struct DeckFrame {
    Rect deck_rect;
    Rect tiles_rect;
};

// The whole deck pass inside the current ImGui window, over `area` (screen points).
DeckFrame deck_ui(DeckState& state, const DeckHooks& hooks, Rect area);

// The first step of the pass on its own: rebuilds an empty deck from the
// preset (logging the "built" line) or syncs it with the tabs; true when rebuilt.
bool sync_deck(deck::Deck& deck, std::uint8_t preset, std::span<const DeckTab> tabs);

}  // namespace tallowin::app::deckview
