/*
 * Feeds the tab strip's model functions plain values and compares the results, with no window or
 * font involved. Time is passed in as kNow, never read from a clock, so limits can be tested to
 * the nanosecond. The tests cover a pill's state and text, the next moment a pill turns idle, the
 * hints beside the strip, and the fitting of pills into a given width.
 */
#include "views/tabs/tab_strip_model.hpp"
#include "keys.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace tallowin::app::tabstrip {
namespace {

using namespace std::chrono_literals;
// Well past the clock's epoch, so that going back minutes or hours from it stays positive.
const SteadyClock::time_point kNow = SteadyClock::time_point{} + 100h;

TEST(TabStripModel, PillStates) {
    struct Case {
        bool active_index, bar_focus;
        // Time since the bell rang: negative puts the bell in the future, nullopt means there was
        // none.
        std::optional<SteadyClock::duration> bell_ago;
        SteadyClock::duration quiet;
        std::uint64_t idle_after_min;
        PillState want;
    };
    // A flash lasts 450 ms, so a bell 449 ms old leaves 1 ms and one of 451 ms leaves nothing.
    // With a threshold of 0 minutes, 1 ns of quiet is idle and 0 s is not: idle takes strictly
    // more than the threshold.
    const Case cases[] = {
        {true, false, std::nullopt, 0s, 15, {true, false, false, std::nullopt}},
        {true, true, std::nullopt, 0s, 15, {false, false, false, std::nullopt}},  // the bar has the keyboard
        {false, false, 449ms, 0s, 15, {false, true, false, 1ms}},
        {false, false, 451ms, 0s, 15, {false, false, false, std::nullopt}},
        {false, false, -3s, 0s, 15, {false, true, false, 450ms}},               // a bell in the future
        {false, false, 10ms, 16min, 15, {false, true, true, 440ms}},           // both; the bell wins the prefix
        {false, false, std::nullopt, 1ns, 0, {false, false, true, std::nullopt}},
        {false, false, std::nullopt, 0s, 0, {false, false, false, std::nullopt}},
        {false, false, std::nullopt, -1h, 0, {false, false, false, std::nullopt}},
    };
    for (const auto& c : cases) {
        std::optional<SteadyClock::time_point> bell;
        // Subtracting a negative age moves the bell forward: -3s gives kNow + 3s.
        if (c.bell_ago) bell = kNow - *c.bell_ago;
        EXPECT_EQ(pill_state(c.active_index, c.bar_focus, bell, kNow - c.quiet, c.idle_after_min, kNow), c.want)
            << c.active_index << c.bar_focus << " " << c.idle_after_min;
    }
}

TEST(TabStripModel, TheNextPillToTurnIdleIsWhenItsStateSaysSo) {
    // The tab active three minutes ago would follow in twelve minutes, so the first entry decides
    // the answer.
    const std::vector<SteadyClock::time_point> active_at{kNow - 10min, kNow - 3min, kNow - 20min};
    const auto at = next_idle_change(active_at, 15, kNow);
    // Stops the test here on nullopt, because *at is read below.
    ASSERT_TRUE(at);
    // The tab active ten minutes ago, in five minutes; the one twenty minutes ago is idle already.
    EXPECT_FALSE(pill_state(false, false, std::nullopt, active_at[0], 15, *at - SteadyClock::duration(1)).idle);
    // One clock tick after the check above, so the returned moment is the very first idle one.
    EXPECT_TRUE(pill_state(false, false, std::nullopt, active_at[0], 15, *at).idle);
    EXPECT_EQ(next_idle_change(std::vector{kNow - 20min}, 15, kNow), std::nullopt) << "idle already";
    EXPECT_EQ(next_idle_change({}, 15, kNow), std::nullopt);
    // That many minutes do not fit the clock's duration; a wrapped sum could name a moment that is
    // far too early.
    EXPECT_EQ(next_idle_change(active_at, std::numeric_limits<std::uint64_t>::max(), kNow), std::nullopt)
        << "a threshold past the clock's end";
}

TEST(TabStripModel, PillTextCutsAt28CharactersWithTheWholeTextInTheTooltip) {
    // Exactly at the limit, while t29 is one character over it.
    const std::string t28(28, 'a');
    const std::string t29 = std::string(28, 'a') + "b";
    const PillText whole = pill_text({}, t28);
    EXPECT_EQ(whole.shown, t28);
    EXPECT_FALSE(whole.cut);
    EXPECT_EQ(pill_tooltip(whole), "click to focus · double-click to rename");
    const PillText cut = pill_text({}, t29);
    // 27 letters and the ellipsis make 28. The ellipsis takes three bytes in UTF-8, so the limit
    // counts characters, not bytes.
    EXPECT_EQ(cut.shown, std::string(27, 'a') + "…");
    EXPECT_TRUE(cut.cut);
    EXPECT_EQ(pill_tooltip(cut), t29 + "\nclick to focus · double-click to rename");

    PillState bell_and_idle{.bell_flash = true, .idle = true};
    EXPECT_EQ(pill_text(bell_and_idle, "zsh").shown, "🔔 zsh");
    EXPECT_EQ(pill_text({.idle = true}, "zsh").shown, "★ zsh");
    // The prefix counts toward the 28 characters.
    const PillText starred = pill_text({.idle = true}, std::string(26, 'x'));
    // The star and its space are two characters: 26 + 2 = 28 still fits, and 27 + 2 = 29 is cut.
    EXPECT_FALSE(starred.cut);
    EXPECT_TRUE(pill_text({.idle = true}, std::string(27, 'x')).cut);
}

TEST(TabStripModel, TopStripHints) {
    // The wanted text goes through display_shortcut as well, so the test holds for whatever
    // spelling of the keys that function gives.
    EXPECT_EQ(command_bar_hint(false, false), (Hint{keys::display_shortcut("⌘⇧J show bar").str(), HintColor::Muted}));
    EXPECT_EQ(command_bar_hint(true, false), (Hint{keys::display_shortcut("▼ ⌘↓ bar").str(), HintColor::Muted}));
    EXPECT_EQ(command_bar_hint(true, true),
              (Hint{keys::display_shortcut("▼ bar live · ⌘↑ back").str(), HintColor::Magenta}));
    EXPECT_EQ(chord_hints_for(559.9f), 0);
    EXPECT_EQ(chord_hints_for(600), 1);  // "⌘K palette" but not "⌘P switch"
    EXPECT_EQ(chord_hints_for(760), 2);

    EXPECT_EQ(daemon_chip("ember", false, true).text, "ember •");
    EXPECT_EQ(daemon_chip("ember", false, true).color, HintColor::Amber);
    EXPECT_EQ(daemon_chip("ember", false, true).hint,
              keys::display_shortcut("ember has something for you · click to go there · ⌘E").str());
    // With both flags set Neon wins over the Amber that the last flag gives alone.
    EXPECT_EQ(daemon_chip("ember", true, true).color, HintColor::Neon);
    EXPECT_EQ(daemon_chip("ember", false, false).hint,
              keys::display_shortcut("go to ember's tile · ⌘E · ⌘⇧E to go there and start typing").str());
}

}  // namespace

// Tabs of "shell n · ~" at 7.8 points a character: the inactive pills lose their close buttons before any title
// is cut, then all are cut to one length, never below the least.
TEST(TabStripModel, PillsFitTheStripBeforeItScrolls) {
    struct Case {
        const char* name;
        std::vector<std::size_t> lengths;
        float room;
        PillFit want;
    };
    const float cw = 7.8F;
    // A strip of n tabs whose titles all have the same length.
    const auto row = [](std::size_t n, std::size_t chars) { return std::vector<std::size_t>(n, chars); };
    // In the case with one long title the limit comes out at 18: the five titles of 11 are below
    // it and stay whole, and just the one of 60 is shortened.
    const Case cases[] = {
        {"five fit whole", row(5, 11), 748, {kPillChars, true}},
        {"six: the close buttons go", row(6, 11), 748, {kPillChars, false}},
        {"seven: the close buttons go, the titles stay whole", row(7, 11), 810, {kPillChars, false}},
        {"eight: every title cut to ten", row(8, 11), 860, {10, false}},
        {"one long title is cut first", {11, 11, 11, 11, 11, 60}, 748, {18, false}},
        {"too many for the least: the least", row(20, 11), 748, {kLeastPillChars, false}},
        {"no tabs", {}, 10, {kPillChars, true}},
    };
    for (const Case& c : cases) {
        const PillFit got = fit_pills(c.lengths, c.room, cw);
        EXPECT_EQ(got.chars, c.want.chars) << c.name;
        EXPECT_EQ(got.inactive_close, c.want.inactive_close) << c.name;
    }
    // An explicit limit replaces the default: nine characters, the trailing space among them, and
    // the ellipsis make ten.
    EXPECT_EQ(pill_text({}, "shell 12 · ~/src", 10).shown, "shell 12 …");
}

}  // namespace tallowin::app::tabstrip
