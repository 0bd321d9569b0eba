/*
 * Raises real signals in the test process and checks that the callback gets their names, that a
 * second watch is refused while the first lives, and that the earlier handlers return afterwards.
 * Names pass through Heard under its mutex, so the callback may run on another thread.
 */
#include "platform/termination_signals.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <string>
#include <vector>

namespace tallowin::platform {
namespace {

using namespace std::chrono_literals;

struct Heard {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> names;
    bool wait_for_count(std::size_t n) {
        std::unique_lock lock(mutex);
        // The predicate is tested before waiting, so a name that arrived earlier is not missed.
        return changed.wait_for(lock, 30s, [&] { return names.size() >= n; });
    }
};

// Does nothing; the test only compares its address later.
extern "C" void previous_handler(int) {}

TEST(TerminationSignals, EachSignalReachesTheHandlerAndTheOldHandlersComeBack) {
    struct sigaction mine = {};
    mine.sa_handler = previous_handler;
    sigemptyset(&mine.sa_mask);
    struct sigaction saved_term = {}, saved_hup = {};
    ASSERT_EQ(::sigaction(SIGTERM, &mine, &saved_term), 0);
    ASSERT_EQ(::sigaction(SIGHUP, &mine, &saved_hup), 0);

    // Declared outside the block, so it outlives the watch whose callback refers to it.
    Heard heard;
    {
        auto watch = TerminationSignals::install([&](std::string_view name) {
            std::lock_guard lock(heard.mutex);
            heard.names.emplace_back(name);
            heard.changed.notify_all();
        });
        ASSERT_TRUE(watch) << watch.error().message;
        auto second = TerminationSignals::install([](std::string_view) {});
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().message, "termination signals are already being watched");

        ::raise(SIGTERM);
        // Waiting here before the next raise fixes the order of the names compared below.
        ASSERT_TRUE(heard.wait_for_count(1));
        ::raise(SIGHUP);
        ASSERT_TRUE(heard.wait_for_count(2));
    }
    EXPECT_EQ(heard.names, (std::vector<std::string>{"SIGTERM", "SIGHUP"}));
    for (int signal : {SIGTERM, SIGHUP}) {
        struct sigaction now = {};
        // With no new action given, sigaction only reports the current one.
        ASSERT_EQ(::sigaction(signal, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, &previous_handler) << signal;
    }
    // Once the first is gone, watching can start again.
    EXPECT_TRUE(TerminationSignals::install([](std::string_view) {}));
    ::sigaction(SIGTERM, &saved_term, nullptr);
    ::sigaction(SIGHUP, &saved_hup, nullptr);
}

} // namespace
} // namespace tallowin::platform
