#include "app/daemon_handoff.hpp"

#include "app/app.hpp"

#include <algorithm>

namespace tallowin::app {

std::vector<std::filesystem::path> tile_folders(const std::vector<tab::Tab>& tabs) {
    std::vector<std::filesystem::path> folders;
    for (const auto& t : tabs) {
        if (!t.cwd) continue;
        if (const auto* term = t.terminal(); term && term->console()) continue;
        folders.emplace_back(*t.cwd);
    }
    std::ranges::sort(folders);
    const auto [first, last] = std::ranges::unique(folders);
    folders.erase(first, last);
    return folders;
}

void hand_over_watched_folders(App& app) {
    if (!app.services.daemon || !app.services.daemon->running()) return;
    auto folders = tile_folders(app.tabs);
    if (folders == app.watched_folders) return;
    app.services.daemon->follow_folders(folders);
    app.watched_folders = std::move(folders);
}

} // namespace tallowin::app
