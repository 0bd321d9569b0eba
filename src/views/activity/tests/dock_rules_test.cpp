// The dock's choices that need no drawing, and the meters strip's numbers.

#include "views/activity/dock_rules.hpp"
#include "views/meters/meters_strip.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tallowin::activity_view {
namespace {

// Turns an outcome into text so that a table can hold the expected value. Widths are cut to whole
// numbers, not rounded: 340.5 reads as 340.
std::string outcome(const FoldOutcome& o) {
    if (std::holds_alternative<FoldOutcome::Fold>(o.value)) return "Fold";
    if (const auto* u = std::get_if<FoldOutcome::UnfoldTo>(&o.value)) return "UnfoldTo " + std::to_string(int(u->width));
    if (const auto* r = std::get_if<FoldOutcome::Resize>(&o.value)) return "Resize " + std::to_string(int(r->width));
    return "none";
}

// With both parts hidden the title still falls back to the activity one instead of being empty.
TEST(DockRules, TitleFollowsWhatIsShown) {
    EXPECT_EQ(dock_title(true, true), "// METERS · ACTIVITY");
    EXPECT_EQ(dock_title(true, false), "// METERS");
    EXPECT_EQ(dock_title(false, true), "// ACTIVITY");
    EXPECT_EQ(dock_title(false, false), "// ACTIVITY");
}

// The width is the saved one, limited to what is left after 260 points, then kept within 50 and
// 900. A free width of 1200 leaves 940, so 2000 becomes 900; 1000 leaves 740; 280 leaves 20, which
// is raised to 50. A saved width that is not a finite number also gives 50. Below 110 the form is
// narrow.
TEST(DockRules, PlacementWithinTheFreeWidth) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* what;
        std::optional<float> dragging;
        bool folded;
        float saved, free, width;
        bool narrow;
    } cases[] = {
        {"wide saved width, wide window", std::nullopt, false, 2000, 1200, 900, false},
        {"260 points kept for the rest", std::nullopt, false, 2000, 1000, 740, false},
        {"never under 50", std::nullopt, false, 2000, 280, 50, true},
        {"narrow form below 110", std::nullopt, false, 80, 1200, 80, true},
        {"110 is the normal form", std::nullopt, false, 110, 1200, 110, false},
        {"not a number", std::nullopt, false, std::nanf(""), 1200, 50, true},
        {"infinite", std::nullopt, false, inf, 1200, 50, true},
        {"folded whatever the width", std::nullopt, true, 400, 1200, 50, true},
        {"a drag wins over the fold", 300.0f, true, 400, 1200, 300, false},
        {"the free width on a 1/32 grid", std::nullopt, false, 900, 760.01f, 500, false},
        {"what the agents panel left", std::nullopt, false, 340, 1100 - 300, 340, false},
    };
    for (const auto& c : cases) {
        const DockPlacement p = dock_placement(c.dragging, c.folded, c.saved, c.free);
        // The tolerance is a few float steps, so the grid case really needs the snapping: 760.01
        // less 260 is 500.01, which would not pass as 500.
        EXPECT_FLOAT_EQ(p.width, c.width) << c.what;
        EXPECT_EQ(p.narrow, c.narrow) << c.what;
    }
}

// While dragging, a width may go down to 50, which on release means fold. An open dock has a
// higher floor, so 115 becomes 120.
TEST(DockRules, GripWidthsAndOutcomes) {
    EXPECT_EQ(dragged_width(30), 50);
    EXPECT_EQ(dragged_width(2000), 900);
    struct Case {
        std::optional<float> stored;
        bool folded;
        float width;
        const char* expected;
    };
    // A release counts only if it changes something: 50 on a folded dock gives none, and so does
    // 340.4 against a saved 340, while half a point is enough. A missing width or one that is not
    // a number gives none as well.
    const Case cases[] = {
        {50, false, 340, "Fold"},
        {50, true, 340, "none"},
        {115, false, 340, "Resize 120"},
        {2000, false, 340, "Resize 900"},
        {340.4f, false, 340, "none"},
        {340.5f, false, 340, "Resize 340"},
        {300, true, 340, "UnfoldTo 300"},
        {std::nullopt, false, 340, "none"},
        {std::numeric_limits<float>::quiet_NaN(), false, 340, "none"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outcome(release_outcome(c.stored, c.folded, c.width)), c.expected)
            << (c.stored ? *c.stored : -1) << (c.folded ? " folded" : " open");
    // A double click unfolds to the saved width, but one of 80 would be too narrow for the open
    // form, so it is raised to 120.
    EXPECT_EQ(outcome(double_click_outcome(true, 80)), "UnfoldTo 120");
    EXPECT_EQ(outcome(double_click_outcome(false, 340)), "Fold");
}

// Three limits act on the dots: the height (100 points give 6), a cap of 14, and the number of
// rows. A negative height gives 0 and must not wrap into a huge unsigned count.
TEST(DockRules, RailDotsAndLabels) {
    EXPECT_EQ(rail_dots(100, 50), 6u);
    EXPECT_EQ(rail_dots(5000, 50), 14u);
    EXPECT_EQ(rail_dots(5000, 3), 3u);
    EXPECT_EQ(rail_dots(-10, 3), 0u);
    // A label of 45 letters is cut to 39 and an ellipsis, 40 characters in all.
    EXPECT_EQ(only_agent_label(std::string(45, 'a')), "only " + std::string(39, 'a') + "… ×");
    EXPECT_EQ(stream_tooltip(true), "hide the activity stream (Alt+Shift+Y)");
    EXPECT_EQ(meters_tooltip(false), "show the meters (Alt+Shift+U)");
    EXPECT_EQ(badge_tooltip(0), "the stream is paused · 0 new · click to resume");
}

// Places are looked up by process id: key 5 matches the helper's pid of 5.
TEST(DockRules, HoverCardDetails) {
    using namespace std::chrono_literals;
    // A fixed time, so the ages in the expected lines don't depend on the clock.
    const activity::Time now{std::chrono::hours(500'000)};
    activity::ActivityEntry helper;
    helper.source.value = activity::ClaudeSource{.session_id = "s", .label = "L", .cwd = "", .helper = "H", .pid = 5};
    helper.at = now - 5min;
    EXPECT_EQ(hover_details(helper, {{5, {.tab = 1, .closed = false, .tile = 3}}}, now), "L · a helper: H · in tile Alt+3 · 5m ago");
    EXPECT_EQ(hover_details(helper, {{5, {.tab = 1, .closed = true, .tile = 3}}}, now), "L · a helper: H · 5m ago")
        << "a closed tab has no tile";
    EXPECT_EQ(hover_details(helper, {}, now), "L · a helper: H · 5m ago");
    activity::ActivityEntry machine;
    machine.source.value = activity::TorvaneSource{.label = "L", .machine = "M", .agent_id = {}, .run_id = {}};
    machine.at = now - 2min;
    // Neither this source nor the remote one has a process id. The place under key 0 is bait: a
    // lookup falling back to 0 would add a tile to the line.
    EXPECT_EQ(hover_details(machine, {{0, {.tab = 1, .closed = false, .tile = 1}}}, now), "L · torvane, on the machine M · 2m ago");
    activity::ActivityEntry remote;
    remote.source.value = activity::RemoteSource{.computer = "C", .computer_id = "c", .session_id = "s", .label = "L"};
    remote.at = now - 2min;
    EXPECT_EQ(hover_details(remote, {{0, {.tab = 1, .closed = false, .tile = 1}}}, now), "L · on C · 2m ago");
}

// The cases cover the order of the answers: a session that has ended, one without a place, a
// closed tab with its minutes, a minimized tile, and a tile with or without a number.
TEST(DockRules, WhereASessionOfThisComputerIs) {
    const struct {
        bool running;
        std::optional<SessionPlace> place;
        const char* line;
    } cases[] = {
        {false, std::nullopt, "no longer running"},
        {true, std::nullopt, "in another window"},
        {true, SessionPlace{.tab = 4, .closed = true, .tile = {}, .minutes_left = 4}, "closed · 4 min left to bring it back"},
        {true, SessionPlace{.tab = 4, .closed = false, .tile = {}, .minimized = true}, "in a minimized tile"},
        {true, SessionPlace{.tab = 4, .closed = false, .tile = 3}, "in tile Alt+3"},
        {true, SessionPlace{.tab = 4, .closed = false, .tile = {}}, "in a tile"},
    };
    // The function takes a pointer, and null stands for a session with no known place.
    for (const auto& c : cases)
        EXPECT_EQ(session_location(c.running, c.place ? &*c.place : nullptr), c.line) << c.line;
}

} // namespace
} // namespace tallowin::activity_view

namespace tallowin::metrics_panel {
namespace {

// Covers the edges of the formatting: used space is capped at the total, a total of 0 gives 0%
// instead of a division, and 999'600 bytes move up to 1.0 MB because rounding would otherwise show
// 1000 of the smaller unit. A negative size has no value to show, while a negative rate counts as
// 0.
TEST(MetersStrip, Numbers) {
    constexpr std::uint64_t GB = 1'000'000'000;
    EXPECT_EQ(format_used_of(120 * GB, 500 * GB, false), "120 of 500 GB");
    EXPECT_EQ(format_used_of(600 * GB, 500 * GB, false), "500 of 500 GB") << "used is capped at the total";
    EXPECT_EQ(format_used_of(1'200'000'000, 4 * GB, false), "1.2 of 4.0 GB");
    EXPECT_EQ(used_percent(120 * GB, 500 * GB), 24);
    EXPECT_EQ(used_percent(600 * GB, 500 * GB), 100);
    EXPECT_EQ(used_percent(5, 0), 0);
    EXPECT_EQ(format_bytes(0, 1000), "0 B");
    EXPECT_EQ(format_bytes(1536, 1024), "1.5 KiB");
    EXPECT_EQ(format_bytes(999'600, 1000), "1.0 MB");
    EXPECT_EQ(format_bytes(-1, 1000), "—");
    EXPECT_EQ(format_rate(std::nan("")), "—");
    EXPECT_EQ(format_rate(-5), "0 B/s");
    // One decimal is shown for small shares and none at 12.4. Shares may pass 100 but do not go
    // below 0.
    EXPECT_EQ(cpu_share_label(7.5), "7.5%");
    EXPECT_EQ(cpu_share_label(12.4), "12%");
    EXPECT_EQ(cpu_share_label(150), "150%");
    EXPECT_EQ(cpu_share_label(-3), "0.0%");
    // The two calls differ only in the third argument: 400 leaves room for the full text, 150 only
    // for the percentage.
    EXPECT_EQ(drive_right_text(120 * GB, 500 * GB, 400, 150, 1), "120 of 500 GB used");
    EXPECT_EQ(drive_right_text(120 * GB, 500 * GB, 150, 150, 1), "24%");
}

} // namespace
} // namespace tallowin::metrics_panel
