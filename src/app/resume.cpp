// The resume list and the tile list, built from the tabs.

#include "app/app.hpp"

namespace tallowin::app {

std::vector<session::ResumeTab> App::resume_facts() const {
    std::vector<session::ResumeTab> facts;
    facts.reserve(tab_deck.tabs().size());
    for (const tab::Tab& t : tab_deck.tabs()) {
        const pty::Pty* term = t.terminal();
        facts.push_back({t.id, term != nullptr, term ? term->pid() : std::nullopt, t.last_command});
    }
    return facts;
}

void App::refresh_resume() {
    // A scan still on its worker is older than this one.
    if (saving.resume_scan) saving.resume_scan->wait();
    saving.resume_scan.reset();
    saving.refresh_resume(resume_facts(), SteadyClock::now());
}

bool App::refresh_resume_in_background() {
    const auto now = SteadyClock::now();
    if (saving.resume_scan && saving.take_resume_scan(resume_facts())) return true;
    if (!saving.resume_refresh_due(now)) return false;
    saving.start_resume_scan(resume_facts(), now);
    return saving.resume_scan.has_value();
}

std::vector<tab::TileSummary> App::tile_list() const {
    return tab::tile_list(tab_deck.tabs(), tab_deck.active(), tab_deck.deck());
}

std::optional<std::string> App::tile_title(TabId id) const { return tab::tile_title(tab_deck.tabs(), id); }

} // namespace tallowin::app
