// Lookups over the open tabs.

#include "app/tab_deck.hpp"

namespace tallowin::app {

std::optional<TabId> TabDeck::active_id() const {
    if (active < tabs.size()) return tabs[active].id;
    return std::nullopt;
}

tab::Tab* TabDeck::find_tab(TabId id) {
    for (auto& t : tabs)
        if (t.id == id) return &t;
    return nullptr;
}

std::optional<std::size_t> TabDeck::index_of(TabId id) const {
    for (std::size_t i = 0; i < tabs.size(); ++i)
        if (tabs[i].id == id) return i;
    return std::nullopt;
}

} // namespace tallowin::app
