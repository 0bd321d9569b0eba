// The listed runs as activity against a loopback agent service: starts and
// ends, machine labels fetched now and then, and the steps of running runs.

#include "agents/tests/steps_text.hpp"
#include "agents/torvane/activity.hpp"
#include "agents/torvane/tests/torvane_fake.hpp"

#include "base/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tallowin::agents::torvane {
namespace {

using activity::ActivityEvent;
using namespace std::chrono_literals;
using test_support::FakeTorvane;
using test_support::VirtualClocks;
using test_support::fake_uuid;

// A fresh fixture is built for each test, so the clock, the service and the watch state start
// over, while calls to convert within one test share the state and see the labels cached by the
// call before.
class TorvaneRunActivityTest : public ::testing::Test {
protected:
    // Run ids take 'b' as fake_uuid's second argument, which keeps run 1 apart from agent 1. Start
    // and end times stay unset, so a test fills in those it needs.
    TorvaneRun listed(int agent, int run, RunStatus status) const {
        TorvaneRun r;
        r.agent_name = "agent " + std::to_string(agent);
        r.agent_id = *base::parse_uuid(fake_uuid(agent));
        r.run_id = *base::parse_uuid(fake_uuid(run, 'b'));
        r.session_id = "s-" + std::to_string(run);
        r.status = status;
        return r;
    }
    // Floored because Utc may be finer than the milliseconds a run's times are given in. Two times
    // taken from the same now keep their exact distance: 90 s and 30 s ago are still 60 s apart.
    static std::chrono::sys_time<std::chrono::milliseconds> ms_time(Utc t) {
        return std::chrono::floor<std::chrono::milliseconds>(t);
    }
    // Both clocks are read at the moment of the call, so advancing them between two calls is what
    // makes a cached label due or old.
    std::vector<ActivityEvent> convert(const std::vector<TorvaneRun>& runs) {
        return runs_to_activity(state, client, runs, clocks.utc(), clocks.setup());
    }
    // Throws when i is past the end or when the event is not a New, so an unexpected event fails
    // the test instead of being misread.
    static const ActivityEvent::New& new_at(const std::vector<ActivityEvent>& events, std::size_t i) {
        return std::get<ActivityEvent::New>(events.at(i).value);
    }

    VirtualClocks clocks;
    FakeTorvane service;
    // Has to stay below service: members are initialized in the order declared and destroyed in
    // reverse, so the client is gone before the service it came from.
    torvane_sdk::TorvaneClient client = service.client();
    TorvaneWatchState state;
};

TEST_F(TorvaneRunActivityTest, RunsStartAndEnd) {
    const Utc now = clocks.utc();
    TorvaneRun pending = listed(1, 1, RunStatus::Pending);
    pending.started_at = ms_time(now - 5s);
    // Without a start time a pending run gives no event, so the five runs make 1 + 0 + 2 + 2 + 2 =
    // 7 events.
    TorvaneRun unstarted = listed(1, 2, RunStatus::Pending);
    TorvaneRun failed = listed(1, 3, RunStatus::Failed);
    failed.started_at = ms_time(now - 90s);
    failed.completed_at = ms_time(now - 30s);
    failed.message = "fix the login";
    failed.turn_count = 12;
    TorvaneRun completed = listed(2, 4, RunStatus::Completed);
    completed.started_at = ms_time(now - 60s);
    completed.error_message = "a warning\nwith detail";
    completed.tokens = 900;
    TorvaneRun cancelled = listed(2, 5, RunStatus::Cancelled);
    // No end time is set either, so the end counts as now, 10 s before this start. Such a run gets
    // no duration rather than a negative one.
    cancelled.started_at = ms_time(now + 10s);  // the service's clock runs ahead
    // An empty label in MACHINE mode still gives a machine, under the general name checked below.
    service.runtime(fake_uuid(1), R"({"mode":"MACHINE","machine":{"serviceId":"m","label":""}})");
    service.runtime(fake_uuid(2), R"({"mode":"REMOTE","machine":{"serviceId":"m","label":"ignored"}})");

    const auto events = convert({pending, unstarted, failed, completed, cancelled});
    std::vector<std::string> lines;
    for (const auto& e : events) {
        const auto& n = std::get<ActivityEvent::New>(e.value);
        // Puts the last part of the key before the text, so a key ending in "/started" with the
        // text "started: a run" reads "started started: a run".
        lines.push_back(n.dedup_key.substr(n.dedup_key.rfind('/') + 1) + " " + n.text);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"started started: a run", "started started: fix the login",
                                               "ended failed: no reason given", "started started: a run",
                                               "ended finished", "started started: a run", "ended was canceled"}));
    EXPECT_EQ(new_at(events, 0).dedup_key, "torvane/" + fake_uuid(1, 'b') + "/started");
    EXPECT_EQ(new_at(events, 0).kind, activity::ActivityKind::Started);
    EXPECT_TRUE(new_at(events, 0).steps.empty());
    EXPECT_EQ(activity::testing::step_lines(new_at(events, 1).steps),
              (std::vector<std::string>{"asked: text fix the login"}));

    const auto& fail = new_at(events, 2);
    EXPECT_TRUE(fail.is_error);
    EXPECT_EQ(fail.kind, activity::ActivityKind::Failed);
    EXPECT_TRUE(fail.steps.empty()) << "no \"what went wrong\" without an error";
    EXPECT_EQ(fail.took, std::optional<activity::Duration>(60s));
    // Counts that were left unset are not listed: this run has turns but no tokens, the completed
    // one below tokens but no turns.
    EXPECT_EQ(fail.params, (std::vector<std::pair<std::string, std::string>>{{"turns", "12"}}));
    EXPECT_EQ(std::get<activity::TorvaneSource>(fail.source.value).machine, std::optional<std::string>("a machine"));

    const auto& done = new_at(events, 4);
    // The status decides this. The completed run carries an error message, which becomes a step
    // without turning the event into an error.
    EXPECT_FALSE(done.is_error);
    EXPECT_EQ(done.kind, activity::ActivityKind::Finished);
    EXPECT_EQ(done.at, std::chrono::time_point_cast<activity::Duration>(now)) << "no end time: now";
    EXPECT_EQ(activity::testing::step_lines(done.steps),
              (std::vector<std::string>{"what went wrong: text a warning\nwith detail"}));
    EXPECT_EQ(done.params, (std::vector<std::pair<std::string, std::string>>{{"tokens", "900"}}));
    EXPECT_EQ(std::get<activity::TorvaneSource>(done.source.value).machine, std::nullopt) << "REMOTE has no label";
    EXPECT_EQ(new_at(events, 6).kind, activity::ActivityKind::Stopped);
    EXPECT_EQ(new_at(events, 6).took, std::nullopt) << "ended before it started";

    // Handed in again: the same keys.
    const auto again = convert({pending, unstarted, failed, completed, cancelled});
    // Stops here on a mismatch, since the loop indexes both lists. The events do come a second
    // time; stable keys are what lets a receiver recognize them.
    ASSERT_EQ(again.size(), events.size());
    for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(new_at(again, i).dedup_key, new_at(events, i).dedup_key);
}

TEST_F(TorvaneRunActivityTest, MachineLabelsAreFetchedEveryFiveMinutesAndForgotten) {
    TorvaneRun a = listed(1, 1, RunStatus::Completed);
    TorvaneRun b = listed(2, 2, RunStatus::Completed);
    // Shares agent 2 with b, so two runs need the same label but must cause a single request.
    TorvaneRun b2 = listed(2, 3, RunStatus::Completed);
    service.runtime(fake_uuid(1), R"({"mode":"MACHINE","machine":{"serviceId":"m","label":"desk"}})");
    service.reply(FakeTorvane::runtime_path(fake_uuid(2)), 500, "no runtime");
    (void)convert({a, b, b2});
    EXPECT_EQ(service.count(FakeTorvane::runtime_path(fake_uuid(1))), 1);
    EXPECT_EQ(service.count(FakeTorvane::runtime_path(fake_uuid(2))), 1) << "each due agent once";
    ASSERT_EQ(state.runtime_cache.size(), 2u);
    EXPECT_EQ(state.runtime_cache.at(a.agent_id).label, std::optional<std::string>("desk"));
    // The failed fetch is cached as well, without a label. That entry is what holds back a retry
    // until the interval has passed.
    EXPECT_EQ(state.runtime_cache.at(b.agent_id).label, std::nullopt);

    clocks.advance(299s);
    (void)convert({a, b});
    EXPECT_EQ(service.total(), 2) << "nothing due before 300 s, a failure neither";
    // 299 s + 1 s = 300 s, the first moment at which a label is due again, so the bound itself
    // counts.
    clocks.advance(1s);
    (void)convert({b});
    EXPECT_EQ(service.count(FakeTorvane::runtime_path(fake_uuid(2))), 2);
    EXPECT_EQ(service.count(FakeTorvane::runtime_path(fake_uuid(1))), 1) << "only agents with a listed run";

    // Agent 1 was fetched 300 s ago: 1,199 s keeps it, 1,200 s drops it.
    clocks.advance(899s);
    (void)convert({b});
    EXPECT_TRUE(state.runtime_cache.contains(a.agent_id));
    clocks.advance(1s);
    (void)convert({b});
    EXPECT_FALSE(state.runtime_cache.contains(a.agent_id));
    // Agent 2 was listed in these calls and fetched anew along the way, so its entry is younger
    // than agent 1's, which dates from the first call.
    EXPECT_TRUE(state.runtime_cache.contains(b.agent_id));
}

TEST_F(TorvaneRunActivityTest, StepsComeFromTheFirstFourRunningRuns) {
    std::vector<TorvaneRun> runs;
    // Six agents with one running run each, and the same approval id "x" throughout, so the run id
    // in the key is what tells the approvals apart.
    for (int n = 1; n <= 6; ++n) {
        runs.push_back(listed(n, n, RunStatus::Running));
        service.runtime(fake_uuid(n), R"({"mode":"EMBEDDED"})");
        service.active(fake_uuid(n), fake_uuid(n, 'b'),
                       R"([{"type":"tool_approval_required","toolName":"deploy","metadata":{"approvalId":"x"}}])");
    }
    // The other runs have no start time, which is why the expected keys hold a single "/started".
    runs[0].started_at = std::chrono::floor<std::chrono::milliseconds>(clocks.utc() - 1min);
    service.active(fake_uuid(2), fake_uuid(9, 'b'), "[]");  // another run is active now
    service.reply(FakeTorvane::active_path(fake_uuid(3)), 500, "oops");
    const auto events = convert(runs);
    int asked = 0;
    for (int n = 1; n <= 6; ++n) asked += service.count(FakeTorvane::active_path(fake_uuid(n)));
    // The failed fetch for agent 3 and the other run found at agent 2 use up their places; runs 5
    // and 6 do not move up to replace them.
    EXPECT_EQ(asked, 4);
    EXPECT_EQ(service.count(FakeTorvane::active_path(fake_uuid(5))), 0);
    const auto sent = service.requests();
    EXPECT_NE(std::ranges::find_if(sent, [](const auto& r) { return r.target.ends_with("/chat/run/active?sessionId=s-1"); }),
              sent.end());
    std::vector<std::string> keys;
    for (const auto& e : events) keys.push_back(std::get<ActivityEvent::New>(e.value).dedup_key);
    EXPECT_EQ(keys, (std::vector<std::string>{"torvane/" + fake_uuid(1, 'b') + "/started",
                                              "torvane/" + fake_uuid(1, 'b') + "/approval/x",
                                              "torvane/" + fake_uuid(4, 'b') + "/approval/x"}))
        << "starts first, then the steps; a failed fetch or another run gives none";
}

} // namespace
} // namespace tallowin::agents::torvane
