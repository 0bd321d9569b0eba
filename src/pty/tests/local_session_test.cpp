#include "pty/local_session.hpp"

#include "platform/tests/support.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace tallowin::pty {
namespace {

using platform::testing::eventually;
using platform::testing::LogCapture;

std::unique_ptr<LocalSession> spawn_sh(const std::string& script, RepaintHook repaint = {}) {
    auto s = LocalSession::spawn(platform::ShellCommand{"/bin/sh", {"-c", script}, false}, std::nullopt, {30, 100},
                                 std::move(repaint));
    if (!s) throw std::runtime_error(s.error().message);
    return std::move(*s);
}

// Everything until the closed notice, as the output pump would take it.
std::string drain_until_closed(LocalSession& s) {
    std::string out;
    auto take = [&] {
        while (auto chunk = s.try_output())
            out.append(reinterpret_cast<const char*>(chunk->data()), chunk->size());
    };
    EXPECT_TRUE(eventually([&] {
        take();
        return s.closed_notice();
    }));
    take();
    return out;
}

TEST(LocalSession, OutputThenOneClosedNotice) {
    std::atomic<int> repaints{0};
    auto s = spawn_sh("printf abc; printf \"$TERM $COLORTERM\" >&2", [&] { ++repaints; });
    EXPECT_TRUE(s->pid());
    EXPECT_EQ(drain_until_closed(*s), "abcxterm-256color truecolor");
    EXPECT_GE(repaints.load(), 2);
    EXPECT_FALSE(s->try_output());
}

// Nobody pumps while `yes` floods: the waiting output stays bounded, and once
// pumping resumes not one byte is missing.
TEST(LocalSession, FloodIsBoundedAndLossless) {
    auto s = spawn_sh("yes");
    ASSERT_TRUE(eventually([&] { return s->waiting_chunks() == kOutputChunks; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(s->waiting_chunks(), kOutputChunks);

    std::string out;
    while (out.size() < 2 * kOutputChunks * kReadBytes) {
        auto chunk = s->try_output();
        if (!chunk) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        out.append(reinterpret_cast<const char*>(chunk->data()), chunk->size());
    }
    // The terminal turns each "\n" into "\r\n".
    for (std::size_t i = 0; i + 3 <= out.size(); i += 3)
        ASSERT_EQ(out.substr(i, 3), "y\r\n") << "at byte " << i;
}

TEST(LocalSession, WriteToAnEndedShellIsLoggedAndIgnored) {
    base::log::set_filter("info,tallowin::pty=debug");
    LogCapture log("tallowin::pty");
    auto s = spawn_sh("exit 0");
    drain_until_closed(*s);
    ASSERT_TRUE(eventually([&] {
        s->write("ls\r");
        return !log.lines().empty();
    }));
    EXPECT_EQ(log.lines()[0], "DEBUG pty write failed: Input/output error");
    EXPECT_EQ(s->pending_input(), 0u);
    base::log::set_filter("info");
}

// A consumer slower than the shell: it sees every byte in order, each block
// with the scan made of that block, on the consumer's own thread (the reader
// only reads), and the closed notice comes only once the last block is
// parsed, as the output pump counts on.
TEST(LocalSession, SlowConsumerSeesAllInOrderBeforeTheClosedNotice) {
    std::mutex mutex;
    std::string parsed;
    std::size_t mismatched_scans = 0;
    std::size_t scans_elsewhere = 0;
    std::thread::id scanned_on;
    auto s = LocalSession::spawn(
        platform::ShellCommand{"/bin/sh", {"-c", "seq 1 20000"}, false}, std::nullopt, {30, 100}, {},
        [&](std::string_view bytes, OutputScan scan) {
            std::this_thread::sleep_for(std::chrono::milliseconds(parsed.empty() ? 100 : 2));
            std::lock_guard lock(mutex);
            if (!scan.output || scan.output->summary != bytes || scan.output->bytes != bytes.size()) ++mismatched_scans;
            if (scanned_on != std::this_thread::get_id()) ++scans_elsewhere;
            parsed.append(bytes);
            return true;
        },
        [&](std::string_view bytes) {
            std::lock_guard lock(mutex);
            scanned_on = std::this_thread::get_id();
            return OutputScan{std::nullopt, tab::TabEvent::Output{"", std::string(bytes), bytes.size()}};
        });
    ASSERT_TRUE(s) << s.error().message;
    ASSERT_TRUE(eventually([&] { return (*s)->closed_notice(); }));
    std::string expected;
    for (int i = 1; i <= 20000; ++i)
        expected += std::to_string(i) + "\r\n";
    std::lock_guard lock(mutex);
    EXPECT_EQ(parsed.size(), expected.size());
    EXPECT_TRUE(parsed == expected) << "the bytes came out of order";
    EXPECT_EQ(mismatched_scans, 0u);
    EXPECT_EQ(scans_elsewhere, 0u) << "a block was scanned on another thread than the one that parses it";
}

// A short output followed by silence is handed over at once, not held back
// for more to join it.
TEST(LocalSession, ShortOutputReachesTheConsumerWhileTheShellIsQuiet) {
    std::mutex mutex;
    std::string parsed;
    auto s = LocalSession::spawn(platform::ShellCommand{"/bin/sh", {"-c", "printf abc; sleep 30"}, false}, std::nullopt,
                                 {30, 100}, {}, [&](std::string_view bytes, OutputScan) {
                                     std::lock_guard lock(mutex);
                                     parsed.append(bytes);
                                     return true;
                                 });
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return parsed == "abc";
    }));
    EXPECT_FALSE((*s)->closed_notice());
}

// A shell whose output would gather for an hour before it is handed over
// (the script outlives every wait below, so its end hands over nothing), and
// what its parsing thread was handed so far.
struct SlowGathering {
    std::mutex mutex;
    std::string parsed;
    std::unique_ptr<LocalSession> session; // last: it goes first, with the thread that appends

    explicit SlowGathering(const std::string& script) {
        auto s = LocalSession::spawn(
            platform::ShellCommand{"/bin/sh", {"-c", script + "; sleep 120"}, false}, std::nullopt, {30, 100}, {},
            [this](std::string_view bytes, OutputScan) {
                std::lock_guard lock(mutex);
                parsed.append(bytes);
                return true;
            },
            {}, {}, std::chrono::hours(1));
        if (!s) throw std::runtime_error(s.error().message);
        session = std::move(*s);
    }
    bool handed_over(const std::string& expected) {
        return eventually([&] {
            std::lock_guard lock(mutex);
            return parsed == expected;
        });
    }
};

// The terminal's echo of each key is handed over at once all the same, as a
// typist waits for it.
TEST(LocalSession, EchoOfTypedKeysSkipsTheGathering) {
    SlowGathering shell("true");
    for (const std::string typed : {"a", "ab"}) {
        shell.session->write(typed.substr(typed.size() - 1));
        EXPECT_TRUE(shell.handed_over(typed)) << "an echo waited for its block to fill";
    }
}

// A program that asks where the cursor is waits for the answer, so its
// request is handed over at once.
TEST(LocalSession, RequestSkipsTheGathering) {
    SlowGathering shell("printf 'text\\033[6n'");
    EXPECT_TRUE(shell.handed_over("text\x1b[6n")) << "a request waited for its block to fill";
}

// A consumer stuck on one block while `yes` floods: a bounded number of blocks
// wait and the shell waits too; once it goes on, not one byte is missing.
TEST(LocalSession, StuckConsumerBoundsTheFloodAndLosesNothing) {
    // Outlives the session: the parsing thread may still be in the consumer.
    struct Consumer {
        std::mutex mutex;
        std::condition_variable go_on;
        bool stuck = true;
        std::string parsed;
        void release() {
            {
                std::lock_guard lock(mutex);
                stuck = false;
            }
            go_on.notify_all();
        }
    };
    auto c = std::make_shared<Consumer>();
    auto s = LocalSession::spawn(platform::ShellCommand{"/bin/sh", {"-c", "yes"}, false}, std::nullopt, {30, 100}, {},
                                 [c](std::string_view bytes, OutputScan) {
                                     std::unique_lock lock(c->mutex);
                                     c->go_on.wait(lock, [&] { return !c->stuck; });
                                     c->parsed.append(bytes);
                                     return c->parsed.size() < (4u << 20);
                                 });
    ASSERT_TRUE(s) << s.error().message;
    // A failed check must not leave the parser stuck for ever.
    struct Release {
        Consumer& c;
        ~Release() { c.release(); }
    } release{*c};
    ASSERT_TRUE(eventually([&] { return (*s)->waiting_chunks() == kParseBlocks; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ((*s)->waiting_chunks(), kParseBlocks);
    c->release();
    ASSERT_TRUE(eventually([&] { return (*s)->closed_notice(); }));
    std::lock_guard lock(c->mutex);
    ASSERT_GE(c->parsed.size(), 4u << 20);
    for (std::size_t i = 0; i + 3 <= c->parsed.size(); i += 3)
        if (c->parsed.compare(i, 3, "y\r\n") != 0) FAIL() << "at byte " << i << ": " << c->parsed.substr(i, 3);
}

// A consumer that stops is not called again, and the closed notice follows
// though the shell writes on.
TEST(LocalSession, ConsumerThatStopsIsCalledNoMore) {
    std::atomic<int> calls{0};
    auto s = LocalSession::spawn(platform::ShellCommand{"/bin/sh", {"-c", "yes"}, false}, std::nullopt, {30, 100}, {},
                                 [&](std::string_view, OutputScan) { return ++calls < 3; });
    ASSERT_TRUE(s) << s.error().message;
    ASSERT_TRUE(eventually([&] { return (*s)->closed_notice(); }));
    EXPECT_EQ(calls.load(), 3);
}

// Dropping a session waits for its threads: once the drop returns, neither the
// reader nor the parser holds or calls anything the session was given, though
// the last repaint is slow and the consumer waits on something of its own.
TEST(LocalSession, DropReturnsOnlyOnceItsThreadsHaveLetGo) {
    struct Case {
        const char* name;
        bool parsed;
    };
    for (const Case c : {Case{"unparsed", false}, Case{"parsed", true}}) {
        struct Shared {
            std::atomic<bool> dropping{false};
            std::atomic<bool> parsing{false};
            std::mutex mutex;
            std::condition_variable released;
            bool stopped = false;
        };
        auto shared = std::make_shared<Shared>();
        const std::weak_ptr<Shared> watch = shared;
        RepaintHook repaint = [shared] {
            // A repaint that takes a while as the session goes: a detached thread is still in it.
            if (shared->dropping) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        };
        OutputConsumer consumer;
        std::function<void()> stop;
        if (c.parsed) {
            consumer = [shared](std::string_view, OutputScan) {
                shared->parsing = true;
                std::unique_lock lock(shared->mutex);
                shared->released.wait(lock, [&] { return shared->stopped; });
                return false;
            };
            stop = [shared] {
                {
                    std::lock_guard lock(shared->mutex);
                    shared->stopped = true;
                }
                shared->released.notify_all();
            };
        }
        auto s = LocalSession::spawn(platform::ShellCommand{"/bin/sh", {"-c", "printf abc; sleep 30"}, false},
                                     std::nullopt, {30, 100}, repaint, std::move(consumer), {}, std::move(stop));
        ASSERT_TRUE(s) << c.name << ": " << s.error().message;
        // Mid-work: output waits for the window, or the consumer is in a block.
        ASSERT_TRUE(eventually([&] { return c.parsed ? shared->parsing.load() : (*s)->waiting_chunks() > 0; }))
            << c.name;
        repaint = nullptr;
        shared->dropping = true;
        shared.reset();
        s->reset();
        EXPECT_TRUE(watch.expired()) << c.name << ": a thread outlived its session";
    }
}

// A shell that does not read its input never makes a write wait.
TEST(LocalSession, StalledShellNeverBlocksTheWriter) {
    auto s = spawn_sh("stty raw -echo; echo ready; sleep 30");
    ASSERT_TRUE(eventually([&] {
        auto chunk = s->try_output();
        return chunk && std::string(reinterpret_cast<const char*>(chunk->data()), chunk->size()).find("ready") !=
                            std::string::npos;
    }));
    const std::string block(1 << 20, 'x');
    s->write(block);
    s->write(block);
    EXPECT_GT(s->pending_input(), 0u);
    EXPECT_LE(s->pending_input(), 2 * block.size());
}

} // namespace
} // namespace tallowin::pty
