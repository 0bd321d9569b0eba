// Opening, closing, focusing and reopening tabs: the small set the frame, the
// chords and the commands need.

#include "app/app.hpp"

#include "base/log.hpp"

#include <algorithm>

namespace tallowin::app {
namespace {

constexpr const char* kTabsLog = "tallowin::app::tabs";
constexpr const char* kClosedLog = "tallowin::app::closed";

std::chrono::minutes reopen_window(const AppConfig& config) {
    return std::chrono::minutes(std::min<std::uint64_t>(config.reopen_window_min, 1440));
}

} // namespace

std::optional<TabId> App::active_id() const {
    if (active < tabs.size()) return tabs[active].id;
    return std::nullopt;
}

tab::Tab* App::find_tab(TabId id) {
    for (auto& t : tabs)
        if (t.id == id) return &t;
    return nullptr;
}

std::optional<std::size_t> App::index_of(TabId id) const {
    for (std::size_t i = 0; i < tabs.size(); ++i)
        if (tabs[i].id == id) return i;
    return std::nullopt;
}

void App::new_shell_tab() {
    std::optional<std::string> folder;
    if (active < tabs.size()) folder = tabs[active].cwd;
    auto made = spawn_shell(next_tab_id, folder, font_size);
    if (!made) {
        base::log::warn(kTabsLog, "tabs :: could not start a shell: {}", made.error().message);
        return;
    }
    ++next_tab_id;
    tabs.push_back(std::move(*made));
    active = tabs.size() - 1;
    command_bar_live = false;
    std::vector<TabId> ids;
    ids.reserve(tabs.size());
    for (const auto& t : tabs) ids.push_back(t.id);
    deck.sync_with_tabs(ids);
}

void App::close_tab(std::size_t index) {
    if (index >= tabs.size()) return;
    const TabId id = tabs[index].id;
    const std::string reason = tabs[index].exited ? "shell-exited" : "user-closed";
    closed_tabs.push_back({std::move(tabs[index]), SteadyClock::now(), reason, index});
    tabs.erase(tabs.begin() + static_cast<std::ptrdiff_t>(index));
    if (zoom == id) zoom.reset();
    if (auto where = deck.locate(id)) deck.remove_tab(*where);
    std::erase_if(deck.minimized, [id](const deck::MinimizedTile& m) { return m.tab == id; });
    if (active >= tabs.size()) active = tabs.empty() ? 0 : tabs.size() - 1;
    base::log::info(kTabsLog, "tabs :: closed tab idx={} id={} ({} left)", index, id, tabs.size());
}

bool App::focus_tab_by_id(TabId id) {
    const auto index = index_of(id);
    if (!index) return reopen_closed(id);
    active = *index;
    if (!deck.locate(id) && deck.restore_minimized(id)) save_session();
    command_bar_live = false;
    if (zoom) zoom = id;
    return true;
}

void App::cycle_tab(int step) {
    const std::vector<TabId> order = deck.reading_order();
    if (order.empty()) return;
    std::size_t at = 0;
    if (auto id = active_id())
        if (auto it = std::find(order.begin(), order.end(), *id); it != order.end())
            at = static_cast<std::size_t>(it - order.begin());
    const auto n = static_cast<long>(order.size());
    const long next = ((static_cast<long>(at) + step) % n + n) % n;
    focus_tab_by_id(order[static_cast<std::size_t>(next)]);
}

bool App::reopen_closed(TabId id) {
    const auto now = SteadyClock::now();
    for (auto it = closed_tabs.begin(); it != closed_tabs.end(); ++it) {
        if (it->tab.id != id) continue;
        if (now - it->closed_at >= reopen_window(config)) return false;
        const std::size_t at = std::min(it->position, tabs.size());
        tabs.insert(tabs.begin() + static_cast<std::ptrdiff_t>(at), std::move(it->tab));
        closed_tabs.erase(it);
        std::vector<TabId> ids;
        for (const auto& t : tabs) ids.push_back(t.id);
        deck.sync_with_tabs(ids);
        active = at;
        command_bar_live = false;
        base::log::info(kClosedLog, "closed :: reopened tab {}", id);
        return true;
    }
    return false;
}

void App::reopen_newest() {
    if (closed_tabs.empty()) {
        base::log::info(kClosedLog, "closed :: nothing to reopen");
        return;
    }
    reopen_closed(closed_tabs.back().tab.id);
}

void App::open_assistant_tab(bool caret) {
    if (!services.daemon || !services.daemon->running()) return;
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        if (tabs[i].kind() != tab::TabKind::Daemon) continue;
        active = i;
        command_bar_live = false;
        if (zoom) zoom = tabs[i].id;
        (void)caret;
        return;
    }
    // The Daemon's tile itself comes with the Daemon's views.
    base::log::debug(kTabsLog, "tabs :: the Daemon's tile is not available yet");
}

bool App::set_assistant_enabled(bool on) {
    if (!services.daemon) {
        base::log::debug("tallowin::app", "daemon :: not available in this build");
        return false;
    }
    return services.daemon->set_enabled(on);
}

void App::set_font_size(float size) {
    font_size = size;
    for (auto& t : tabs) {
        t.font_size = size;
        if (auto* term = t.terminal()) term->view.metrics_valid = false;
    }
    if (command_bar_tab) {
        command_bar_tab->font_size = size;
        if (auto* term = command_bar_tab->terminal()) term->view.metrics_valid = false;
    }
}

} // namespace tallowin::app
