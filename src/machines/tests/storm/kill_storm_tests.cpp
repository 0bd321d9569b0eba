// The built-in machine in a process of its own, killed with SIGKILL at random
// moments while lines are typed into its shell: every line acknowledged a
// second or more before a kill is on the disk after it. The benchmark
// kill_storm_bench runs the same storm ten times as long.

#include "machines/tests/storm/kill_storm.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tallowin::machines::storm {
namespace {

TEST(KillStorm, EveryLineAcknowledgedASecondBeforeAKillIsOnTheDiskAfterIt) {
    const char* host = std::getenv("MACHINE_CONSOLE_HOST");
    ASSERT_NE(host, nullptr) << "MACHINE_CONSOLE_HOST names the machine's host program";
    const testing_support::TempDir dir("kill-storm");
    const StormPlan plan{.host = host, .folder = dir / "machines", .kills = 20, .longest_life = 2000ms, .seed = 7};
    const StormFigures figures = run_storm(plan);
    std::string faults;
    for (const auto& fault : figures.faults)
        faults += fault + "\n";
    EXPECT_TRUE(figures.faults.empty()) << faults;
    EXPECT_EQ(figures.kills, plan.kills);
    EXPECT_EQ(figures.due_kept, figures.due);
    // A storm that never reached the point would prove nothing.
    EXPECT_GT(figures.due, 0);
    EXPECT_GT(figures.idle_kills, 0) << "no kill came while the shell waited for a key";
}

} // namespace
} // namespace tallowin::machines::storm
