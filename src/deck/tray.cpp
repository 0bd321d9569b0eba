/*
 * Moves a tile into the tray with the origin needed to put it back, and works out which tile takes
 * the focus. minimize_tile wraps Deck::minimize and gives no effects when that refuses.
 */
#include "deck/tray.hpp"

#include <algorithm>

namespace tallowin::deck {

bool Deck::minimize(TabId tab) {
    if (visible_count() < 2) return false;
    if (!locate(tab)) return false;
    remove_empty_rows();
    // Located again because dropping empty rows shifts indices: in {1} {} {2}, tab 2 moves from
    // row 2 to row 1.
    const std::optional<TileLocation> where = locate(tab);
    if (!where) return false;
    std::optional<Origin> origin = remove_tab(*where);
    if (!origin) return false;
    minimized.push_back({*origin, tab});
    return true;
}

std::optional<MinimizeEffects> minimize_tile(Deck& deck, TabId tab, std::optional<TabId> active,
                                             std::optional<TabId> zoomed) {
    // Read before minimizing, while the tab still has a place in the order.
    const std::vector<TabId> order = deck.reading_order();
    std::optional<TabId> neighbour;
    // With at least two tiles, a tab at the end has one before it, so at - 1 is valid.
    if (const auto at = std::find(order.begin(), order.end(), tab); at != order.end() && order.size() > 1) {
        neighbour = at + 1 != order.end() ? *(at + 1) : *(at - 1);
    }
    if (!deck.minimize(tab)) return std::nullopt;
    MinimizeEffects effects;
    effects.clear_zoom = zoomed == tab;
    if (active == tab) effects.focus = neighbour;
    return effects;
}

}  // namespace tallowin::deck
