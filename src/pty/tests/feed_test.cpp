#include "pty/feed.hpp"

#include <gtest/gtest.h>

#include <memory>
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

} // namespace
} // namespace tallowin::pty
