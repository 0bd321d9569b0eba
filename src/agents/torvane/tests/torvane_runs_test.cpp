// Listing the agents' recent runs against a loopback agent service: which
// agents are asked, which runs are kept and in what order, and the one
// sentence shown when the service cannot be asked.

#include "agents/torvane/runs.hpp"
#include "agents/torvane/tests/torvane_fake.hpp"

#include "base/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tallowin::agents::torvane {
namespace {

using namespace std::chrono_literals;
using test_support::FakeRun;
using test_support::FakeTorvane;
using test_support::VirtualClocks;
using test_support::fake_uuid;
using test_support::watched_agent_json;

// Writes whole seconds with a Z, dropping any fraction, so a time read back from this text must be
// compared with one floored to seconds.
std::string utc_text(Utc t) {
    const auto day = std::chrono::floor<std::chrono::days>(t);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss time{std::chrono::floor<std::chrono::seconds>(t - day)};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                       time.minutes().count(), time.seconds().count());
}

TEST(TorvaneDescribeError, OneSentencePerKindOfFailure) {
    // One character over the limit of 120: the result keeps 119 and adds the ellipsis, which makes
    // 120 again, while the text of exactly 120 further down passes unchanged.
    const std::string long_text(121, 'x');
    // A text of no known kind is passed on behind "torvane: " with its own capitals, as the
    // `Missing Field` case shows.
    const struct {
        std::string error;
        std::string sentence;
    } cases[] = {
        {"HTTP error 500: request 84031 failed", "torvane turned the sign-in down — sign in to Obrix again in settings."},
        {"Authentication error: Unauthorized", "torvane turned the sign-in down — sign in to Obrix again in settings."},
        // The client reports every 401 and 403 this way, whatever the body says.
        {"Authentication error: token expired", "torvane turned the sign-in down — sign in to Obrix again in settings."},
        {"Network error: connection refused", "torvane can't be reached right now."},
        {"Network error: DNS lookup failed", "torvane can't be reached right now."},
        {"Network error: operation Timed Out", "torvane can't be reached right now."},
        {long_text, "torvane: " + std::string(119, 'x') + "…"},
        {std::string(120, 'y'), "torvane: " + std::string(120, 'y')},
        {"Serialization error: Missing Field `runId`", "torvane: Serialization error: Missing Field `runId`"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe_error(c.error), c.sentence) << c.error;
}

TEST(TorvaneRunFields, StatusMessageAndActivityTimesAreRead) {
    // Several words lead to one status, such as "Succeeded" and "DONE" to Completed. A word that
    // is not known and a missing status both become Unknown instead of an error.
    const struct {
        std::optional<std::string> text;
        RunStatus status;
    } statuses[] = {{"queued", RunStatus::Pending},      {"Succeeded", RunStatus::Completed},
                    {"error", RunStatus::Failed},        {"paused", RunStatus::Unknown},
                    {std::nullopt, RunStatus::Unknown},  {"Active", RunStatus::Running},
                    {"canceled", RunStatus::Cancelled},  {"DONE", RunStatus::Completed}};
    for (const auto& c : statuses) EXPECT_EQ(run_status_of(c.text), c.status) << c.text.value_or("(none)");

    // Exactly at the limit of 140, so it stays whole; the line of 141 is cut to 139 characters
    // plus the ellipsis.
    const std::string line140(140, 'm');
    // The first line that is not blank is taken and trimmed, which also removes the "\r" of a
    // Windows line end. A message of blank lines gives an empty string.
    const struct {
        std::string message;
        std::string line;
    } messages[] = {{"\n\n   \n  text  ", "text"},
                    {std::string(141, 'a') + "\nmore", std::string(139, 'a') + "…"},
                    {line140, line140},
                    {" \r\nfirst\r\nsecond", "first"},
                    {"\n \n", ""}};
    for (const auto& c : messages) EXPECT_EQ(message_line(c.message), c.line) << c.message;

    const Utc ten = std::chrono::sys_days{std::chrono::year{2024} / 5 / 2} + 10h;
    // An offset is applied, so 12:00 at +02:00 is 10:00 UTC, and a time without an offset counts
    // as UTC. A space in place of the T, or a date alone, is not read at all.
    const struct {
        std::string text;
        std::optional<Utc> at;
    } times[] = {{"2024-05-02T12:00:00+02:00", ten},
                 {"2024-05-02T10:00:00Z", ten},
                 {"2024-05-02T10:00:00", ten},
                 {"2024-05-02T10:00:00.250", ten + 250ms},
                 {"2024-05-02 10:00:00", std::nullopt},
                 {"2024-05-02", std::nullopt},
                 {"yesterday", std::nullopt}};
    for (const auto& c : times) EXPECT_EQ(read_last_active(c.text), c.at) << c.text;
}

// Polls within one test build on each other through state, which carries the agent list and the
// pinned agents (active_agents) from one poll to the next.
class TorvanePollTest : public ::testing::Test {
protected:
    // Agents numbered from 1, each active `ago` before now.
    void agents_active(const std::vector<std::chrono::milliseconds>& ago) {
        // Position i describes agent i + 1, so ago[0] belongs to agent 1.
        std::vector<std::string> list;
        for (std::size_t i = 0; i < ago.size(); ++i)
            list.push_back(watched_agent_json(fake_uuid(static_cast<int>(i + 1)), "agent " + std::to_string(i + 1),
                                              utc_text(clocks.utc() - ago[i])));
        service.agents(list);
        // Gives every agent an empty run listing. Tests that want runs or failures set them after
        // calling this, as it would otherwise put the empty listing in their place.
        for (std::size_t i = 0; i < ago.size(); ++i) service.runs(fake_uuid(static_cast<int>(i + 1)), {});
    }
    PollResult poll() { return poll_runs(state, client, clocks.utc(), clocks.setup()); }
    // The numbers of the agents whose runs were asked for, in the order asked.
    std::vector<int> asked() const {
        // Built by trying the numbers 1 to 20, so the result is ascending and tells which agents
        // were asked; a test with more agents would need a higher bound.
        std::vector<int> out;
        for (int n = 1; n <= 20; ++n)
            if (service.count(FakeTorvane::runs_path(fake_uuid(n))) > 0) out.push_back(n);
        return out;
    }

    VirtualClocks clocks;
    FakeTorvane service;
    torvane_sdk::TorvaneClient client = service.client();
    TorvaneWatchState state;
};

TEST_F(TorvanePollTest, AgentsActiveInTheLastDayAreAsked) {
    agents_active({23h, 25h});
    ASSERT_TRUE(poll().has_value());
    EXPECT_EQ(asked(), (std::vector<int>{1}));
    const auto sent = service.requests();
    EXPECT_NE(std::ranges::find_if(sent, [](const auto& r) { return r.target.ends_with("/chat/runs?limit=3"); }),
              sent.end());
    EXPECT_EQ(sent.at(0).header("authorization"), std::optional<std::string>("Bearer pat-1"));
    // Agent 2 was not asked for runs but stays in the list: the one-day window limits the
    // requests, not what is remembered.
    ASSERT_EQ(state.agents.size(), 2u);
    EXPECT_EQ(state.agents[1].name, "agent 2");
    // Floored because utc_text sent the time without its fraction.
    EXPECT_EQ(state.agents[1].last_active, std::chrono::floor<std::chrono::seconds>(clocks.utc() - 25h));
}

TEST_F(TorvanePollTest, OfTwelveRecentAgentsTheEightNewestAreAsked) {
    std::vector<std::chrono::milliseconds> ago;
    // Agent 1 was active 12 h ago and agent 12 one hour ago, so all are within the day and the
    // limit of eight alone leaves out agents 1 to 4.
    for (int i = 0; i < 12; ++i) ago.push_back(std::chrono::hours(12 - i));  // agent 12 is the newest
    agents_active(ago);
    ASSERT_TRUE(poll().has_value());
    EXPECT_EQ(asked(), (std::vector<int>{5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST_F(TorvanePollTest, PinnedAgentsComeFirstAndEvenPastTheDay) {
    std::vector<std::string> list;
    // Agents 1 to 10 get a time that cannot be read, so nothing but the pin can bring them in.
    // Agents 11 and 12 are recent and would be asked if there were room.
    for (int n = 1; n <= 12; ++n)
        list.push_back(watched_agent_json(fake_uuid(n), "agent " + std::to_string(n),
                                          n <= 10 ? std::optional<std::string>("2024-05-02 10:00:00")
                                                  : std::optional<std::string>(utc_text(clocks.utc() - 1h))));
    service.agents(list);
    for (int n = 1; n <= 12; ++n) service.runs(fake_uuid(n), {});
    // Fills in by hand what an earlier poll leaves behind when it finds a run going. Ten pins
    // exceed the limit of eight, yet all are asked; they take the room of the recent agents
    // without being cut themselves.
    for (int n = 1; n <= 10; ++n) state.active_agents.insert(*base::parse_uuid(fake_uuid(n)));
    ASSERT_TRUE(poll().has_value());
    EXPECT_EQ(asked(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10})) << "all ten pinned, no recent one";
    EXPECT_TRUE(state.active_agents.empty()) << "no run was going";
    EXPECT_EQ(state.agents[0].last_active, std::nullopt) << "a space and no offset is not read";
}

TEST_F(TorvanePollTest, RunsAreKeptWhileGoingOrRecentAndSortedRunningFirst) {
    // Both agents are within the day, so both listings are fetched and their runs merged into one
    // order.
    agents_active({1h, 2h});
    const std::string a1 = fake_uuid(1);
    const std::string a2 = fake_uuid(2);
    // Run 1 ended exactly 1,800 s ago and is kept; run 2 ended one millisecond earlier and is
    // dropped. Run 3 started 72 h ago but is still running, so its age does not matter.
    service.runs(a1, {
                         {.id = fake_uuid(1, 'b'), .status = "COMPLETED", .started_at = clocks.ms_ago(40min),
                          .completed_at = clocks.ms_ago(1800s), .message = "exactly thirty minutes"},
                         {.id = fake_uuid(2, 'b'), .status = "COMPLETED", .completed_at = clocks.ms_ago(1800001ms)},
                         {.id = fake_uuid(3, 'b'), .status = "RUNNING", .started_at = clocks.ms_ago(72h)},
                     });
    // Run 4 has neither a start nor an end to show that it is recent, so it is dropped. Run 5 has
    // no times either but is kept because it is running.
    service.runs(a2, {
                         {.id = fake_uuid(4, 'b'), .status = "cancelled"},
                         {.id = fake_uuid(5, 'b'), .status = "RUNNING"},
                         {.id = fake_uuid(6, 'b'), .status = "queued", .started_at = clocks.ms_ago(1s)},
                         {.id = fake_uuid(7, 'b'), .status = "Failed", .started_at = clocks.ms_ago(10min),
                          .error = "   ", .input_tokens = 30},
                         {.id = fake_uuid(8, 'b'), .status = "RUNNING", .started_at = clocks.ms_ago(1min),
                          .message = "\\n\\n  fix the login  \\nthen more", .turns = 2, .input_tokens = 5,
                          .output_tokens = 7},
                     });
    const auto polled = poll();
    ASSERT_TRUE(polled.has_value()) << polled.error();
    std::vector<std::string> order;
    // The first eight digits of a fake id hold its number, which is enough to name the run.
    for (const auto& run : *polled) order.push_back(base::uuid_text(run.run_id).substr(0, 8));
    // Running runs come first, newest start first: 8 (1 min), 3 (72 h), then 5 without a start.
    // The rest follow in the same way: 6 (1 s), 7 (10 min), 1 (40 min). A queued run is not in the
    // first group, however new it is.
    EXPECT_EQ(order, (std::vector<std::string>{"00000008", "00000003", "00000005", "00000006", "00000007", "00000001"}));
    const TorvaneRun& newest = polled->front();
    EXPECT_EQ(newest.message, "fix the login");
    EXPECT_EQ(newest.agent_name, "agent 2");
    // Input and output tokens are added, 5 + 7. Run 7 below has input tokens alone, and its
    // missing output counts as nothing.
    EXPECT_EQ(newest.tokens, 12);
    EXPECT_EQ(newest.turn_count, 2);
    EXPECT_EQ(newest.session_id, "s-1");
    EXPECT_EQ(polled->at(4).status, RunStatus::Failed);
    EXPECT_EQ(polled->at(4).error_message, std::nullopt) << "blank errors are none";
    EXPECT_EQ(polled->at(4).tokens, 30);
    // Agent 1 is pinned by run 3, agent 2 by runs 5 and 8, so the next poll asks both whatever
    // their last activity.
    EXPECT_EQ(state.active_agents, (std::set<Uuid>{*base::parse_uuid(a1), *base::parse_uuid(a2)}));
}

TEST_F(TorvanePollTest, TheAgentListServesFiveMinutesAndAFailedOneIsAskedAgain) {
    service.reply("/api/agent/agents", 503, "down for a moment");
    service.runs(fake_uuid(1), {});
    const auto failed = poll();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "torvane: HTTP error 503: down for a moment");
    // A failed listing is not cached, so this poll sends a second request although the clock has
    // not moved.
    EXPECT_FALSE(poll().has_value());
    EXPECT_EQ(service.count("/api/agent/agents"), 2) << "tried every cycle";

    agents_active({1h});
    ASSERT_TRUE(poll().has_value());
    clocks.advance(299s);
    ASSERT_TRUE(poll().has_value());
    // Two requests failed and the third succeeded; the poll at 299 s was served from state and
    // added none.
    EXPECT_EQ(service.count("/api/agent/agents"), 3);
    clocks.advance(1s);
    ASSERT_TRUE(poll().has_value());
    EXPECT_EQ(service.count("/api/agent/agents"), 4) << "after 300 s";
}

TEST_F(TorvanePollTest, FailedRunListingsDecideOnlyWhenNothingIsKept) {
    // Agent 1 is the most recent and so the first chosen, which decides whose failure is told when
    // several fail.
    agents_active({1h, 2h, 3h});
    for (int n = 1; n <= 2; ++n) service.reply(FakeTorvane::runs_path(fake_uuid(n)), 500, "broken " + std::to_string(n));
    // The third lists a run that ended long ago: nothing is kept, so the failures decide.
    service.runs(fake_uuid(3), {{.id = fake_uuid(1, 'b'), .status = "COMPLETED", .completed_at = clocks.ms_ago(2h)}});
    const auto first = poll();
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error(), "torvane: HTTP error 500: broken 1") << "the first chosen agent's failure";

    // A kept run hides the failures.
    service.runs(fake_uuid(3), {{.id = fake_uuid(2, 'b'), .status = "RUNNING"}});
    const auto second = poll();
    ASSERT_TRUE(second.has_value());
    // The running run also pins agent 3, and the next poll depends on that.
    ASSERT_EQ(second->size(), 1u);

    // With an agent pinned, one failing cycle gives an empty list, the next the sentence.
    service.reply(FakeTorvane::runs_path(fake_uuid(3)), 500, "broken 3");
    const auto third = poll();
    ASSERT_TRUE(third.has_value());
    EXPECT_TRUE(third->empty());
    // The failing poll has cleared the pin, so the grace lasts for one cycle and the next poll
    // starts without it.
    EXPECT_TRUE(state.active_agents.empty());
    const auto fourth = poll();
    ASSERT_FALSE(fourth.has_value());
    // With the pin gone, agent 1 is first by activity again, so its failure is told and not that
    // of agent 3.
    EXPECT_EQ(fourth.error(), "torvane: HTTP error 500: broken 1");
}

TEST_F(TorvanePollTest, NoAgentWorthAskingAsksForNoRuns) {
    // Outside the one-day window and not pinned, so the one listed agent is left out.
    agents_active({30h});
    state.active_agents.insert(*base::parse_uuid(fake_uuid(7)));  // pinned but no longer listed
    const auto polled = poll();
    // Having nobody to ask is a success with no runs, not an error sentence.
    ASSERT_TRUE(polled.has_value());
    EXPECT_TRUE(polled->empty());
    EXPECT_TRUE(state.active_agents.empty());
    EXPECT_EQ(service.total(), 1) << "only the agent list";
}

} // namespace
} // namespace tallowin::agents::torvane
