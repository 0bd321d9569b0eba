/*
 * Drives VortelUpdateStatus with in-memory loaders that count their calls, so a test can tell a
 * kept value from one loaded again. The folders, the switch and a failure of the release record
 * are changed between calls, and the counters and the snapshot show what a refresh took over.
 */
#include "machines/vortel_updates.hpp"

#include <gtest/gtest.h>

namespace tallowin::machines {
namespace {

struct Counting {
    FolderPair folders{"/data/images", "/data/machines"};
    int looks = 0, trusts = 0, switches = 0;
    bool trust_broken = false;
    bool auto_update = false;

    // The loaders capture this, so the Counting must outlive the status built on them; later
    // changes to its members reach the next load.
    UpdateLoaders loaders() {
        return UpdateLoaders{
            .folders = [this] { return folders; },
            .last_look = [this](const std::filesystem::path&) {
                ++looks;
                return std::optional<LastLook>(LastLook{1700000000, true, "up to date"});
            },
            .accepted_releases = [this](const FolderPair&) -> base::Result<std::vector<RuntimeVersion>> {
                ++trusts;
                if (trust_broken) return base::fail("vortel-trust.toml has a mistake in it");
                return std::vector<RuntimeVersion>{{0, 3, 1}, {0, 2, 9}};
            },
            .auto_update = [this] {
                ++switches;
                return auto_update;
            },
        };
    }
};

TEST(VortelUpdateStatus, LoadsOncePerFolderPair) {
    Counting c;
    VortelUpdateStatus status(c.loaders());
    EXPECT_FALSE(status.refresh());
    c.auto_update = true; // the file changed, but the folders did not: no file is read
    EXPECT_FALSE(status.refresh());
    EXPECT_EQ(c.looks + c.trusts + c.switches, 3);
    const auto fields = status.snapshot();
    // The loader gives 0.3.1 first; the snapshot holds the versions in ascending order.
    EXPECT_EQ(fields.accepted, (std::vector<RuntimeVersion>{{0, 2, 9}, {0, 3, 1}}));
    EXPECT_EQ(fields.loaded_for, c.folders);

    // One changed folder makes a new pair. The failed load leaves the list empty instead of
    // keeping the old pair's versions.
    c.folders.machines = "/elsewhere/machines";
    c.trust_broken = true;
    EXPECT_TRUE(status.refresh());
    EXPECT_TRUE(status.snapshot().accepted.empty());
    EXPECT_EQ(c.switches, 2);
}

TEST(VortelUpdateStatus, AWrittenSwitchIsKept) {
    Counting c;
    VortelUpdateStatus status(c.loaders());
    status.switch_written(true); // loads first: nothing was loaded for these folders
    EXPECT_EQ(c.switches, 1);
    // The loader still says false, so true can come just from the written value.
    EXPECT_TRUE(status.refresh());
    EXPECT_EQ(c.switches, 1);
}

} // namespace
} // namespace tallowin::machines
