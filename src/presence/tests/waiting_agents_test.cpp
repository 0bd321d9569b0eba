// Which sessions wait on the user, which of them are hushed, and which are
// due for their one reminder, over synthetic sessions and presence lists.

#include "presence/waiting_agents.hpp"
#include "presence/tests/instants.hpp"

#include <gtest/gtest.h>

namespace tallowin::presence {
namespace {

using namespace std::chrono_literals;
using test_instants::noon;
namespace wa = waiting_agents;

// Keeps the items' order, so the comparisons below also check that nothing is reordered.
std::vector<std::string> keys_of(const std::vector<WaitingItem>& items) {
    std::vector<std::string> keys;
    for (const auto& w : items) keys.push_back(w.key);
    return keys;
}

TEST(WaitingAgents, CollectsWaitingSessionsHereAndElsewhere) {
    // "b" has a start but does not wait, and "c" waits but has no start, so each is dropped for
    // one reason alone.
    const wa::Session here[] = {
        {.key = "a", .title = "api", .waiting = true, .since = noon - 90s},
        {.key = "b", .title = "busy", .waiting = false, .since = noon - 90s},  // working, or asking a question
        {.key = "c", .title = "no start", .waiting = true, .since = std::nullopt},
        {.key = "d", .title = "ahead", .waiting = true, .since = noon + 5s},
    };
    const std::vector<std::string> in_view{"d"};
    const auto local = wa::local(here, noon, in_view);
    ASSERT_EQ(keys_of(local), (std::vector<std::string>{"a", "d"}));
    EXPECT_EQ(local[0].what, "api");
    EXPECT_EQ(local[0].waited, 90s);
    EXPECT_FALSE(local[0].seen);
    // noon - (noon + 5 s) is -5 s, and local passes it on with its sign.
    EXPECT_EQ(local[1].waited, -5s) << "a start ahead of the clock is not clamped here";
    EXPECT_TRUE(local[1].seen);

    // "r" starts 5 s ahead, like "d" above, but here the -5 s is raised to 0. "d" reuses the key
    // that is in view on this computer.
    const wa::Session there[] = {{.key = "r", .title = "review", .waiting = true, .since = noon + 5s},
                                 {.key = "d", .title = "ahead", .waiting = true, .since = noon - 1s}};
    const auto remote = wa::remote(there, "laptop", noon);
    ASSERT_EQ(keys_of(remote), (std::vector<std::string>{"r", "d"}));
    EXPECT_EQ(remote[0].what, "review on laptop");
    EXPECT_EQ(remote[0].waited, 0s) << "another computer's clock ahead of ours";
    EXPECT_FALSE(remote[1].seen) << "never in view, even with a key that is";
}

TEST(WaitingAgents, HushedSessionsAreDropped) {
    const std::vector<WaitingItem> items{{"a", "api", 1s, false}, {"b", "build", 1s, false}, {"ab", "x", 1s, false}};
    // "a " with its trailing blank must not hush "a", and "b" must not hush "ab", although it is
    // part of that key.
    const HushedTopic hushed[] = {{"b", noon + 1h}, {"a ", noon + 1h}};
    EXPECT_EQ(keys_of(wa::not_hushed(items, hushed)), (std::vector<std::string>{"a", "ab"})) << "keys match exactly";
}

TEST(WaitingAgents, OneReminderTwentyWholeMinutesAfterTheAnnouncement) {
    // The waited time is 25 minutes in every row, so it cannot decide anything; the announcement
    // times below do.
    const std::vector<WaitingItem> waiting{
        {"due", "api", 25min, false},
        {"early", "api", 25min, false},
        {"in-view", "api", 25min, true},
        {"reminded", "api", 25min, false},
        {"never-announced", "api", 25min, false},
        {"twice", "api", 25min, false},
    };
    // "due" is at exactly 1,200 s, while "early" at 1,199.9 s counts as 1,199. "in-view" and
    // "reminded" are old enough and fail for their other reason. "never-announced" has no entry at
    // all. "twice" has an entry of age 0 and one of 1,300 s, and a single old one is enough.
    const std::vector<std::pair<std::string, Utc>> since{
        {"due", noon - 1200s},         {"early", noon - 1199s - 900ms}, {"in-view", noon - 2h},
        {"reminded", noon - 2h},       {"twice", noon},                 {"twice", noon - 1300s},
    };
    const std::vector<std::string> reminded{"reminded"};
    EXPECT_EQ(keys_of(wa::due_reminders(waiting, reminded, since, noon)), (std::vector<std::string>{"due", "twice"}));
}

} // namespace
} // namespace tallowin::presence
