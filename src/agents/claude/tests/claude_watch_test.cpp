/*
 * Checks how a change between two session lists becomes notices and activity, and how the watch
 * loop repeats that. The first tests give hand-made lists to notices_between and
 * session_change_events, and one checks the wait chosen from the switches. The loop tests then run
 * ClaudeWatchLoop pass by pass on a real folder and child processes, with the clock, switches,
 * waiting and repainting supplied by a rig. Results land in a shared AgentsWatch, which is read
 * under its mutex. The order of passes matters, since each is judged against the list before it
 * and the first only sets the baseline.
 */
#include "agents/agents_watch.hpp"
#include "agents/claude/tests/claude_folder.hpp"
#include "agents/claude/watcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

namespace tallowin::claude {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using agents::AgentNotice;
using testing::ClaudeFolder;
using testing::SleepChild;

// Adds one more helper than `active`, and that last one is inactive: active = 2 gives h0 and h1
// active and h2 not. A count that took in every helper would therefore come out one too high.
ClaudeSession listed_session(std::string id, SessionStatus status, std::uint32_t commits = 0, int active = 0) {
    ClaudeSession s;
    s.session_id = id;
    s.name = "name of " + id;
    s.status = std::move(status);
    s.commits = commits;
    for (int i = 0; i < active + 1; ++i)
        s.helpers.push_back(SessionHelper{.id = "h" + std::to_string(i), .label = {}, .agent_type = {},
                                          .modified_at = {}, .active = i < active});
    return s;
}

// The notice expected for a listed_session of the same id, whose name it repeats. As the cases
// show, kind 0 is appeared, 1 finished its turn, 2 works again, 3 ended, 4 committed and 5 several
// helpers started.
AgentNotice said(std::uint8_t kind, const std::string& id, std::uint64_t count = 0) {
    return AgentNotice{.kind = kind, .session_id = id, .name = "name of " + id, .count = count};
}

TEST(ClaudeNotices, WhatChangedBetweenTwoLists) {
    struct Case {
        const char* what;
        std::vector<ClaudeSession> before, after;
        std::vector<AgentNotice> expected;
    };
    // Helpers are reported only on going from none active to at least two: 0 to 2 gives a notice
    // with count 2, while 0 to 1 and 1 to 3 give nothing. A commit notice leaves the count at 0.
    // Leaving Busy for a state other than Idle is not a finished turn.
    const Case cases[] = {
        {"appeared", {}, {listed_session("a", Busy{})}, {said(0, "a")}},
        {"finished its turn", {listed_session("a", Busy{})}, {listed_session("a", Idle{})}, {said(1, "a")}},
        {"works again", {listed_session("a", Idle{})}, {listed_session("a", Busy{})}, {said(2, "a")}},
        {"busy to another state", {listed_session("a", Busy{})}, {listed_session("a", OtherStatus{"unknown"})}, {}},
        {"ended", {listed_session("a", Idle{}), listed_session("b", Idle{})}, {listed_session("b", Idle{})},
         {said(3, "a")}},
        {"committed and finished in one pass", {listed_session("a", Busy{}, 2)}, {listed_session("a", Idle{}, 3)},
         {said(1, "a"), said(4, "a")}},
        {"one active helper became three", {listed_session("a", Busy{}, 0, 1)}, {listed_session("a", Busy{}, 0, 3)},
         {}},
        {"none became two", {listed_session("a", Busy{}, 0, 0)}, {listed_session("a", Busy{}, 0, 2)},
         {said(5, "a", 2)}},
        {"none became one", {listed_session("a", Busy{}, 0, 0)}, {listed_session("a", Busy{}, 0, 1)}, {}},
        {"new ones first, ended last", {listed_session("old", Idle{})}, {listed_session("new", Idle{})},
         {said(0, "new"), said(3, "old")}},
    };
    // Vectors compare element by element, so the order of the notices is checked too: a finished
    // turn before its commit, a new session before an ended one.
    for (const auto& c : cases) EXPECT_EQ(notices_between(c.before, c.after), c.expected) << c.what;
}

TEST(ClaudeNotices, ActivityOfFinishedTurnsAndEndedSessions) {
    const activity::Time now = activity::Time(std::chrono::seconds(1'700'000'100));
    auto asking = listed_session("a", Idle{});
    asking.asking = true;
    // The odd 123 ms show that the key keeps full milliseconds and that the event takes its time
    // from the status change, not from the pass.
    asking.status_updated_at = Time(std::chrono::milliseconds(1'700'000'000'123));
    auto plain = listed_session("b", Idle{});
    std::vector<activity::ActivityEvent> out;
    // Session c is absent from the second list and so has ended. Events of sessions still listed
    // come first, in the order of the new list.
    session_change_events({listed_session("a", Busy{}), listed_session("b", Busy{}), listed_session("c", Idle{})},
                          {asking, plain}, now, out);
    ASSERT_EQ(out.size(), 3u);
    const auto& first = std::get<activity::ActivityEvent::New>(out[0].value);
    EXPECT_EQ(first.text, "is waiting for your answer");
    // Built from the session and the time of its status change, so the same finished turn gives
    // the same key whenever it is seen.
    EXPECT_EQ(first.dedup_key, "cc/a/idle/1700000000123");
    EXPECT_EQ(first.at, activity::Time(*asking.status_updated_at));
    EXPECT_EQ(first.kind, activity::ActivityKind::Waiting);
    const auto& second = std::get<activity::ActivityEvent::New>(out[1].value);
    EXPECT_EQ(second.text, "finished its turn — waiting on you");
    // Session b has no status time, so the pass time stands in: 1,700,000,100 s written as
    // milliseconds.
    EXPECT_EQ(second.dedup_key, "cc/b/idle/1700000100000") << "no status time: now";
    const auto& third = std::get<activity::ActivityEvent::New>(out[2].value);
    EXPECT_EQ(third.text, "the session ended");
    // Carries no time, since the session id alone tells one ending from another.
    EXPECT_EQ(third.dedup_key, "cc/c/ended");
    EXPECT_EQ(third.kind, activity::ActivityKind::Note);
    EXPECT_EQ(std::get<activity::ClaudeSource>(third.source.value).label, "name of c");
}

TEST(ClaudeWatchLoop, WaitsAsTheSwitchesSay) {
    struct Case {
        WatchSwitches on;
        std::chrono::milliseconds expected;
    };
    // Left at the defaults, so the waits expected below are the default periods themselves.
    const WatchPeriods periods;
    // A panel on show in a focused window asks for the 2 s period and floating faces alone for 6
    // s. Without focus the panels no longer count: sharing with the fleet keeps the wait at 6 s,
    // and otherwise it is 15 s even with both panels and the faces on.
    const Case cases[] = {
        {{.agents_panel = true, .activity_panel = false, .face_floats = false, .fleet_share = false,
          .window_focused = true}, 2s},
        {{.agents_panel = false, .activity_panel = true, .face_floats = false, .fleet_share = false,
          .window_focused = true}, 2s},
        {{.agents_panel = false, .activity_panel = false, .face_floats = true, .fleet_share = false,
          .window_focused = true}, 6s},
        {{.agents_panel = true, .activity_panel = false, .face_floats = false, .fleet_share = true,
          .window_focused = false}, 6s},
        {{.agents_panel = true, .activity_panel = true, .face_floats = true, .fleet_share = false,
          .window_focused = false}, 15s},
    };
    for (const auto& c : cases) EXPECT_EQ(pass_period(c.on, periods), c.expected);
}

// The loop with the test's own switches, clock and wake channel.
struct WatchRig {
    ClaudeFolder claude;
    std::shared_ptr<agents::AgentsWatch> watch = std::make_shared<agents::AgentsWatch>();
    std::shared_ptr<std::atomic<std::uint64_t>> newest = std::make_shared<std::atomic<std::uint64_t>>(0);
    WatchSwitches on{.agents_panel = true, .activity_panel = true, .face_floats = false, .fleet_share = false,
                     .window_focused = true};
    // What the loop's wait does. A test may replace it after the loop is built, since the loop
    // reaches it through the rig at each call.
    std::function<Waited(std::optional<std::chrono::milliseconds>)> waiting = [](auto) { return Waited::Woken; };
    activity::Time clock = std::chrono::time_point_cast<activity::Duration>(std::chrono::system_clock::now());
    int repaints = 0;
    int sent_to_fleet = 0;

    // The callbacks hold a pointer to this rig and read its members when called, so changing `on`,
    // `clock` or `waiting` affects a loop already made. The rig must stay where it is and outlive
    // the loop.
    ClaudeWatchLoop loop(std::optional<fs::path> dir) {
        return ClaudeWatchLoop(ClaudeWatchSetup{
            .watch = watch,
            .newest_seq = newest,
            .switches = [this] { return on; },
            .wait = [this](std::optional<std::chrono::milliseconds> limit) { return waiting(limit); },
            .repaint = [this] { ++repaints; },
            .to_fleet = [this](std::vector<ClaudeSession>) { ++sent_to_fleet; },
            .claude_dir = std::move(dir),
            .processes = system_processes(),
            .now = [this] { return clock; },
            .periods = {},
        });
    }
    // Empties the queue under the lock, so the next call returns only what later passes added.
    std::vector<AgentNotice> take_notices() {
        std::lock_guard lock(watch->mutex);
        std::vector<AgentNotice> out(watch->notices.begin(), watch->notices.end());
        watch->notices.clear();
        return out;
    }
    // Copies the texts while the lock is held and, unlike take_notices, leaves the entries in
    // place, so a later call still sees the earlier ones.
    std::vector<std::string> entry_texts() {
        std::lock_guard lock(watch->mutex);
        std::vector<std::string> texts;
        for (const auto& e : watch->activity.entries()) texts.push_back(e->text);
        return texts;
    }
};

TEST(ClaudeWatchLoop, RestsWhileNothingNeedsSessions) {
    WatchRig rig;
    SleepChild child;
    rig.claude.status(child.pid(), "s1", "busy");
    auto loop = rig.loop(rig.claude.path());
    loop.pass();
    rig.on = {.agents_panel = false, .activity_panel = false, .face_floats = false, .fleet_share = false,
              .window_focused = true};
    // Ends the session just before the rest. If resting ran a pass, the list would be empty
    // afterwards instead of still holding one session.
    child.end();
    int rests = 0;
    rig.waiting = [&](std::optional<std::chrono::milliseconds> limit) {
        EXPECT_FALSE(limit) << "the idle wait has no end but a wake";
        // The first wake changes nothing and must lead to another rest; the second finds a switch
        // on and ends the resting.
        if (++rests == 2) rig.on.fleet_share = true; // turned on, with its wake
        return Waited::Woken;
    };
    ASSERT_TRUE(loop.rest_while_unneeded());
    EXPECT_EQ(rests, 2) << "a wake with every switch still off rests again";
    {
        // The inner block gives the mutex back before the next pass, which has to publish into the
        // same object.
        std::lock_guard lock(rig.watch->mutex);
        EXPECT_EQ(rig.watch->claude_sessions.size(), 1u) << "the list keeps its value while resting";
    }
    loop.pass();
    std::lock_guard lock(rig.watch->mutex);
    EXPECT_TRUE(rig.watch->claude_sessions.empty());

    rig.on.fleet_share = false;
    // With all switches off again, a closed wake channel is the other way out of the rest, and
    // false tells the caller so.
    rig.waiting = [](auto) { return Waited::Closed; };
    EXPECT_FALSE(loop.rest_while_unneeded());
}

TEST(ClaudeWatchLoop, PublishesWhatChangedWithNoticesAndActivity) {
    WatchRig rig;
    SleepChild child;
    rig.claude.status(child.pid(), "s1", "busy", R"(,"cwd":"/w","name":"fixing")");
    auto loop = rig.loop(rig.claude.path());

    loop.pass();
    EXPECT_TRUE(rig.take_notices().empty()) << "sessions running at start are no news";
    EXPECT_EQ(rig.repaints, 1);
    EXPECT_EQ(rig.sent_to_fleet, 1);
    // Takes the mutex itself, so it must not be called while the test already holds it.
    const auto generation = [&] {
        std::lock_guard lock(rig.watch->mutex);
        return rig.watch->generation;
    };
    EXPECT_EQ(generation(), 1u);

    rig.clock += 2s;
    loop.pass();
    EXPECT_EQ(generation(), 1u) << "an unchanged list is not published";
    EXPECT_EQ(rig.repaints, 1);
    EXPECT_EQ(rig.sent_to_fleet, 1);

    // A question to the person, then the turn ends.
    rig.claude.append("projects/-w/s1.jsonl",
                      "{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"tool_use\",\"name\":"
                      "\"AskUserQuestion\",\"id\":\"q1\",\"input\":{}}]}}\n");
    // Rewrites the same status file as idle. The question appended above has no answer in the
    // transcript, which is why this pass says "is waiting for your answer" rather than that the
    // turn is finished.
    rig.claude.status(child.pid(), "s1", "idle", R"(,"cwd":"/w","name":"fixing","statusUpdatedAt":1700000000000)");
    rig.clock += 2s;
    loop.pass();
    EXPECT_EQ(rig.take_notices(), (std::vector<AgentNotice>{{.kind = 1, .session_id = "s1", .name = "fixing",
                                                             .count = 0}}));
    auto texts = rig.entry_texts();
    // Searched for instead of comparing the whole list, as the stream may hold other entries from
    // the transcript.
    EXPECT_NE(std::ranges::find(texts, "is waiting for your answer"), texts.end());
    EXPECT_EQ(rig.repaints, 2);
    EXPECT_EQ(rig.sent_to_fleet, 2);

    child.end();
    rig.clock += 2s;
    loop.pass();
    // The session is gone from the new list, so the name in the notice can only come from the one
    // before.
    EXPECT_EQ(rig.take_notices(), (std::vector<AgentNotice>{{.kind = 3, .session_id = "s1", .name = "fixing",
                                                             .count = 0}}));
    texts = rig.entry_texts();
    EXPECT_NE(std::ranges::find(texts, "the session ended"), texts.end());
}

TEST(ClaudeWatchLoop, NoActivityWhileTheStreamIsHidden) {
    WatchRig rig;
    rig.on.activity_panel = false;
    SleepChild child;
    rig.claude.status(child.pid(), "s1", "busy", R"(,"cwd":"/w")");
    rig.claude.append("projects/-w/s1.jsonl", testing::prompt_line("words"));
    auto loop = rig.loop(rig.claude.path());
    loop.pass();
    child.end();
    loop.pass();
    // The one notice is that of the ending; the first pass gave none. Hiding the stream silences
    // the activity, for the prompt as well as for the ending, but not the notices.
    EXPECT_EQ(rig.take_notices().size(), 1u);
    EXPECT_TRUE(rig.entry_texts().empty());
}

TEST(ClaudeWatchLoop, SaysWhyTheListIsEmpty) {
    WatchRig rig;
    const auto message = [&] {
        std::lock_guard lock(rig.watch->mutex);
        return rig.watch->claude_message;
    };
    auto without = rig.loop(std::nullopt);
    without.pass();
    EXPECT_EQ(message(), std::string(kNoClaudeFolder));

    const fs::path later = rig.claude.path() / "not-yet";
    // A path is given here but nothing exists at it, which has a message of its own, apart from
    // having no path at all.
    auto missing = rig.loop(later);
    missing.pass();
    EXPECT_EQ(message(), std::string(kClaudeNeverRan));
    const int repaints = rig.repaints;
    fs::create_directories(later);
    missing.pass();
    EXPECT_EQ(message(), std::nullopt) << "gone the pass after the folder appears";
    // The session list is empty before and after, so the change of message alone is enough for a
    // repaint. The count is taken relative to the earlier value because both loops add to the same
    // rig.
    EXPECT_EQ(rig.repaints, repaints + 1);
}

TEST(ClaudeWatchLoop, WakeWaitOnAChannel) {
    auto channel = base::make_channel<int>(4);
    const WakeWait wait = wait_on(channel);
    // Nothing is queued yet, so the wait runs out after its 1 ms.
    EXPECT_EQ(wait(1ms), Waited::TimedOut);
    (void)channel->try_send(1);
    (void)channel->try_send(2);
    // One wait takes both queued values, so a burst of wakes leads to one pass instead of one for
    // each.
    EXPECT_EQ(wait(1ms), Waited::Woken);
    EXPECT_EQ(channel->size(), 0u) << "further wakes already queued are taken too";
    channel->close();
    // There is no time limit here; the wait returns only because the channel is closed and empty.
    // On an open one it would block the test.
    EXPECT_EQ(wait(std::nullopt), Waited::Closed);
}

} // namespace
} // namespace tallowin::claude
