#include "pty/feed.hpp"
#include "pty/local_session.hpp"
#include "pty/pty.hpp"

#include "platform/tests/support.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace tallowin::pty {
namespace {

struct CountedFeed {
    std::shared_ptr<int> asks = std::make_shared<int>(0);
    Feed feed{std::make_shared<vt::Terminal>(vt::Config{.cols = 40, .rows = 10, .history = 100}),
              [asks = asks] { ++*asks; }};

    CountedFeed() { feed.open(); }
    // Output as the parser takes it, then a frame that takes the reports.
    void frame_after(std::string_view bytes) {
        ASSERT_TRUE(feed.take(bytes));
        const auto lock = feed.lock();
        (void)feed.take_reports();
    }
};

TEST(Feed, ADrawnTabAsksForAFrameAfterEveryFrameWithOutput) {
    CountedFeed f;
    for (int i = 0; i < 50; ++i) f.frame_after("line\r\n");
    EXPECT_EQ(*f.asks, 50);
}

TEST(Feed, AnUndrawnTabAsksForFewFramesWhileItsOutputFlows) {
    CountedFeed f;
    {
        const auto lock = f.feed.lock();
        f.feed.set_drawn(false);
    }
    for (int i = 0; i < 50; ++i) f.frame_after("line\r\n");
    // The first, and another only if the loop outlasted the gap.
    EXPECT_LE(*f.asks, 2);
    std::this_thread::sleep_for(kUndrawnFrameGap + std::chrono::milliseconds(5));
    const int before = *f.asks;
    f.frame_after("line\r\n");
    EXPECT_EQ(*f.asks, before + 1) << "output after the gap asks for a frame";
}

TEST(Feed, AnUndrawnTabAsksAtOnceForWhatTheWindowActsOn) {
    struct Case {
        const char* name;
        std::string_view bytes;
    };
    for (const Case& c : {Case{"a device query", "\x1b[c"}, Case{"a title", "\x1b]0;build\x07"},
                          Case{"a bell", "\x07"}}) {
        CountedFeed f;
        {
            const auto lock = f.feed.lock();
            f.feed.set_drawn(false);
        }
        f.frame_after("line\r\n");
        ASSERT_EQ(*f.asks, 1) << c.name;
        ASSERT_TRUE(f.feed.take(c.bytes));
        EXPECT_EQ(*f.asks, 2) << c.name;
    }
}

// The program's queries are answered by the parsing thread as they are parsed;
// only an answer stuck behind input the shell has not taken asks for a frame,
// whose pump writes it on.
TEST(Feed, RepliesGoToTheProgramAsTheyAreParsed) {
    struct Case {
        const char* name;
        std::string_view bytes;
        std::string_view answer;
    };
    for (const bool all_written : {true, false})
        for (const Case& c : {Case{"the cursor's place", "ab\x1b[6n", "\x1b[1;4R"},
                              Case{"the device's attributes", "\x1b[c", "\x1b[?62;22c"},
                              Case{"two queries in one block", "\x1b[5n\x1b[6n", "\x1b[0n\x1b[1;2R"}}) {
            CountedFeed f;
            std::string answered;
            f.feed.answer_with([&](std::string_view bytes) {
                answered += bytes;
                return all_written;
            });
            // A frame is pending, so the output itself asks for none.
            ASSERT_TRUE(f.feed.take("x"));
            const int asks = *f.asks;
            ASSERT_TRUE(f.feed.take(c.bytes));
            EXPECT_EQ(answered, c.answer) << c.name;
            std::deque<TermEvent> events;
            {
                const auto lock = f.feed.lock();
                f.feed.take_events(events);
            }
            EXPECT_TRUE(events.empty()) << c.name << ": the window was given the reply too";
            EXPECT_EQ(*f.asks, all_written ? asks : asks + 1) << c.name << (all_written ? "" : ": left waiting");
        }
}

TEST(Feed, OutputEventsAreMadeOnlyWhileSomeoneTakesThem) {
    CountedFeed f;
    auto take = [&](std::string_view bytes) {
        EXPECT_TRUE(f.feed.take(bytes));
        const auto lock = f.feed.lock();
        return f.feed.take_reports();
    };
    Feed::Taken untold = take("boot\r\n");
    ASSERT_EQ(untold.outputs.size(), 1u) << "a tab not yet told has its events made";
    EXPECT_EQ(untold.outputs[0].summary, "boot\n");

    f.feed.want_outputs(false);
    Feed::Taken unwanted = take("\x1b]7;file://host/tmp\x07quiet\r\n");
    EXPECT_TRUE(unwanted.outputs.empty());
    EXPECT_TRUE(unwanted.output);
    EXPECT_EQ(unwanted.folder, "/tmp") << "the working folder is still followed";

    f.feed.want_outputs(true);
    Feed::Taken wanted = take("ok\r\n");
    ASSERT_EQ(wanted.outputs.size(), 1u);
    EXPECT_EQ(wanted.outputs[0].summary, "ok\n");
    EXPECT_EQ(wanted.outputs[0].bytes, 4u);
}

using Clock = std::chrono::steady_clock;

// A window that draws when asked: at once, or when a delayed ask falls due.
struct Window {
    std::mutex mutex;
    std::condition_variable wake;
    bool asked = false;
    std::optional<Clock::time_point> due;
    int delayed_asks = 0;
    int typed_asks = 0;  // of the asks at once, those for a key's echo

    void ask() {
        std::lock_guard lock(mutex);
        asked = true;
        wake.notify_all();
    }
    void ask_typed() {
        {
            std::lock_guard lock(mutex);
            ++typed_asks;
        }
        ask();
    }
    void ask_after(std::chrono::milliseconds delay) {
        std::lock_guard lock(mutex);
        ++delayed_asks;
        const auto at = Clock::now() + delay;
        if (!due || at < *due) due = at;
        wake.notify_all();
    }
    // Whether a frame is due now; clears what made it so. `at_once` tells which.
    bool frame_due(bool* at_once = nullptr) {
        std::lock_guard lock(mutex);
        const bool timed = due && Clock::now() >= *due;
        if (!asked && !timed) return false;
        if (at_once) *at_once = asked;
        asked = false;
        if (timed) due.reset();
        return true;
    }
    // Waits until a frame is due, at most until `limit`.
    bool wait_frame(Clock::time_point limit, bool* at_once) {
        std::unique_lock lock(mutex);
        while (true) {
            const auto now = Clock::now();
            if (asked || (due && now >= *due)) break;
            if (now >= limit) return false;
            wake.wait_until(lock, due ? std::min(*due, limit) : limit);
        }
        lock.unlock();
        return frame_due(at_once);
    }
};

struct PacedFeed {
    Window window;
    Feed feed{std::make_shared<vt::Terminal>(vt::Config{.cols = 40, .rows = 10, .history = 100}),
              [this] { window.ask(); }, [this](std::chrono::milliseconds d) { window.ask_after(d); },
              [this] { window.ask_typed(); }};
    PacedFeed() { feed.open(); }
    void frame() {
        const auto lock = feed.lock();
        (void)feed.take_reports();
    }
};

TEST(Feed, AFloodingTabIsDrawnAtMostEveryFrameGap) {
    PacedFeed f;
    std::string lines;
    for (int i = 0; i < 100; ++i) lines += "flooding line\r\n";
    int frames = 0;
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::milliseconds(600)) {
        ASSERT_TRUE(f.feed.take(lines));
        if (f.window.frame_due()) {
            ++frames;
            f.frame();
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_LE(frames, static_cast<int>(seconds * 31) + 1);
    EXPECT_GE(frames, 2) << "frames go on while the output floods";
}

TEST(Feed, ADrawnTabAsksAtOnceWhenTheOutputPausesOrKeysAreTyped) {
    struct Case {
        const char* name;
        bool typed;
        bool quiet;
        bool at_once;
    };
    for (const Case& c : {Case{"flooding", false, false, false}, Case{"the output pauses", false, true, true},
                          Case{"a key was typed", true, false, true}}) {
        PacedFeed f;
        ASSERT_TRUE(f.feed.take("first\r\n"));
        ASSERT_TRUE(f.window.frame_due()) << c.name << ": the first output is drawn at once";
        f.frame();
        if (c.typed) f.feed.key_typed();
        ASSERT_TRUE(f.feed.take("more\r\n", OutputScan{.quiet = c.quiet}));
        EXPECT_EQ(f.window.asked, c.at_once) << c.name;
        EXPECT_EQ(f.window.delayed_asks, c.at_once ? 0 : 1) << c.name << ": a held frame is asked for later";
        EXPECT_EQ(f.window.typed_asks, c.typed ? 1 : 0) << c.name << ": only output after a key is its echo";
    }
}

// A real shell floods and stops: the window draws at most every frame gap while
// it floods, and the last screen is asked for at once when the output stops.
TEST(Feed, AShellsFloodIsDrawnAtTheFramePaceAndItsEndAtOnce) {
    PacedFeed f;
    auto session = LocalSession::spawn(
        platform::ShellCommand{"/bin/sh", {"-c", "timeout 1.5 yes flood; printf '\\r\\ndone'; sleep 30"}, false},
        std::nullopt, {10, 40}, {},
        [&](std::string_view bytes, OutputScan scan) { return f.feed.take(bytes, std::move(scan)); });
    ASSERT_TRUE(session) << session.error().message;
    int frames = 0;
    std::optional<Clock::time_point> first;
    bool done = false;
    bool done_at_once = false;
    const auto limit = Clock::now() + std::chrono::seconds(30);
    while (!done) {
        bool at_once = false;
        ASSERT_TRUE(f.window.wait_frame(limit, &at_once)) << "the end of the output was never drawn";
        const auto lock = f.feed.lock();
        (void)f.feed.take_reports();
        if (!first) first = Clock::now();
        ++frames;
        const vt::Line line = f.feed.terminal()->line(f.feed.terminal()->cursor().row);
        done = line[0].ch == U'd' && line[3].ch == U'e';
        done_at_once = at_once;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - *first).count();
    // On a loaded machine the flood itself stalls now and then, and a pause
    // rightly asks for its frame at once: room for those, while a feed that
    // asked for every chunk would draw hundreds of frames here.
    EXPECT_LE(frames, static_cast<int>(seconds * 31 * 1.5) + 4) << frames << " frames in " << seconds << " s";
    // A frame held for the gap may have drawn it first; the pause still asks at once.
    if (!done_at_once) {
        bool at_once = false;
        ASSERT_TRUE(f.window.wait_frame(limit, &at_once)) << "the pause after the output asked for no frame";
        EXPECT_TRUE(at_once) << "the pause after the output waited for the frame gap";
    }
}

// A window that waits for the grid while a large block of a flood is parsed
// gets it between two slices, not once the whole block is parsed.
TEST(Feed, TheWindowWaitsForASliceOfABlockNotTheWholeBlock) {
    CountedFeed f;
    std::string block;
    while (block.size() < 24u << 20) block += "flooding line\r\n";
    block += "end";
    std::thread parser([&] { ASSERT_TRUE(f.feed.take(block)); });
    enum class Seen { Nothing, Part, All };
    Seen seen = Seen::Nothing;
    const auto limit = Clock::now() + std::chrono::seconds(30);
    while (seen == Seen::Nothing && Clock::now() < limit) {
        const auto lock = f.feed.lock();
        const vt::Terminal& term = *f.feed.terminal();
        const vt::Line line = term.line(term.cursor().row);
        if (line[0].ch == U'e' && line[1].ch == U'n' && line[2].ch == U'd') seen = Seen::All;
        else if (term.history_size() > 0) seen = Seen::Part;
    }
    parser.join();
    EXPECT_EQ(seen, Seen::Part) << "the window waited for the whole block";
}

// A program that asks where the cursor is and waits for the answer goes on
// though the window never pumps the tab: the shell's own parsing thread answers.
TEST(Pty, AQueryIsAnsweredWithoutTheWindow) {
    auto pty = Pty::start_shell({}, std::nullopt, std::nullopt,
                                platform::ShellCommand{"/bin/sh",
                                                       {"-c", "stty -icanon -echo min 1; printf 'ab\\033[6n'; "
                                                              "head -c 6 | od -An -c | tr -d ' \\n'; sleep 30"},
                                                       false});
    ASSERT_TRUE(pty) << pty.error().message;
    pty->feed->open();
    const auto row_text = [&] {
        const auto lock = pty->lock();
        const vt::Line line = pty->term->line(0);
        std::string text;
        for (std::uint16_t c = 0; c < line.size(); ++c)
            if (line[c].ch > U' ' && line[c].ch < 0x7F) text.push_back(static_cast<char>(line[c].ch));
        return text;
    };
    EXPECT_TRUE(platform::testing::eventually([&] { return row_text() == "ab033[1;3R"; })) << row_text();
}

} // namespace
} // namespace tallowin::pty
