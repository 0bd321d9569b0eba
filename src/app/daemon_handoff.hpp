#pragma once
// What the window hands the Daemon each frame.

#include "tab/tab.hpp"

#include <filesystem>
#include <vector>

namespace tallowin::app {

class App;

// The known folders of the tabs, sorted, each once; a machine's console has none.
[[nodiscard]] std::vector<std::filesystem::path> tile_folders(const std::vector<tab::Tab>& tabs);

// Hands the tile folders to the Daemon's watcher when they changed since the last time.
void hand_over_watched_folders(App& app);

} // namespace tallowin::app
