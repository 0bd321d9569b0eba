// The resume list and the tile list, built from the tabs.

#include "app/app.hpp"

namespace tallowin::app {

void App::refresh_resume() {
    const auto now = SteadyClock::now();
    std::vector<session::ResumeTab> facts;
    facts.reserve(tab_deck.tabs.size());
    for (const tab::Tab& t : tab_deck.tabs) {
        const pty::Pty* term = t.terminal();
        facts.push_back({t.id, term != nullptr, term ? term->pid() : std::nullopt, t.last_command});
    }
    saving.refresh_resume(facts, now);
}

std::vector<tab::TileSummary> App::tile_list() const {
    return tab::tile_list(tab_deck.tabs, tab_deck.active, tab_deck.deck);
}

std::optional<std::string> App::tile_title(TabId id) const { return tab::tile_title(tab_deck.tabs, id); }

} // namespace tallowin::app
