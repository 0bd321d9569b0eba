/*
 * Turns nested lists of tab ids into a Deck, and a Deck back into plain id lists that tests can
 * compare. The reading helpers drop weights, sides and origins, so tests check those on the deck
 * itself.
 */
#pragma once
// Small builders so a test can write a deck as the picture it is.

#include "deck/layout.hpp"

#include <initializer_list>
#include <vector>

namespace tallowin::deck::fixture {

using Shape = std::vector<std::vector<TabId>>;

// Rows of cells, every weight 1.0.
inline Deck rows_of(std::initializer_list<std::initializer_list<TabId>> rows) {
    Deck deck;
    for (const auto& ids : rows) {
        DeckRow row;
        for (TabId id : ids) row.cells.push_back({id, 1.0f});
        // Also runs for an empty inner list, which gives a row without cells.
        deck.rows.push_back(row);
    }
    return deck;
}

inline Deck& with_column(Deck& deck, TabId tab, Side side, float weight = 1.0f) {
    // Appended as given, with no sorting by side, so a test can store a right column ahead of a
    // left one.
    deck.columns.push_back({tab, weight, side});
    return deck;
}

inline Shape shape(const Deck& deck) {
    Shape out;
    for (const DeckRow& row : deck.rows) {
        std::vector<TabId> ids;
        for (const DeckCell& cell : row.cells) ids.push_back(cell.tab);
        out.push_back(ids);
    }
    return out;
}

inline std::vector<TabId> column_tabs(const Deck& deck) {
    std::vector<TabId> out;
    for (const DeckColumn& c : deck.columns) out.push_back(c.tab);
    return out;
}

inline std::vector<TabId> tray_ids(const Deck& deck) {
    std::vector<TabId> out;
    for (const MinimizedTile& m : deck.minimized) out.push_back(m.tab);
    return out;
}

}  // namespace tallowin::deck::fixture
