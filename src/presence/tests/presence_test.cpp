// The floating face's state: bubbles, hushes, notices.

#include "presence/presence.hpp"

#include "presence/tests/instants.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tallowin::presence {
namespace {

using namespace std::chrono_literals;
using Kind = BubbleKind;

using namespace test_instants;

// Keeps the stored order, so comparing against this list checks the order of the bubbles as well
// as which ones are left.
std::vector<std::string> texts(const Presence& p) {
    std::vector<std::string> out;
    for (const auto& b : p.bubbles)
        out.push_back(b.text);
    return out;
}

TEST(Bubbles, LifetimesByKindAndCharacters) {
    // The speech rows fit 18 s plus 45 ms a character: 100 give 22.5 s, 400 give 36 s and 600 give
    // 45 s. The 900 row stays at 45 s, which pins the ceiling.
    const std::tuple<Kind, std::string, std::chrono::milliseconds> cases[] = {
        {Kind::Speech, std::string(100, 'a'), 22'500ms},
        {Kind::Speech, std::string(400, 'a'), 36'000ms},
        {Kind::Speech, std::string(600, 'a'), 45'000ms},
        {Kind::Speech, std::string(900, 'a'), 45'000ms},
        {Kind::Quiet, std::string(60, 'a'), 8'000ms},
        {Kind::Quiet, std::string(140, 'a'), 12'000ms},
        {Kind::Nudge, std::string(50, 'a'), 13'000ms},
        {Kind::Nudge, std::string(500, 'a'), 20'000ms},
        // characters, not bytes: 60 two-byte letters
        {Kind::Quiet,
         [] {
             // The string is 120 bytes long, yet it expects the same 8 s as the row of 60 plain
             // letters.
             std::string s;
             for (int i = 0; i < 60; ++i)
                 s += "\u00e9";
             return s;
         }(),
         8'000ms},
    };
    for (const auto& [kind, text, ttl] : cases) {
        // A new Presence for each row, so that the id starts from 1 again and no earlier bubble
        // can take part.
        Presence p;
        p.push_bubble(text, kind, BubbleTarget::nothing(), t0);
        ASSERT_EQ(p.bubbles.size(), 1u);
        EXPECT_EQ(p.bubbles[0].ttl, ttl) << int(kind) << " " << text.size();
        EXPECT_EQ(p.bubbles[0].shown_at, t0);
        EXPECT_EQ(p.bubbles[0].id, 1u);
    }
}

TEST(Bubbles, TheSameTextRestartsItsLifetimeKeepsItsKindAndTakesTheNewTarget) {
    Presence p;
    p.push_bubble("api waits", Kind::Nudge, BubbleTarget::topic("a"), t0);
    // Differs from the first push in kind, target and time, so the checks below show which of the
    // three a repeat takes over.
    p.push_bubble("api waits", Kind::Speech, BubbleTarget::topic("b"), t0 + 5s);
    ASSERT_EQ(p.bubbles.size(), 1u);
    EXPECT_EQ(p.bubbles[0].shown_at, t0 + 5s);
    EXPECT_EQ(p.bubbles[0].kind, Kind::Nudge);
    // Still the nudge's lifetime: the kind passed with the repeat has no say in the length either.
    EXPECT_EQ(p.bubbles[0].ttl, bubble_ttl(Kind::Nudge, "api waits"));
    EXPECT_EQ(p.bubbles[0].id, 1u);
    EXPECT_EQ(p.bubbles[0].target, BubbleTarget::topic("b"));
    // One id was used up, not two: a repeat does not draw a new one.
    EXPECT_EQ(p.next_bubble_id, 2u);
}

TEST(Bubbles, AFifthMakesRoomByTheOldestQuietElseTheOldest) {
    struct Case {
        std::vector<Kind> alive;
        std::vector<std::string> left;
    };
    // The alive bubbles are named by their index, "0" being the oldest. In the second row the
    // quiet one goes although it is the newest; in the third, of the two quiet ones at 0 and 2,
    // the older goes and "2" stays.
    const Case cases[] = {
        {{Kind::Speech, Kind::Speech, Kind::Speech, Kind::Speech}, {"1", "2", "3", "new"}},
        {{Kind::Speech, Kind::Speech, Kind::Speech, Kind::Quiet}, {"0", "1", "2", "new"}},
        {{Kind::Quiet, Kind::Speech, Kind::Quiet, Kind::Nudge}, {"1", "2", "3", "new"}},
    };
    for (const auto& c : cases) {
        Presence p;
        // All are shown at the same instant, so the times cannot tell which is the oldest; the
        // order of pushing has to.
        for (std::size_t i = 0; i < c.alive.size(); ++i)
            p.push_bubble(std::to_string(i), c.alive[i], BubbleTarget::nothing(), t0);
        p.push_bubble("new", Kind::Speech, BubbleTarget::nothing(), t0);
        EXPECT_EQ(texts(p), c.left);
        // The first four took the ids 1 to 4. Making room does not free an id for reuse.
        EXPECT_EQ(p.bubbles.back().id, 5u);
    }
}

TEST(Hush, OneEntryTheLaterUntilAndTheTopicGoesAtOnce) {
    Presence p;
    // Two sessions wait, so the test can tell removing the hushed one from emptying the list.
    p.waiting = {{"k", "api", 0s, false}, {"other", "web", 0s, false}};
    p.push_bubble("about k", Kind::Nudge, BubbleTarget::topic("k"), t0);
    p.push_bubble("about K", Kind::Nudge, BubbleTarget::topic("K"), t0);
    p.push_bubble("to nobody", Kind::Quiet, BubbleTarget::nothing(), t0);
    p.hush("k", noon);
    p.hush("k", noon + 1h);
    ASSERT_EQ(p.hushed.size(), 1u);
    // The end lies eight hours after the later call: noon + 1 h + 8 h = noon + 9 h. The second
    // hush moved the entry's end and added no second entry.
    EXPECT_EQ(p.hushed[0], (HushedTopic{"k", noon + 9h}));
    EXPECT_TRUE(p.dirty);
    EXPECT_EQ(texts(p), (std::vector<std::string>{"about K", "to nobody"})) << "keys match case-sensitively";
    ASSERT_EQ(p.waiting.size(), 1u);
    EXPECT_EQ(p.waiting[0].key, "other");

    // Hushing set the flag. It is cleared here so that the check after the loop sees just what
    // pruning does to it.
    p.dirty = false;
    // The end itself is outside the hush: 1 ns before it the entry survives pruning, and at
    // exactly the end it is dropped.
    const std::pair<Utc, bool> checks[] = {{noon + 9h - 1ns, true}, {noon + 9h, false}};
    for (const auto& [at, hushed] : checks) {
        // is_hushed is given no time, so an entry counts until prune_hushed removes it.
        EXPECT_TRUE(p.is_hushed("k")) << "until pruned";
        p.prune_hushed(at);
        EXPECT_EQ(p.is_hushed("k"), hushed);
    }
    EXPECT_FALSE(p.dirty) << "pruning is not a change to save";
    EXPECT_FALSE(p.is_hushed("K"));
}

TEST(PresenceNotices, QuietOnesWaitForQuietAndPuttingAwayClearsTheOffers) {
    Presence p;
    p.push_notice({NoticeKind::IdleTiles, {}, 6}, Kind::Quiet, BubbleTarget::put_idle_tiles_away(), t0);
    // The offer spoke of 6 tiles and 3 were put away; the text and the tally below must follow the
    // 3.
    p.after_put_away(3, t0 + 1s);
    ASSERT_EQ(p.bubbles.size(), 1u);
    // One bubble without a target is left, so the offer that could put tiles away is gone and the
    // report took its place.
    EXPECT_EQ(p.bubbles[0].target, BubbleTarget::nothing());
    EXPECT_EQ(p.bubbles[0].kind, Kind::Quiet);
    EXPECT_NE(p.bubbles[0].text.find('3'), std::string::npos) << p.bubbles[0].text;
    ASSERT_TRUE(p.pulse);
    EXPECT_EQ(p.pulse->kind, Pulse::Typing);
    EXPECT_EQ(p.tidied, 3u);

    // Adds a nudge beside the report, which makes two bubbles. The quiet notice that follows would
    // be the third if it were not dropped.
    p.agent_waiting("api", "api server", noon, t0);
    p.push_quiet_notice({NoticeKind::TakeABreak, {}, 130}, t0);
    EXPECT_EQ(p.bubbles.size(), 2u) << "dropped while a nudge shows";
    EXPECT_EQ(p.waiting_since_of("api"), noon);
    p.agent_waiting("api", "api server", noon + 1h, t0);
    EXPECT_EQ(p.waiting_since_of("api"), noon) << "a known wait keeps its start";
    // Written straight into the list so that forget_waiting has an announcement to clear as well
    // as the start of the wait.
    p.announced.push_back("api");
    p.forget_waiting("api");
    EXPECT_FALSE(p.waiting_since_of("api"));
    EXPECT_FALSE(p.is_announced("api"));

    // The busy daemon and the open talk box are tried one at a time, so each must hold the notice
    // back by itself. The same notice at the same instant then gets through, so nothing about the
    // notice was in the way, and the dropped tries left no trace.
    Presence busy;
    busy.daemon_busy = true;
    busy.push_quiet_notice({NoticeKind::TakeABreak, {}, 130}, t0);
    busy.daemon_busy = false;
    busy.talk_open = true;
    busy.push_quiet_notice({NoticeKind::TakeABreak, {}, 130}, t0);
    EXPECT_TRUE(busy.bubbles.empty());
    busy.talk_open = false;
    busy.push_quiet_notice({NoticeKind::TakeABreak, {}, 130}, t0);
    EXPECT_EQ(busy.bubbles.size(), 1u);
}

} // namespace
} // namespace tallowin::presence
