// Lookups over the open tabs.

#include "app/tab_deck.hpp"

namespace tallowin::app {

std::optional<TabId> TabDeck::active_id() const {
    if (const tab::Tab* t = active_tab()) return t->id;
    return std::nullopt;
}

tab::Tab* TabDeck::active_tab() { return active < tabs.size() ? &tabs[active] : nullptr; }

const tab::Tab* TabDeck::active_tab() const { return active < tabs.size() ? &tabs[active] : nullptr; }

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
