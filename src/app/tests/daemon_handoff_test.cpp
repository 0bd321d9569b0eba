#include "app/daemon_handoff.hpp"

#include <gtest/gtest.h>

namespace tallowin::app {
namespace {

namespace fs = std::filesystem;

tab::Tab viewer_in(std::uint64_t id, std::optional<std::string> cwd) {
    return tab::Tab::new_viewer(id, 13, tab::ViewerState{}, "v", std::move(cwd));
}

TEST(TileFolders, KnownFoldersSortedAndEachOnce) {
    std::vector<tab::Tab> tabs;
    tabs.push_back(viewer_in(1, "/work/b"));
    tabs.push_back(viewer_in(2, std::nullopt));
    tabs.push_back(viewer_in(3, "/work/a"));
    tabs.push_back(viewer_in(4, "/work/b"));
    EXPECT_EQ(tile_folders(tabs), (std::vector<fs::path>{"/work/a", "/work/b"}));
    EXPECT_TRUE(tile_folders({}).empty());
}

} // namespace
} // namespace tallowin::app
