/*
 * Runs a ShellStarter with a spawner that records each tab id and then fails, so no real shell is
 * needed. Jobs go in through start, the worker calls the spawner, and the test polls take_started
 * for the outcome. The record is shared between the worker and the test, so its mutex guards each
 * access.
 */
#include "app/shell_starter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tallowin::app {
namespace {

using namespace std::chrono_literals;

struct Spawns {
    std::mutex mutex;
    std::vector<TabId> ids;

    [[nodiscard]] std::size_t count() {
        std::lock_guard lock(mutex);
        return ids.size();
    }
};

// The lambda holds its own share of the record, so the record lives as long as the spawner does.
ShellSpawner recording(const std::shared_ptr<Spawns>& spawns) {
    return [spawns](TabId id, const std::optional<std::string>&, float) -> base::Result<tab::Tab> {
        {
            std::lock_guard lock(spawns->mutex);
            spawns->ids.push_back(id);
        }
        // A failed spawn is still handed out by take_started, which is why take_until can count
        // these jobs.
        return base::fail("no shell in this test", "pty");
    };
}

// Only the ids differ; they show in which order the jobs were started.
std::vector<ShellJob> jobs(std::initializer_list<TabId> ids) {
    std::vector<ShellJob> out;
    for (TabId id : ids) out.push_back({id, std::nullopt, 14.0f, std::nullopt, false});
    return out;
}

// Takes what the worker has started until `n` jobs have come, for at most 30 s.
std::vector<TabId> take_until(ShellStarter& starter, std::size_t n) {
    std::vector<TabId> taken;
    const auto end = std::chrono::steady_clock::now() + 30s;
    // On a timeout the list comes back short and the caller's comparison fails, instead of the
    // test hanging.
    while (taken.size() < n && std::chrono::steady_clock::now() < end) {
        for (const StartedShell& s : starter.take_started()) taken.push_back(s.job.id);
        std::this_thread::sleep_for(2ms);
    }
    return taken;
}

TEST(ShellStarter, JobsBeyondTheFirstWaitForTheRelease) {
    auto spawns = std::make_shared<Spawns>();
    ShellStarter starter;
    // The last argument is how many jobs may start before release: 7 goes ahead, 8 and 9 wait.
    starter.start(jobs({7, 8, 9}), recording(spawns), {}, 1);
    EXPECT_EQ(take_until(starter, 1), std::vector<TabId>{7});
    // The worker would have gone on by now if nothing held it.
    const auto grace_end = std::chrono::steady_clock::now() + 200ms;
    while (spawns->count() == 1 && std::chrono::steady_clock::now() < grace_end) std::this_thread::sleep_for(2ms);
    // Asks the spawner's record, not take_started, so a job begun but not yet handed out would
    // show as well.
    EXPECT_EQ(spawns->count(), 1u);
    EXPECT_EQ(starter.outstanding(), 2u);
    starter.release();
    EXPECT_EQ(take_until(starter, 2), (std::vector<TabId>{8, 9}));
    EXPECT_EQ(starter.outstanding(), 0u);
}

TEST(ShellStarter, AStarterEndedWhileHoldingStartsNothingMore) {
    auto spawns = std::make_shared<Spawns>();
    {
        // The inner scope ends the starter before the count is read; after the join no late spawn
        // can change it.
        ShellStarter starter;
        starter.start(jobs({1, 2}), recording(spawns), {}, 1);
        EXPECT_EQ(take_until(starter, 1), std::vector<TabId>{1});
    }  // joins the worker; it must not stay waiting for a release
    EXPECT_EQ(spawns->count(), 1u);
}

TEST(ShellStarter, WithoutAHoldEveryJobStarts) {
    auto spawns = std::make_shared<Spawns>();
    ShellStarter starter;
    starter.start(jobs({3, 4, 5}), recording(spawns), {});
    EXPECT_EQ(take_until(starter, 3), (std::vector<TabId>{3, 4, 5}));
}

} // namespace
} // namespace tallowin::app
