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

} // namespace
} // namespace tallowin::pty
