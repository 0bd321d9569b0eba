#include "app/session_places.hpp"

#include "app/tab_deck.hpp"

#include <algorithm>

namespace tallowin::app {
namespace {

// The tab whose shell is the session's process or one of its ancestors.
bool hosts_session(const tab::Tab& t, const claude::ClaudeSession& s) {
    const auto* term = t.terminal();
    if (!term || term->console()) return false;
    const auto pid = term->pid();
    if (!pid) return false;
    return static_cast<std::int32_t>(*pid) == s.pid || std::ranges::find(s.ancestors, *pid) != s.ancestors.end();
}

} // namespace

agents_panel::SessionPlaces session_tab_places(const TabDeck& tabs, std::span<const claude::ClaudeSession> sessions) {
    agents_panel::SessionPlaces places;
    if (sessions.empty()) return places;
    const std::vector<TabId> order = tabs.deck().reading_order();
    const std::vector<TabId> tray = tabs.deck().tray_tabs();
    const std::optional<TabId> active = tabs.active_id();
    for (const auto& s : sessions) {
        if (places.contains(s.pid)) continue;
        agents_panel::SessionPlace place;
        const auto open = std::ranges::find_if(tabs.tabs(), [&](const tab::Tab& t) { return hosts_session(t, s); });
        if (open != tabs.tabs().end()) {
            place.tab = open->id;
            const auto at = std::ranges::find(order, open->id);
            place.kind = at != order.end() ? agents_panel::PlaceKind::NumberedTab : agents_panel::PlaceKind::OpenTab;
            place.tab_index = static_cast<std::uint64_t>(at - order.begin());
            place.minimized = std::ranges::find(tray, open->id) != tray.end();
            place.here = active == open->id;
        } else {
            const auto& held = tabs.closed.entries;
            const auto closed =
                std::find_if(held.rbegin(), held.rend(), [&](const ClosedTab& e) { return hosts_session(e.tab, s); });
            const auto minutes = closed != held.rend() ? tabs.closed.minutes_left(closed->tab.id) : std::nullopt;
            if (!minutes) continue;
            place = {.kind = agents_panel::PlaceKind::OpenTab, .closed = true, .minutes_left = *minutes, .tab = closed->tab.id};
        }
        places.emplace(s.pid, std::move(place));
    }
    return places;
}

activity_view::SessionPlaces dock_places(const agents_panel::SessionPlaces& places) {
    activity_view::SessionPlaces out;
    for (const auto& [pid, p] : places) {
        if (pid <= 0) continue;
        const bool laid_out = p.kind == agents_panel::PlaceKind::NumberedTab && !p.closed;
        out.emplace(static_cast<std::uint32_t>(pid),
                    activity_view::SessionPlace{.tab = p.tab,
                                                .closed = p.closed,
                                                .tile = laid_out ? std::optional<std::size_t>(p.tab_index + 1) : std::nullopt,
                                                .minutes_left = p.minutes_left,
                                                .minimized = p.minimized});
    }
    return out;
}

} // namespace tallowin::app
