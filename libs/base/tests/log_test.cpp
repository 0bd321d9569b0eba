#include "base/log.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <thread>

TEST(LogFilter, LongestMatchingDirectiveDecides) {
    base::log::set_filter("warn,tallowin::pty=debug,tallowin::pty::reader=off");
    EXPECT_TRUE(base::log::enabled(base::log::Level::Warn, "tallowin::daemon"));
    EXPECT_FALSE(base::log::enabled(base::log::Level::Info, "tallowin::daemon"));
    EXPECT_TRUE(base::log::enabled(base::log::Level::Debug, "tallowin::pty"));
    EXPECT_FALSE(base::log::enabled(base::log::Level::Trace, "tallowin::pty"));
    EXPECT_FALSE(base::log::enabled(base::log::Level::Error, "tallowin::pty::reader"));
    EXPECT_FALSE(base::log::enabled(base::log::Level::Debug, "tallowin::ptyx"));
    base::log::set_filter("info");
}

TEST(LogFilter, GpuNoiseDefaultsToWarn) {
    base::log::set_filter("info");
    EXPECT_FALSE(base::log::enabled(base::log::Level::Info, "wgpu::core"));
    EXPECT_TRUE(base::log::enabled(base::log::Level::Warn, "wgpu::core"));
}

TEST(LogListener, SeesRecordsThatPassTheFilter) {
    base::log::set_filter("info");
    std::vector<std::string> seen;
    int id = base::log::add_listener([&](auto, std::string_view target, std::string_view msg) {
        seen.push_back(std::string(target) + " " + std::string(msg));
    });
    base::log::info("tallowin::closed", "closed :: holding tab {} for {} min", 2, 5);
    base::log::debug("tallowin::closed", "hidden");
    base::log::remove_listener(id);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "tallowin::closed closed :: holding tab 2 for 5 min");
}

// A record logged on another thread while its listener is removed: once the
// removal returns, the listener is not running, so its owner may go.
TEST(LogListener, RemovalWaitsForACallRunningOnAnotherThread) {
    base::log::set_filter("info");
    std::promise<void> entered_promise, go_promise;
    std::future<void> entered = entered_promise.get_future();
    std::shared_future<void> go = go_promise.get_future().share();
    std::atomic<int> inside{0};
    const int id = base::log::add_listener([&](auto, std::string_view target, std::string_view) {
        if (target != "tallowin::late") return;
        ++inside;
        entered_promise.set_value();
        (void)go.wait_for(std::chrono::seconds(30));
        --inside;
    });
    std::thread logger([] { base::log::info("tallowin::late", "logged while the listener goes"); });
    ASSERT_EQ(entered.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    std::future<int> seen_on_return = std::async(std::launch::async, [&] {
        base::log::remove_listener(id);
        return inside.load();
    });
    // Time for a removal that does not wait to return with the call still
    // inside; a sound one waits for `go` however long this is.
    (void)seen_on_return.wait_for(std::chrono::milliseconds(300));
    go_promise.set_value();
    logger.join();
    EXPECT_EQ(seen_on_return.get(), 0);
    base::log::info("tallowin::late", "after the removal");
    EXPECT_EQ(inside.load(), 0);
}

// A listener may remove itself, or one not called yet for the same record,
// while it is called, and log while it runs.
TEST(LogListener, AListenerMayRemoveListenersAndLog) {
    base::log::set_filter("info");
    int first = 0, second = 0;
    int first_calls = 0, second_calls = 0;
    first = base::log::add_listener([&](auto, std::string_view target, std::string_view) {
        if (target != "tallowin::self") return;
        ++first_calls;
        base::log::info("tallowin::inner", "logged from a listener");
        base::log::remove_listener(second);
        base::log::remove_listener(first);
    });
    second = base::log::add_listener([&](auto, std::string_view target, std::string_view) {
        if (target == "tallowin::self") ++second_calls;
    });
    base::log::info("tallowin::self", "first");
    base::log::info("tallowin::self", "second");
    EXPECT_EQ(first_calls, 1);
    EXPECT_EQ(second_calls, 0);
}

// The panic hook: an uncaught exception and a fatal signal both leave "PANIC: …",
// the signal with the frames that led to it.
TEST(PanicHook, UncaughtExceptionAndFatalSignalAreLogged) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            base::log::init();
            std::thread([] { throw std::runtime_error("boom"); }).join();
        },
        "PANIC: uncaught exception: boom");
    EXPECT_DEATH(
        {
            base::log::init();
            std::raise(SIGSEGV);
        },
        "PANIC: fatal signal SIGSEGV\n[^\n]*\\[0x[0-9a-f]+\\]");
}

// A thread still ending while the process exits may log after static
// destructors have run; the line must still be written.
TEST(LogAtExit, ALineLoggedAfterStaticDestructorsIsStillWritten) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Registered before the logger's state exists, so it runs after
            // that state would have been destroyed.
            std::atexit([] { base::log::warn("tallowin::exit", "written at exit"); });
            base::log::init();
            base::log::info("tallowin::exit", "started");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "written at exit");
}
