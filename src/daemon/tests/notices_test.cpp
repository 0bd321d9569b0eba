/*
 * Checks the exact sentences built for the app's notices. The caller owns a counter that
 * notice_text advances by one on each call and uses to choose among a notice's phrasings, so the
 * tests fix both the text and the counter's new value.
 */
#include "daemon/notices.hpp"

#include <gtest/gtest.h>

using namespace tallowin::daemon;
using namespace tallowin::daemon::notice;

namespace {

TEST(Notices, DurationText) {
    // Negative times count as zero, a part that is zero is left out beside hours, and hours never
    // turn into days: 150 is 2 × 60 + 30, and 1500 is an even 25 h.
    const std::pair<std::int64_t, std::string_view> cases[] = {
        {0, "0 min"},      {-5, "0 min"},       {59, "59 min"}, {60, "1 h"},
        {61, "1 h 1 min"}, {150, "2 h 30 min"}, {1500, "25 h"},
    };
    for (auto [minutes, text] : cases)
        EXPECT_EQ(duration_text(minutes), text) << minutes;
}

TEST(Notices, PhrasingsRotateFromTheSecondOnAFreshCounter) {
    std::uint64_t counter = 0;
    EXPECT_EQ(notice_text(counter, AgentDone{"claude"}), "claude finished. Your turn.");
    EXPECT_EQ(notice_text(counter, AgentDone{"claude"}), "claude needs you.");
    EXPECT_EQ(notice_text(counter, AgentDone{"claude"}), "claude is done and waiting for you.");
    EXPECT_EQ(counter, 3u);

    // One counter for every kind: a notice in between changes the next phrasing.
    std::uint64_t shared = 0;
    // With two phrasings, odd or even decides. The commit notices leave the counter at 1, 3 and 4,
    // so the first two read alike and the last differs.
    EXPECT_EQ(notice_text(shared, Committed{"codex"}), "A commit from codex.");
    EXPECT_EQ(notice_text(shared, TurnedOff{}), "I can't answer while I'm turned off. Turn me on and I will.");
    EXPECT_EQ(notice_text(shared, Committed{"codex"}), "A commit from codex.");
    EXPECT_EQ(notice_text(shared, Committed{"codex"}), "codex committed.");
}

TEST(Notices, CountsAndDurationsInTheirSentences) {
    struct Case {
        std::uint64_t counter;
        Notice notice;
        std::string_view text;
    };
    // Starting at 0 or 1 reaches both phrasings of a notice; the counts 0, 1 and 7 cover none,
    // singular and plural.
    const Case cases[] = {
        {0, PutAway{0}, "Nothing to put away."},
        {0, PutAway{1}, "Put 1 tile away."},
        {5, PutAway{7}, "Put 7 tiles away."},
        {1, IdleTiles{3}, "3 tiles have been idle a while. Put them away?"},
        {0, IdleTiles{3}, "3 idle tiles. Click here to put them in the tray."},
        {1, BreakReminder{180}, "You've been at it 3 h without a break. A short one helps."},
        {0, BreakReminder{180}, "3 h straight. Stretch your legs?"},
        {1, AgentWaiting{"aider", 61}, "aider has been waiting 1 h 1 min."},
        {0, AgentWaiting{"aider", 5}, "aider is still waiting on you (5 min)."},
        {1, RunFinished{"ci"}, "ci finished its run."},
        {0, RunFailed{"ci"}, "ci hit a problem and stopped."},
        {1, RunFailed{"ci"}, "ci's run failed."},
    };
    for (const auto& c : cases) {
        // A copy, because notice_text changes the counter it is given and the cases are const.
        std::uint64_t counter = c.counter;
        EXPECT_EQ(notice_text(counter, c.notice), c.text);
        EXPECT_EQ(counter, c.counter + 1);
    }
}

} // namespace
