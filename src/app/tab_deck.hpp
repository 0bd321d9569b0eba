#pragma once
// The tab list and its layout: the open tabs and which one is active, the
// deck their tiles sit in, the zoom, the held (recently closed) tabs and the
// ids still to give. Tab operations that need more of the App stay on it
// (tab_ops.cpp, openers.cpp, deck_ops.cpp); the lookups live here.

#include "app/closed_tabs.hpp"
#include "deck/layout.hpp"
#include "tab/tab.hpp"
#include "views/deck/deck_view.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tallowin::app {

using TabId = std::uint64_t;

struct TabDeck {
    std::vector<tab::Tab> tabs;
    std::size_t active = 0;
    std::optional<TabId> zoom;
    // A Shift- or Ctrl-drag of a tile in progress.
    std::optional<deckview::DeckDrag> deck_drag;
    deck::Deck deck;
    std::uint8_t deck_preset = 0;
    ClosedTabs closed;
    // The tabs sidebar grip's live width while it is dragged.
    std::optional<float> tabs_drag_width;
    // What the tab panels leave for the deck this frame (screen points).
    deck::Rect deck_room{};
    TabId next_tab_id = 1;

    // None when the list is empty.
    [[nodiscard]] std::optional<TabId> active_id() const;
    [[nodiscard]] tab::Tab* active_tab();
    [[nodiscard]] const tab::Tab* active_tab() const;
    [[nodiscard]] tab::Tab* find_tab(TabId id);
    [[nodiscard]] std::optional<std::size_t> index_of(TabId id) const;
};

} // namespace tallowin::app
