/*
 * Checks a shared job runtime: racing first callers must all receive one object with two worker
 * threads, block_on must hand back a job's result, and a job must not wait on the runtime it runs
 * in. The tests use the process-wide runtime, so workers started by one test are still there for
 * the next. Waits on work that could hang have a time limit, so a deadlock shows as a failed
 * check.
 */
#include "base/rt.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <future>
#include <latch>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Linux lists a process's threads as numbered folders under /proc/self/task, and each one's comm
// file holds the thread's name and a newline, which getline drops before the comparison.
int threads_named(const std::string& name) {
    int count = 0;
    DIR* dir = ::opendir("/proc/self/task");
    while (auto* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string line;
        std::getline(comm, line);
        if (line == name) ++count;
    }
    ::closedir(dir);
    return count;
}

TEST(Runtime, RacingBuildersGetOneRuntimeWithTwoNamedWorkers) {
    std::set<base::rt::Runtime*> seen;
    std::mutex m;
    {
        // The vector's end joins all eight threads, so `seen` is complete and can be read without
        // the lock after this block.
        std::vector<std::jthread> racers;
        for (int i = 0; i < 8; ++i)
            racers.emplace_back([&] {
                // Called before the lock is taken. Under the lock the eight calls would run one
                // after another and no longer race.
                auto* rt = &base::rt::runtime();
                std::lock_guard lock(m);
                seen.insert(rt);
            });
    }
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(threads_named("obrix-rt"), 2);
}

TEST(Runtime, BlockOnReturnsTheJobsValue) {
    auto r = base::rt::block_on([] { return 41 + 1; });
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 42);
}

TEST(Runtime, NestedBlockOnIsRefusedInsideAJobAndOnAWorker) {
    constexpr std::string_view kRefused =
        "block_on was called from inside the obrix-rt runtime; a job must not wait on its own runtime";
    // Turns either outcome into text, so the same check can be returned from a job and sent
    // through a promise from a worker.
    const auto nested = [] {
        auto inner = base::rt::block_on([] { return 1; });
        return inner ? std::string("accepted") : inner.error().message;
    };
    auto in_job = base::rt::block_on(nested);
    ASSERT_TRUE(in_job);
    EXPECT_EQ(*in_job, kRefused);

    std::promise<std::string> on_worker;
    base::rt::runtime().post([&] { on_worker.set_value(nested()); });
    auto answer = on_worker.get_future();
    ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(answer.get(), kRefused);
    // The refusal leaves the caller free to run jobs again.
    EXPECT_TRUE(base::rt::block_on([] { return 1; }));
}

// Two callers whose jobs are both running, each waiting on a task it posted:
// the tasks need the workers, so jobs that held the workers would wait forever.
TEST(Runtime, ConcurrentJobsWaitingOnTheirOwnTasksFinish) {
    // Neither job goes past the latch until both have arrived, so both occupy their threads before
    // either posts its task.
    std::latch both_running(2);
    const auto job = [&both_running](int n) {
        both_running.arrive_and_wait();
        // Shared with the task, which may still run after the job has given up at 30 seconds and
        // returned -1.
        auto done = std::make_shared<std::promise<int>>();
        auto result = done->get_future();
        base::rt::runtime().post([done, n] { done->set_value(n * 10); });
        return result.wait_for(30s) == std::future_status::ready ? result.get() : -1;
    };
    std::promise<int> first, second;
    auto first_result = first.get_future(), second_result = second.get_future();
    // The number tells the failures apart: -2 means block_on refused the job, -1 that the job's
    // task did not run in time.
    std::thread a([&] { first.set_value(base::rt::block_on([&] { return job(1); }).value_or(-2)); });
    std::thread b([&] { second.set_value(base::rt::block_on([&] { return job(2); }).value_or(-2)); });
    // Twice the job's own 30 seconds, so a stuck task is reported by the job as -1 before this
    // wait runs out.
    const bool finished = first_result.wait_for(60s) == std::future_status::ready &&
                          second_result.wait_for(60s) == std::future_status::ready;
    a.join();
    b.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(first_result.get(), 10);
    EXPECT_EQ(second_result.get(), 20);
}

} // namespace
