// The resume list and the tile list, built from the tabs.

#include "app/app.hpp"

namespace tallowin::app {

void App::refresh_resume() {
    last_resume_refresh = SteadyClock::now();
    std::vector<session::ResumeTab> facts;
    facts.reserve(tabs.size());
    for (const tab::Tab& t : tabs) {
        const pty::Pty* term = t.terminal();
        facts.push_back({t.id, term != nullptr, term ? term->pid() : std::nullopt, t.last_command});
    }
    if (session::refresh_resume(resume, facts, resume_source)) ++resume_generation;
}

std::vector<tab::TileSummary> App::tile_list() const { return tab::tile_list(tabs, active, deck); }

std::optional<std::string> App::tile_title(TabId id) const { return tab::tile_title(tabs, id); }

} // namespace tallowin::app
