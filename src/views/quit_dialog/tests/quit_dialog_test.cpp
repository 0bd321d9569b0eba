/*
 * Checks the dialog's time rules, closing order, texts and size as plain values, with no ImGui
 * frame and without calling quit_modal.
 */
#include "views/quit_dialog/quit_dialog.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tallowin::app::quit {
namespace {

using namespace std::chrono_literals;

TEST(QuitDialog, ActivityAroundTheThreshold) {
    // Read once, so the silences in the cases are exact to the nanosecond.
    const Clock::time_point now = Clock::now();
    struct Case {
        Clock::duration silent;  // negative: last output lies ahead of the clock
        bool active, idle;
    };
    const Case cases[] = {
        {0s, true, false},
        {14min + 59s, true, false},
        {15min - 1ns, true, false},  // 899 whole seconds
        {15min, false, false},       // exactly the threshold: neither
        {15min + 1ns, false, true},
        {15min + 999ms, false, true},
        {16min, false, true},
        {-5min, true, false},
    };
    for (const Case& c : cases) {
        const Activity a = activity(now - c.silent, now, 15);
        EXPECT_EQ(a.active, c.active) << c.silent.count();
        EXPECT_EQ(a.idle, c.idle) << c.silent.count();
    }
}

TEST(QuitDialog, CountAndCloseOrder) {
    const Clock::time_point now = Clock::now();
    // Silent for 20, 1, 15, 30 and 0 minutes: indexes 1 and 4 are active, 0 and 3 idle, and 2 is
    // neither.
    const std::vector<Clock::time_point> tabs{now - 20min, now - 1min, now - 15min, now - 30min, now};
    EXPECT_EQ(count_active(tabs, now, 15), 2u);
    // Highest index first; the tab silent exactly 15 minutes stays.
    EXPECT_EQ(idle_to_close(tabs, now, 15), (std::vector<std::size_t>{3, 0}));
    EXPECT_TRUE(idle_to_close({}, now, 15).empty());
}

TEST(QuitDialog, ThresholdSaturates) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(threshold_seconds(15), 900u);
    EXPECT_EQ(threshold_seconds(kMax), kMax);
    const Clock::time_point now = Clock::now();
    // A wrapped product could fall below 1000 hours and make this tab idle; the saturated one
    // keeps it active.
    EXPECT_TRUE(activity(now - 1000h, now, kMax).active);
    // The line names the minutes left after saturation, not the number passed in.
    EXPECT_EQ(active_line(0, kMax), "0 tabs active in the last " + std::to_string(kMax / 60) + " min.");
}

TEST(QuitDialog, Texts) {
    EXPECT_EQ(active_line(1, 15), "1 tab active in the last 15 min.");
    EXPECT_EQ(active_line(0, 15), "0 tabs active in the last 15 min.");
    EXPECT_EQ(active_line(3, 5), "3 tabs active in the last 5 min.");
}

TEST(QuitDialog, Size) {
    EXPECT_EQ(dialog_size(1920).w, 420);
    // 400 - 24 = 376 lies within the bounds; 1920 is cut to 420, and 100 - 24 = 76 is raised to
    // 240.
    EXPECT_EQ(dialog_size(400).w, 376);
    EXPECT_EQ(dialog_size(100).w, 240);
    EXPECT_EQ(dialog_size(100).h, 160);
}

} // namespace
} // namespace tallowin::app::quit
