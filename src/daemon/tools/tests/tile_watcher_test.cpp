/*
 * Checks how the folders of open tiles become a short list of repository roots, and how the
 * watcher takes that list on. tile_roots is tested alone on directories made for each test;
 * follow_tiles is tested through the WatcherState it changes. Each call carries a generation
 * number, and only the newest one issued may change the state.
 */
#include "daemon/tools/tile_watcher.hpp"

#include "daemon/tests/support.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace tallowin::daemon;
using test_support::LogCapture;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// repo makes a folder that counts as a repository because it holds .git, with src/deep inside it
// to start a search from. The .git folder stays empty, so its presence alone is what counts.
struct Tiles : ::testing::Test {
    testing_support::TempDir dir{"daemon-tiles"};

    fs::path repo(const std::string& name) {
        fs::create_directories(dir / (name + "/.git"));
        fs::create_directories(dir / (name + "/src/deep"));
        return dir / name;
    }
};

TEST_F(Tiles, RootsAreTheRepositoriesOfTheTileFolders) {
    auto a = repo("a");
    auto b = repo("b");
    fs::create_directories(dir / "plain");
    dir.write("worktree/.git", "gitdir: elsewhere\n"); // a .git file counts too
    auto nested = repo("b/sub");

    struct Case {
        std::vector<fs::path> folders;
        std::vector<fs::path> roots;
    };
    // A folder stands for the nearest folder at or above it that holds .git, and gives nothing if
    // there is none. Every case needs at least one folder, because the failure message prints the
    // first.
    const std::vector<Case> cases{
        {{a / "src/deep"}, {a}},
        {{dir / "plain"}, {}},
        {{dir / "worktree"}, {dir / "worktree"}},
        {{b / "src", a}, {a, b}},            // sorted
        {{nested / "src", b}, {b}},          // the outer one replaces the inner
        {{b, nested}, {b}},                  // the inner one adds nothing
    };
    for (const auto& c : cases) EXPECT_EQ(tile_roots(c.folders, std::nullopt), c.roots) << c.folders.front();

    EXPECT_EQ(tile_roots({a / "src"}, a), std::vector<fs::path>{}); // the home folder is never followed
}

TEST_F(Tiles, AtMostEightRootsTheFirstOnes) {
    std::vector<fs::path> folders;
    // The ninth folder is last both in the order given and in sorted order, so this does not tell
    // which of the two decides.
    for (int i = 0; i < 9; ++i) folders.push_back(repo("r" + std::to_string(i)));
    auto roots = tile_roots(folders, std::nullopt);
    ASSERT_EQ(roots.size(), kMaxFollowedRoots);
    EXPECT_EQ(std::ranges::find(roots, folders[8]), roots.end());
}

// An empty configured list means that a watcher runs with no roots of its own; an unset one means
// that there is no watcher, as the last test shows. If the watch cannot be made, the failed
// assertion in SetUp keeps the test body from running.
struct Follower : Tiles {
    WatcherState state;
    void SetUp() override {
        auto watch = tallowin::platform::FileWatch::create(50ms);
        ASSERT_TRUE(watch);
        state.watch = std::make_shared<tallowin::platform::FileWatch>(std::move(*watch));
        state.configured = std::vector<fs::path>{};
    }
};

TEST_F(Follower, FollowsTheNewestListAndDropsAllWhenTurnedOff) {
    LogCapture log;
    auto a = repo("a");
    auto b = repo("b");
    // b is one of the watcher's own roots, so it is listed in followed but not announced as new.
    state.configured = std::vector<fs::path>{b};
    follow_tiles({a / "src", b}, true, std::nullopt, state, next_tile_generation());
    EXPECT_EQ(state.followed, (std::vector<fs::path>{a, b}));
    EXPECT_TRUE(log.has("daemon watcher :: following a tile into " + a.string()));
    EXPECT_FALSE(log.has("daemon watcher :: following a tile into " + b.string())); // already watched at start

    // Turning it off empties the list even though the call still names a folder.
    follow_tiles({a}, false, std::nullopt, state, next_tile_generation());
    EXPECT_TRUE(state.followed.empty());
}

TEST_F(Follower, AStaleGenerationNeverApplies) {
    auto a = repo("a");
    const auto older = next_tile_generation();
    // Issuing the newer number is enough to make the older one stale, before the newer call has
    // been made.
    const auto newer = next_tile_generation();
    follow_tiles({a}, true, std::nullopt, state, older);
    EXPECT_TRUE(state.followed.empty());
    follow_tiles({a}, true, std::nullopt, state, newer);
    EXPECT_EQ(state.followed, std::vector<fs::path>{a});
}

TEST_F(Follower, NothingChangesWithoutAWatcher) {
    auto a = repo("a");
    state.configured.reset();
    follow_tiles({a}, true, std::nullopt, state, next_tile_generation());
    EXPECT_TRUE(state.followed.empty());
}

} // namespace
