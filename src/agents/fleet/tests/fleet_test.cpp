// The fleet: this computer's lasting id, what its reports carry, how the other
// computers' reports become the view, and the worker against a loopback bridge.

#include "agents/fleet/fleet_map.hpp"
#include "agents/fleet/identity.hpp"
#include "agents/fleet/watch_task.hpp"
#include "agents/fleet/wire.hpp"
#include "agents/fleet/worker.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "daemon/tests/support.hpp"
#include "sh/halvane/rig/v1/agent_bridge.pb.h"
#include "testing/grpc_server.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tallowin::fleet {
namespace {

namespace fleet_pb = sh::halvane::rig::v1;
namespace bridge = hub::bridge;
using testing_support::GrpcReply;
using testing_support::GrpcServer;

using FleetLogLines = daemon::test_support::LogCapture;

// Parsing accepts upper case too, so the letters are looked at separately, and the length rules
// out blanks around the id.
bool fleet_is_lower_uuid(const std::string& id) {
    return id.size() == 36 && base::parse_uuid(id) && id.find_first_of("ABCDEF") == std::string::npos;
}

// Takes `instance_id` through a good file, damaged files, a folder that does not exist yet and no
// folder at all, checking both the id returned and what the file holds afterwards.
TEST(FleetIdentity, TheInstanceIdLastsAndADamagedFileIsReplaced) {
    FleetLogLines log;
    testing_support::TempDir dir("fleet-id");
    const auto file = dir / "instance-id";

    // The blanks and capitals are there on purpose: the id must come back trimmed and in lower
    // case while the file keeps its bytes.
    dir.write("instance-id", "  ABCDEF01-2345-4678-9ABC-DEF012345678\n");
    EXPECT_EQ(instance_id(dir.path()), "abcdef01-2345-4678-9abc-def012345678");
    EXPECT_EQ(*base::read_file(file), "  ABCDEF01-2345-4678-9ABC-DEF012345678\n"); // not rewritten

    // The second call in each round reads what the first one wrote, which shows the new id was
    // really kept and not just returned.
    for (const std::string damaged : {"", "not an id\n"}) {
        dir.write("instance-id", damaged);
        const auto minted = instance_id(dir.path());
        EXPECT_TRUE(fleet_is_lower_uuid(minted)) << minted;
        // The version digit opens the third group: eight digits, a hyphen, four digits and a
        // hyphen put it at index 14.
        EXPECT_EQ(minted[14], '4'); // version 4
        EXPECT_EQ(*base::read_file(file), minted + "\n");
        EXPECT_EQ(instance_id(dir.path()), minted); // kept for the next start
    }
    // This line is logged only when the file could be read as text but held no UUID, so it has to
    // come from the damaged files above and not from the fresh folder below.
    EXPECT_TRUE(log.has("fleet :: " + file.string() + " is not an instance id; minting a new one"));

    // Missing file: minted and kept, in a folder made for it.
    const auto fresh = instance_id(dir / "new" / "data");
    EXPECT_EQ(*base::read_file(dir / "new" / "data" / "instance-id"), fresh + "\n");
    // No data folder: a new id every start.
    EXPECT_NE(instance_id(std::nullopt), instance_id(std::nullopt));
}

// Goes through `computer_name_from` so that the environment and the host can be given as values,
// without changing the process's real ones.
TEST(FleetIdentity, TheComputerNameIsTrimmedOrThisMachine) {
    struct Case {
        const char* env;
        std::optional<std::string> host;
        std::string name;
    };
    // The rows with "host" in them show that a variable which is set but blank or not UTF-8 does
    // not fall back to the host name. Only a null variable lets the host be looked at.
    for (const auto& c : std::vector<Case>{{"  Desk  ", "host", "Desk"},
                                           {"   ", "host", "this machine"},
                                           {nullptr, " lab-box\n", "lab-box"},
                                           {nullptr, std::nullopt, "this machine"},
                                           {"\xff\xfe", "host", "this machine"}})
        EXPECT_EQ(computer_name_from(c.env, c.host), c.name) << (c.env ? c.env : "(none)");
}

// `hard` matters to the retry: a soft failure is tried again after the short growing pause, while
// a hard one waits much longer, as the worker tests further down rely on.
TEST(FleetIdentity, BridgeFailuresBecomeOneSentence) {
    struct Case {
        int code;
        std::string message;
        std::string sentence;
        bool hard;
    };
    // Code 3 quotes the bridge's message as it came, blanks included, while code 14 treats a
    // message of blanks as none and says "unreachable". Codes 7 and 16 share one sentence whatever
    // the message was.
    for (const auto& c : std::vector<Case>{
             {3, " bad seq ", "the agent bridge refused a report:  bad seq ", true},
             {7, "", "the hub refused this computer's sign-in — sign in again in settings → account", true},
             {16, "x", "the hub refused this computer's sign-in — sign in again in settings → account", true},
             {8, "", "the agent bridge is busy; trying again shortly", false},
             {12, "", "this hub has no agent bridge yet", true},
             {14, "  ", "can't reach the agent bridge (unreachable)", false},
             {4, "the agent bridge went quiet", "can't reach the agent bridge (the agent bridge went quiet)", false},
         }) {
        const auto text = bridge_error_text(c.code, c.message);
        EXPECT_EQ(text.sentence, c.sentence) << c.code;
        EXPECT_EQ(text.hard, c.hard) << c.code;
    }
}

// The pause is the unit doubled once for each failure after the first, so failure 6 waits 32 s.
// Failure 7 would wait 64 s and is held at 60 s. Counts come back in milliseconds.
TEST(FleetIdentity, PausesDoubleUpToAMinute) {
    std::vector<std::int64_t> pauses;
    for (std::uint32_t failures = 1; failures <= 8; ++failures)
        pauses.push_back(backoff_pause(std::chrono::seconds(1), failures).count());
    EXPECT_EQ(pauses, (std::vector<std::int64_t>{1'000, 2'000, 4'000, 8'000, 16'000, 32'000, 60'000, 60'000}));
}

// A session with its text fields filled, so that a brief report can be seen to drop them. Its
// folder lies under the home folder so the shortened "~/code/api" can be checked whoever runs the
// test. The worker tests send this same session.
claude::ClaudeSession fleet_local_session() {
    claude::ClaudeSession s;
    s.session_id = "s1";
    s.name = "api";
    s.cwd = std::string(std::getenv("HOME") ? std::getenv("HOME") : "/root") + "/code/api";
    s.title = "Fix login";
    s.last_prompt = "make it work";
    // The action has no time, which a report must write as 0.
    s.action = claude::SessionAction{.tool = "Bash", .summary = "cargo test", .at = std::nullopt};
    s.narration = "thinking";
    s.last_text = "done";
    s.model = "opus";
    s.status = claude::Idle{};
    s.asking = true;
    s.commits = 2;
    s.helpers.push_back({.id = "h", .label = "reviewer", .agent_type = "review", .modified_at = {}, .active = true});
    return s;
}

// Turns one session into wire form twice, full and brief, so a difference between the two can only
// come from the flag. A goodbye built from the same session follows.
TEST(FleetReport, ABriefReportKeepsStatusAndDropsWhatWasWritten) {
    const auto s = fleet_local_session();
    const auto full = session_to_wire(s, false);
    EXPECT_EQ(full.cwd, "~/code/api");
    EXPECT_EQ(full.status, "idle");
    EXPECT_EQ(full.last_prompt, "make it work");
    EXPECT_EQ(full.action->summary, "cargo test");
    EXPECT_EQ(full.action->at_ms, 0);
    EXPECT_EQ(full.helpers.at(0).description, "reviewer");

    const auto brief = session_to_wire(s, true);
    // What a person or an agent wrote must be gone, down to the helper's description. The checks
    // after this loop hold what must stay: name, folder, status, tool and helper type.
    for (const auto* text : {&brief.title, &brief.last_prompt, &brief.narration, &brief.last_text,
                             &brief.action->summary, &brief.helpers.at(0).description})
        EXPECT_EQ(*text, "");
    EXPECT_EQ(brief.name, "api");
    EXPECT_EQ(brief.cwd, "~/code/api");
    EXPECT_EQ(brief.status, "idle");
    EXPECT_TRUE(brief.asking);
    EXPECT_EQ(brief.action->tool, "Bash");
    EXPECT_EQ(brief.helpers.at(0).agent_type, "review");
    EXPECT_TRUE(brief.helpers.at(0).active);

    const FleetIdentity me{.instance_id = "me", .name = "desk", .started_at_ms = 7};
    // A goodbye drops the sessions even though one is passed in, and a heartbeat of 0 goes out as
    // 1.
    const auto goodbye = build_report(me, {s}, {.seq = 3, .brief = true, .leaving = true, .now_ms = 9, .heartbeat_s = 0});
    EXPECT_TRUE(goodbye.sessions.empty());
    EXPECT_EQ(goodbye.heartbeat_s, 1U);
    EXPECT_EQ(goodbye.detail, bridge::Detail::StatusOnly);
    // Neither value is passed to `build_report`, so these two checks tie the test to the platform
    // and the app version it is built for and change with them.
    EXPECT_EQ(goodbye.instance->platform, "linux");
    EXPECT_EQ(goodbye.instance->app_version, "0.15.0");
}

// Feeds `session_from_wire` awkward input: a control sequence in the name, a status that matches
// nothing known, helpers without words and a start time of zero.
TEST(FleetView, RemoteSessionsComeCleanWithNumberedHelpers) {
    bridge::AgentSession wire;
    wire.session_id = "rs";
    // The escape byte starts a terminal colour code, which must not reach the window through
    // another computer's session name. The bracket is no hex digit, so the C++ escape ends before
    // it.
    wire.name = "web\x1b[31m";
    wire.status = "";
    wire.helpers = {{.description = "a", .agent_type = "t", .active = true},
                    {.description = "", .agent_type = "", .active = false},
                    {.description = "", .agent_type = "explore", .active = false}};
    wire.started_at_ms = 0;
    wire.last_event_at_ms = 1'500;
    const auto s = session_from_wire(wire);
    EXPECT_EQ(s.kind, "remote");
    EXPECT_EQ(s.name.find('\x1b'), std::string::npos);
    ASSERT_EQ(s.helpers.size(), 3U);
    // The helpers on the wire are given no ids here, so each gets the session's id and its
    // position, counted from 0.
    EXPECT_EQ(s.helpers[0].id, "rs-0");
    EXPECT_EQ(s.helpers[1].id, "rs-1");
    // The label is the description if there is one, else the agent type, else the word "helper".
    // The three helpers above take one of these ways each.
    EXPECT_EQ(s.helpers[1].label, "helper");
    EXPECT_EQ(s.helpers[2].label, "explore");
    // A status that is not recognised is kept as it came and not turned into idle or busy.
    EXPECT_EQ(s.status, claude::SessionStatus(claude::OtherStatus{""}));
    // Zero on the wire means no time, so the field stays empty where it would otherwise show 1970.
    EXPECT_FALSE(s.started_at);
    EXPECT_EQ(s.last_event_at->time_since_epoch().count(), 1'500);
    EXPECT_FALSE(s.title);
}

// A report received at the fixed hub time 1,000,000, so later tests can set an exact age by
// choosing `now_ms`. The instance is filled by position: id, host, platform, app version, start.
bridge::AgentReport fleet_report(std::string id, std::int64_t started, std::uint64_t seq, std::string host = "box") {
    bridge::AgentReport r;
    r.instance = bridge::Instance{std::move(id), std::move(host), "linux", "0.15.0", started};
    r.seq = seq;
    r.heartbeat_s = 60;
    r.received_at_ms = 1'000'000;
    return r;
}

// Reports of one computer are ordered by the start of the run first and by `seq` only within a
// run.
TEST(FleetMap, ANewerRunWinsAndAnOlderReportIsDropped) {
    struct Case {
        const char* what;
        bridge::AgentReport next;
        bool kept;           // the computer is still known
        std::uint64_t seq;   // and the report it holds
    };
    // Takes the report by value, so only the copy is marked as leaving.
    auto leaving = [](bridge::AgentReport r) {
        r.leaving = true;
        return r;
    };
    // Each `next` meets a stored report with start 10 and seq 500. Start 11 wins with seq 1, and
    // start 9 loses even with seq 900. Goodbyes obey the same order: 501 removes the computer,
    // while 400 comes too late and changes nothing.
    const std::vector<Case> cases{
        {"same run, same seq", fleet_report("b", 10, 500), true, 500},
        {"a later run with seq 1", fleet_report("b", 11, 1), true, 1},
        {"an earlier run", fleet_report("b", 9, 900), true, 500},
        {"an older seq", fleet_report("b", 10, 499), true, 500},
        {"a newer goodbye", leaving(fleet_report("b", 10, 501)), false, 0},
        {"an older goodbye", leaving(fleet_report("b", 10, 400)), true, 500},
    };
    for (const auto& c : cases) {
        // A new map for each row, so one row's result can't carry over to the next.
        FleetMap map{.own_id = "me", .entries = {}, .clock_offset_ms = 0};
        map.apply_report(fleet_report("b", 10, 500));
        map.apply_report(c.next);
        ASSERT_EQ(map.entries.contains("b"), c.kept) << c.what;
        // A removed computer has no report to look at, so the 0 in that row is only a filler.
        if (c.kept) {
            EXPECT_EQ(map.entries.at("b").report.seq, c.seq) << c.what;
        }
    }
    FleetMap map{.own_id = "me", .entries = {}, .clock_offset_ms = 250};
    // The map's own id and an empty id are both ignored; otherwise this computer would be listed
    // among the others.
    map.apply_report(fleet_report("me", 10, 1));
    map.apply_report(fleet_report("", 10, 1));
    EXPECT_TRUE(map.entries.empty());
    map.apply_report(fleet_report("c", 10, 1));
    // The offset is how far the hub's clock runs ahead, so it is taken off to get local time:
    // 1,000,000 − 250 = 999,750.
    EXPECT_EQ(map.entries.at("c").local_ms, 1'000'000 - 250);
}

// A watch that has been replaced can still deliver events. They carry the old generation, and each
// kind is tried here to show that it leaves entries, status and clock offset alone.
TEST(FleetMap, AnEventOfAnEarlierWatchChangesNothing) {
    using Body = decltype(WatchEvent::body);
    // Wraps the content twice, first as a frame and then as an event body, so the rows can name
    // just the content.
    const auto frame = [](auto content) { return Body{bridge::WatchFrame{content}}; };
    struct Case {
        const char* what;
        std::uint64_t generation;
        Body body;
        std::vector<std::string> ids;
        WatchStatus status;
        std::int64_t offset;
    };
    // The current generation is 2 and the local time 1,000. A snapshot stamped 2,000 gives an
    // offset of 1,000, and a keepalive stamped 500 gives −500; a single report leaves the offset
    // alone. A snapshot replaces what was known, so "b" goes, while a report adds to it. A failure
    // changes the status but keeps the computers.
    const std::vector<Case> cases{
        {"an earlier snapshot", 1, frame(bridge::Snapshot{{fleet_report("c", 1, 1)}, 2'000}), {"b"},
         WatchConnecting{}, 0},
        {"an earlier report", 1, frame(fleet_report("c", 1, 1)), {"b"}, WatchConnecting{}, 0},
        {"an earlier failure", 1, Body{std::string("went quiet")}, {"b"}, WatchConnecting{}, 0},
        {"a snapshot", 2, frame(bridge::Snapshot{{fleet_report("c", 1, 1)}, 2'000}), {"c"}, WatchLive{}, 1'000},
        {"a report", 2, frame(fleet_report("c", 1, 1)), {"b", "c"}, WatchLive{}, 0},
        {"a keepalive", 2, frame(bridge::Keepalive{500}), {"b"}, WatchLive{}, -500},
        {"a failure", 2, Body{std::string("went quiet")}, {"b"}, WatchFailed{"went quiet"}, 0},
    };
    for (const auto& c : cases) {
        FleetMap map{.own_id = "me", .entries = {}, .clock_offset_ms = 0};
        // With "b" already there, a map that was wrongly cleared or replaced shows up in the ids.
        map.apply_report(fleet_report("b", 10, 500));
        WatchStatus status = WatchConnecting{};
        take_watch_event(map, status, 2, WatchEvent{c.generation, c.body}, 1'000);
        std::vector<std::string> ids;
        for (const auto& [id, entry] : map.entries)
            ids.push_back(id);
        EXPECT_EQ(ids, c.ids) << c.what;
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(map.clock_offset_ms, c.offset) << c.what;
    }
}

// Covers order, hiding, staleness and removal. `build_view` also drops computers that have been
// quiet too long from the map it is given, so calls on one map affect later ones.
TEST(FleetView, ComputersSortByNameTurnStaleAndArePruned) {
    FleetMap map{.own_id = "me", .entries = {}, .clock_offset_ms = 0};
    // The ids go in as 3, 2, 1, 4, and the expected order 1, 2, 4, 3 matches neither that nor the
    // order of the ids, so only sorting by label explains it. The computer without a host sorts
    // under the words shown for it.
    map.apply_report(fleet_report("3", 1, 1, "beta"));
    map.apply_report(fleet_report("2", 1, 1, "alpha"));
    map.apply_report(fleet_report("1", 1, 1, "Alpha"));
    map.apply_report(fleet_report("4", 1, 1, ""));
    const std::string name = "desk";
    auto view = build_view(map, {.name = name, .show = true, .share = Sharing{}, .watch = WatchLive{},
                                 .now_ms = 1'000'000});
    std::vector<std::string> labels;
    for (const auto& c : view.computers)
        labels.push_back(c.label + "/" + c.instance_id);
    EXPECT_EQ(labels, (std::vector<std::string>{"Alpha/1", "alpha/2", "another computer/4", "beta/3"}));

    // Hidden: neither shown nor pruned.
    view = build_view(map, {.name = name, .show = false, .share = {}, .watch = {}, .now_ms = 99'000'000});
    EXPECT_TRUE(view.computers.empty());
    EXPECT_EQ(map.entries.size(), 4U);

    FleetMap one{.own_id = "me", .entries = {}, .clock_offset_ms = 0};
    auto quiet = fleet_report("q", 1, 1);
    quiet.heartbeat_s = 0; // counted as 1: stale after 32 s
    one.apply_report(quiet);
    // The answer is a wait, not a moment: the report arrived at 1,000,000, and 32,001 ms later is
    // the first millisecond at which it counts as stale.
    EXPECT_EQ(next_view_change(one, 1'000'000), 32'001);
    struct Step {
        std::int64_t age;
        bool present;
        bool stale;
    };
    // Both limits still belong to the earlier state: at 32,000 ms the computer is fresh, and at
    // 900,000 ms it is still listed. The ages must rise, since the last step removes the entry
    // from the shared map.
    for (const auto& s : std::vector<Step>{{32'000, true, false}, {32'001, true, true}, {900'000, true, true},
                                           {900'001, false, false}}) {
        view = build_view(one, {.name = name, .show = true, .share = {}, .watch = {}, .now_ms = 1'000'000 + s.age});
        ASSERT_EQ(view.computers.size(), s.present ? 1U : 0U) << s.age;
        if (s.present) {
            EXPECT_EQ(view.computers[0].stale, s.stale) << s.age;
        }
    }
    // Past the last limit nothing about this computer can change by waiting, so there is no next
    // moment to wake for.
    EXPECT_FALSE(next_view_change(one, 2'000'000));
}

// A notice needs the same computer and the same session in both views. What is new in the later
// view may have happened long ago, so it makes none.
TEST(FleetView, OnlyKnownSessionsMakeTurnAndCommitNotices) {
    auto computer = [](std::string id, std::vector<claude::ClaudeSession> sessions) {
        FleetComputer c;
        c.instance_id = id;
        c.label = "lab";
        c.sessions = std::move(sessions);
        return c;
    };
    // The name is the same for each session, so only the id, the status and the commit count set
    // them apart.
    auto session = [](std::string id, claude::SessionStatus status, std::uint32_t commits) {
        claude::ClaudeSession s;
        s.session_id = std::move(id);
        s.name = "n";
        s.status = std::move(status);
        s.commits = commits;
        return s;
    };
    FleetView before;
    before.computers = {computer("a", {session("s", claude::Busy{}, 3)})};
    FleetView after;
    // Only session "s" on computer "a" has an earlier self. Session "new" and the "s" on computer
    // "b" both show 9 commits, and they would add notices if sessions were matched loosely or by
    // session id alone.
    after.computers = {computer("a", {session("s", claude::Idle{}, 5), session("new", claude::Idle{}, 9)}),
                       computer("b", {session("s", claude::Idle{}, 9)})};
    const auto events = view_events(before, after);
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[0].kind, kRemoteTurnFinished);
    EXPECT_EQ(events[0].text, "lab");
    // The turn's notice comes before the commit's, and the count is the difference, 5 − 3 = 2, not
    // the total.
    EXPECT_EQ(events[1].kind, kRemoteCommitted);
    EXPECT_EQ(events[1].count, 2U);
}

// Two views built here differ only in the arguments, so an entry can be traced to one of them. The
// last reply is set in both, which lets the brief rows prove that it is held back.
FleetView fleet_one_session_view(bool brief, claude::SessionStatus status, std::uint32_t commits,
                                 std::optional<std::string> prompt) {
    claude::ClaudeSession s;
    s.session_id = "rs";
    s.name = "web";
    s.status = std::move(status);
    s.commits = commits;
    s.last_prompt = std::move(prompt);
    s.last_text = "all green";
    // The same time in both views, so a changed status is noticed by its kind and not by its time.
    s.status_updated_at = claude::Time(std::chrono::milliseconds(1'700'000'000'000));
    FleetView view;
    view.computers.push_back({.instance_id = "lap", .label = "laptop", .platform = "linux", .app_version = "0.15.0",
                              .sessions = {s}, .seen = {}, .brief = brief, .stale = false});
    return view;
}

// Runs each change once with the stream shown and once hidden. Entries depend on that switch; the
// view, the notice, the generation and the repaint must not.
TEST(FleetPublish, RemoteChangesBecomeEntriesOnlyWhileTheStreamIsShown) {
    struct Case {
        const char* what;
        FleetView before;
        FleetView after;
        std::vector<std::string> texts;
        std::vector<std::size_t> steps;
    };
    // `steps` tells how many steps each entry carries: one for a quoted reply or prompt, none for
    // the rest. The brief row also changes the prompt from "a" to "b" and still expects only the
    // turn. A prompt of two lines is shown as its first with an ellipsis.
    const std::vector<Case> cases{
        {"turn finished", fleet_one_session_view(false, claude::Busy{}, 3, "a"),
         fleet_one_session_view(false, claude::Idle{}, 3, "a"), {"finished its turn — waiting on you"}, {1}},
        {"turn finished, brief", fleet_one_session_view(true, claude::Busy{}, 3, "a"),
         fleet_one_session_view(true, claude::Idle{}, 3, "b"), {"finished its turn — waiting on you"}, {0}},
        {"prompt and one commit", fleet_one_session_view(false, claude::Idle{}, 3, "a"),
         fleet_one_session_view(false, claude::Idle{}, 4, "fix the\nlogin"), {"you asked: fix the…", "committed"},
         {1, 0}},
        {"three commits", fleet_one_session_view(false, claude::Idle{}, 4, std::nullopt),
         fleet_one_session_view(false, claude::Idle{}, 7, std::nullopt), {"committed 3 times"}, {0}},
        {"working again", fleet_one_session_view(false, claude::Idle{}, 1, std::nullopt),
         fleet_one_session_view(false, claude::Busy{}, 1, std::nullopt), {"is working again"}, {0}},
    };
    for (const auto& c : cases) {
        for (const bool shown : {true, false}) {
            // Everything is made anew for each run, because entries, notices and the generation
            // would otherwise add up from one run to the next.
            PublishLinks links{.watch = std::make_shared<agents::AgentsWatch>(),
                               .activity_panel = std::make_shared<std::atomic<bool>>(shown),
                               .newest_seq = std::make_shared<std::atomic<std::uint64_t>>(0),
                               .repaint = {}};
            int repaints = 0;
            // The callback keeps a reference to the counter, which lives as long as this round of
            // the loop does.
            links.repaint = [&repaints] { ++repaints; };
            // The earlier view is put in place directly and not through `publish`, so the
            // generation still starts at 0 and a single publish brings it to 1.
            links.watch->fleet_view = c.before;
            publish(links, c.after, {agents::AgentNotice{.kind = kRemoteCommitted}});
            const auto& entries = links.watch->activity.entries();
            std::vector<std::string> texts;
            std::vector<std::size_t> steps;
            for (const auto& e : entries) {
                texts.push_back(e->text);
                steps.push_back(e->steps.size());
                // `std::get` throws if an entry came from some other kind of source, so this
                // checks the kind as well as the label.
                EXPECT_EQ(std::get<activity::RemoteSource>(e->source.value).computer, "laptop");
            }
            EXPECT_EQ(texts, shown ? c.texts : std::vector<std::string>{}) << c.what;
            if (shown) {
                EXPECT_EQ(steps, c.steps) << c.what;
            }
            EXPECT_EQ(links.watch->fleet_view, c.after);
            EXPECT_EQ(links.watch->notices.size(), 1U);
            EXPECT_EQ(links.watch->generation, 1U);
            EXPECT_EQ(repaints, 1);
        }
    }
    // The first view after start makes no entries: nothing to compare against.
    PublishLinks first{.watch = std::make_shared<agents::AgentsWatch>(),
                       .activity_panel = std::make_shared<std::atomic<bool>>(true),
                       .newest_seq = std::make_shared<std::atomic<std::uint64_t>>(0),
                       .repaint = {}};
    // Nine commits and a prompt are there, but no earlier view. The repaint callback is empty too,
    // so `publish` must look before calling it.
    publish(first, fleet_one_session_view(false, claude::Idle{}, 9, "hi"), {});
    EXPECT_TRUE(first.watch->activity.entries().empty());
}

// A worker on its own thread against a loopback bridge.
struct FleetWorkerRun {
    FleetInbox inbox = base::make_channel<FleetMessage>(kFleetInboxSlots);
    // Guards `views`, `notices` and `token`, which the worker's thread and the test both use.
    std::mutex mutex;
    std::vector<FleetView> views;
    std::vector<agents::AgentNotice> notices;
    std::string token = "hub-token"; // under `mutex`
    // Atomic because the callback counts before it takes the mutex.
    std::atomic<int> sign_ins{0};
    // Declared last so that it is destroyed first: its destructor joins the worker while the
    // members its callbacks use still exist.
    std::jthread thread;

    // The worker starts with brief detail, and tests that expect prompts to be held back depend on
    // that. The callbacks capture `this` and run on the worker's thread.
    FleetWorkerRun(const std::string& address, bool share, bool show, FleetTimings timings = {}) {
        FleetWorkerConfig config{
            .identity = {.instance_id = "0e0e0e0e-0000-4000-8000-000000000001", .name = "desk", .started_at_ms = 5},
            .sign_in = [this, address] {
                ++sign_ins;
                const std::lock_guard lock(mutex);
                // The token is read anew at each sign-in, so a test can change it under a running
                // worker.
                return std::optional<BridgeSession>(BridgeSession{address, token});
            },
            .publish = [this](FleetView view, std::vector<agents::AgentNotice> events) {
                const std::lock_guard lock(mutex);
                views.push_back(std::move(view));
                notices.insert(notices.end(), events.begin(), events.end());
            },
            .share = share,
            .show = show,
            .brief = true,
            .timings = timings,
            .utc_ms = {},
        };
        // The lambda is mutable because the config it holds is moved on into the worker. The inbox
        // is copied, and both copies reach the same channel.
        thread = std::jthread([config = std::move(config), inbox = inbox]() mutable {
            run_worker(std::move(config), inbox);
        });
    }
    // Closing comes before the join that the thread's own destructor does, so the worker learns
    // that no more messages will come.
    ~FleetWorkerRun() { inbox->close(); }
    // The callbacks point at this object, so a copy would leave them writing into the old one.
    // Declaring these two also keeps the compiler from adding moves.
    FleetWorkerRun(const FleetWorkerRun&) = delete;
    FleetWorkerRun& operator=(const FleetWorkerRun&) = delete;

    void sign_in_again(std::string new_token) {
        {
            // The lock is held only for the change. The wake is sent after it, so the worker it
            // rouses finds the new token and a free mutex.
            const std::lock_guard lock(mutex);
            token = std::move(new_token);
        }
        (void)inbox->try_send(FleetMessage{FleetMessage::Wake{}});
    }
    // Searches each view published so far and not just the last, so a status that was soon
    // replaced is still found.
    bool watch_was(const WatchStatus& status) {
        return testing_support::eventually([&] {
            const std::lock_guard lock(mutex);
            return std::ranges::find(views, status, &FleetView::watch) != views.end();
        });
    }
    // Returns a copy, so the caller can look at it after the lock is gone while the worker goes on
    // publishing.
    std::optional<FleetView> last_view() {
        const std::lock_guard lock(mutex);
        if (views.empty()) return std::nullopt;
        return views.back();
    }
    // Whether the reply came within 2.5 s.
    bool quit() {
        // The reply channel belongs to this one request. The result of the send is not checked,
        // since a quit that never got in shows up as no reply.
        auto reply = base::make_channel<QuitReply>(1);
        (void)inbox->try_send(FleetMessage{FleetMessage::Quit{reply}});
        return reply->recv_for(std::chrono::milliseconds(2500)).has_value();
    }
};

// Gives the first value under the key, or nothing, so a missing header fails a comparison and does
// not crash the test.
std::optional<std::string> fleet_metadata(const testing_support::GrpcCallSeen& call, std::string_view key) {
    for (const auto& [k, v] : call.metadata)
        if (k == key) return v;
    return std::nullopt;
}

// Follows one report and one goodbye from end to end, looking at the raw requests the server got.
TEST(FleetWorker, SharesItsSessionsAndSaysGoodbyeOnQuit) {
    FleetLogLines log;
    // One reply for the report and one for the goodbye.
    GrpcServer server({GrpcReply{std::string("\x08\x01", 2)}, GrpcReply{std::string("\x08\x02", 2)}});
    FleetWorkerRun run(server.address(), true, false);
    (void)run.inbox->try_send(FleetMessage{FleetMessage::Sessions{{fleet_local_session()}}});
    ASSERT_TRUE(testing_support::eventually([&] { return server.calls().size() == 1; }));
    // A second wait is needed: the server counts a call before the worker has taken in the reply
    // and published the new share status.
    ASSERT_TRUE(testing_support::eventually([&] {
        auto view = run.last_view();
        return view && view->share == ShareStatus(Sharing{true});
    }));
    EXPECT_EQ(run.last_view()->watch, WatchStatus(WatchOff{}));

    EXPECT_TRUE(run.quit());
    // Read after the quit was answered, by which time the goodbye has been sent, so the list can
    // be checked without waiting.
    const auto calls = server.calls();
    ASSERT_EQ(calls.size(), 2U);
    for (const auto& call : calls) {
        EXPECT_EQ(call.method, "/sh.halvane.rig.v1.AgentBridge/Report");
        EXPECT_EQ(fleet_metadata(call, "authorization"), "Bearer hub-token");
        // Reports must carry a deadline, unlike the watch, which is meant to stay open.
        EXPECT_TRUE(call.deadline_left);
    }
    fleet_pb::AgentReport first;
    ASSERT_TRUE(first.ParseFromString(calls[0].request));
    EXPECT_EQ(first.instance().instance_id(), "0e0e0e0e-0000-4000-8000-000000000001");
    EXPECT_EQ(first.instance().platform(), "linux");
    EXPECT_EQ(first.heartbeat_s(), 60U);
    EXPECT_EQ(first.detail(), 2);
    ASSERT_EQ(first.sessions_size(), 1);
    // The session sent in has a prompt. It is empty here because the worker runs with brief
    // detail, which is also what the detail value of 2 above shows.
    EXPECT_EQ(first.sessions(0).last_prompt(), "");
    EXPECT_EQ(first.sessions(0).status(), "idle");
    EXPECT_FALSE(first.leaving());

    fleet_pb::AgentReport goodbye;
    ASSERT_TRUE(goodbye.ParseFromString(calls[1].request));
    EXPECT_TRUE(goodbye.leaving());
    EXPECT_EQ(goodbye.sessions_size(), 0);
    // The goodbye needs the higher number: other computers ignore a goodbye that is older than the
    // report they hold.
    EXPECT_EQ(goodbye.seq(), first.seq() + 1);
    EXPECT_TRUE(log.has("fleet :: told the other computers this one is going"));
}

// Two servers in turn: the first fails softly twice and then accepts, the second refuses the
// sign-in, which is a hard failure and must not be tried again soon.
TEST(FleetWorker, AFailedReportIsRetriedAndTheSentenceShown) {
    FleetTimings quick;
    // A pause unit of 20 ms lets the retries pass quickly; the doubling stays as it is.
    quick.retry_unit = std::chrono::milliseconds(20);
    // Two soft failures, then accepted: the share status follows each.
    GrpcServer server({GrpcReply{std::nullopt, 14, ""}, GrpcReply{std::nullopt, 8, "busy"},
                       GrpcReply{std::string("\x08\x01", 2)}});
    FleetWorkerRun run(server.address(), true, false, quick);
    (void)run.inbox->try_send(FleetMessage{FleetMessage::Sessions{{fleet_local_session()}}});
    // Looks through the whole history like `watch_was`, since each failure is shown only until the
    // next try ends.
    auto share_was = [&](const ShareStatus& status) {
        return testing_support::eventually([&] {
            const std::lock_guard lock(run.mutex);
            return std::ranges::find(run.views, status, &FleetView::share) != run.views.end();
        });
    };
    EXPECT_TRUE(share_was(ShareFailed{"can't reach the agent bridge (unreachable)"}));
    EXPECT_TRUE(share_was(ShareFailed{"the agent bridge is busy; trying again shortly"}));
    ASSERT_TRUE(testing_support::eventually([&] { return server.calls().size() == 3; }));
    EXPECT_TRUE(share_was(Sharing{true}));
    std::vector<std::uint64_t> seqs;
    for (const auto& call : server.calls()) {
        fleet_pb::AgentReport sent;
        ASSERT_TRUE(sent.ParseFromString(call.request));
        seqs.push_back(sent.seq());
    }
    EXPECT_EQ(seqs, (std::vector<std::uint64_t>{1, 2, 3})); // every retry a new report

    // A refused sign-in waits the long pause: no second try.
    GrpcServer refusing({GrpcReply{std::nullopt, 16, "no"}});
    FleetWorkerRun refused(refusing.address(), true, false, quick);
    (void)refused.inbox->try_send(FleetMessage{FleetMessage::Sessions{{}}});
    // Even an empty session list is reported, which is how the refusal comes about here.
    ASSERT_TRUE(testing_support::eventually([&] {
        auto view = refused.last_view();
        return view && view->share == ShareStatus(ShareFailed{
                                          "the hub refused this computer's sign-in — sign in again in settings → account"});
    }));
    (void)refused.inbox->try_send(FleetMessage{FleetMessage::Wake{}});
    // The wake was sent before this quit, so the worker has had its chance to try again by the
    // time it answers. No goodbye follows either, as no report was ever accepted, and the count
    // stays at one.
    EXPECT_TRUE(refused.quit());
    EXPECT_EQ(refusing.calls().size(), 1U);
}

// Three calls are expected: a brief report, a full report after the detail changes, and one
// goodbye when sharing is turned off.
TEST(FleetWorker, TurningSharingOffSaysGoodbyeOnceAndOnlyDetailChangesSayNone) {
    GrpcServer server({GrpcReply{std::string("\x08\x01", 2)}, GrpcReply{std::string("\x08\x02", 2)},
                       GrpcReply{std::string("\x08\x03", 2)}});
    FleetWorkerRun run(server.address(), true, false);
    (void)run.inbox->try_send(FleetMessage{FleetMessage::Sessions{{fleet_local_session()}}});
    ASSERT_TRUE(testing_support::eventually([&] { return server.calls().size() == 1; }));
    // Full detail instead of brief: a new client reports at once, no goodbye.
    (void)run.inbox->try_send(FleetMessage{FleetMessage::Settings{.share = true, .show = false, .brief = false}});
    ASSERT_TRUE(testing_support::eventually([&] { return server.calls().size() == 2; }));
    fleet_pb::AgentReport second;
    ASSERT_TRUE(second.ParseFromString(server.calls()[1].request));
    // The other computers keep this one in their lists across a change of detail, so the second
    // call must be an ordinary report.
    EXPECT_FALSE(second.leaving());
    EXPECT_EQ(second.detail(), 1);
    EXPECT_EQ(second.sessions(0).last_prompt(), "make it work");

    (void)run.inbox->try_send(FleetMessage{FleetMessage::Settings{.share = false, .show = false, .brief = false}});
    // The status may say off only once the goodbye has gone out, because the number of calls is
    // checked right after this without another wait.
    ASSERT_TRUE(testing_support::eventually([&] {
        auto view = run.last_view();
        return view && view->share == ShareStatus(ShareOff{});
    }));
    const auto calls = server.calls();
    ASSERT_EQ(calls.size(), 3U);
    fleet_pb::AgentReport goodbye;
    ASSERT_TRUE(goodbye.ParseFromString(calls[2].request));
    EXPECT_TRUE(goodbye.leaving());
    EXPECT_TRUE(run.quit());
    EXPECT_EQ(server.calls().size(), 3U); // nothing shared since: no second goodbye
}

// Sharing is on, but no session list was ever sent, so there was no report and the others have
// nothing to take back.
TEST(FleetWorker, QuitBeforeAnyReportSaysNoGoodbye) {
    GrpcServer server({});
    FleetWorkerRun run(server.address(), true, false);
    EXPECT_TRUE(run.quit());
    EXPECT_TRUE(server.calls().empty());
}

// The snapshot holds two reports, one from another computer and one under this computer's own id,
// and only the first may reach the view.
TEST(FleetWorker, TheOtherComputersOfTheWatchReachTheView) {
    fleet_pb::WatchFrame frame;
    // This and the pointers taken from it below lead into `frame`, so they must be filled in
    // before the frame is serialised.
    auto* snapshot = frame.mutable_snapshot();
    auto* other = snapshot->add_reports();
    other->mutable_instance()->set_instance_id("other-1");
    other->mutable_instance()->set_host("laptop");
    other->mutable_instance()->set_started_at_ms(3);
    other->set_seq(1);
    other->set_heartbeat_s(60);
    other->set_detail(1);
    // The hub's own clock, then the moment it got the report: a second ago.
    const auto now_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // With the hub's time set to now and the report one second older, the report's age is about 1
    // s, well short of stale.
    snapshot->set_server_time_ms(now_ms);
    other->set_received_at_ms(now_ms - 1'000);
    auto* session = other->add_sessions();
    session->set_session_id("rs");
    session->set_name("web");
    session->set_status("busy");
    // Adding a second report leaves `other` valid, since protobuf keeps each message of a repeated
    // field in its own place. The copy is made after the session was added, so only the id tells
    // the two apart.
    auto* mine = snapshot->add_reports();
    *mine = *other;
    mine->mutable_instance()->set_instance_id("0e0e0e0e-0000-4000-8000-000000000001");

    GrpcReply stream;
    stream.stream = {frame.SerializeAsString()};
    // After its one frame the stream stays open without a word, so the watch remains live and does
    // not end in a failure.
    stream.stall = true;
    GrpcServer server({stream});
    // Only showing is on, so the single call the server sees has to be the watch.
    FleetWorkerRun run(server.address(), false, true);
    ASSERT_TRUE(testing_support::eventually([&] {
        auto view = run.last_view();
        return view && view->watch == WatchStatus(WatchLive{});
    }));
    const auto view = *run.last_view();
    EXPECT_EQ(view.share, ShareStatus(ShareOff{}));
    EXPECT_EQ(view.name, "desk");
    ASSERT_EQ(view.computers.size(), 1U); // not this computer's own report
    EXPECT_EQ(view.computers[0].label, "laptop");
    EXPECT_FALSE(view.computers[0].stale);
    ASSERT_EQ(view.computers[0].sessions.size(), 1U);
    EXPECT_EQ(view.computers[0].sessions[0].status, claude::SessionStatus(claude::Busy{}));

    const auto calls = server.calls();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].method, "/sh.halvane.rig.v1.AgentBridge/Watch");
    EXPECT_EQ(fleet_metadata(calls[0], "authorization"), "Bearer hub-token");
    // A deadline would cut off a stream that is meant to last, so none may be set.
    EXPECT_FALSE(calls[0].deadline_left);
    fleet_pb::Uuid asked;
    ASSERT_TRUE(asked.ParseFromString(calls[0].request));
    EXPECT_EQ(asked.value(), "0e0e0e0e-0000-4000-8000-000000000001");
    EXPECT_TRUE(run.quit()); // the stalled watch is cancelled, not waited out
}

// Uses EXPECT because googletest's ASSERT macros return without a value and so can't stand in a
// function that returns one.
fleet_pb::AgentReport fleet_sent(const testing_support::GrpcCallSeen& call) {
    fleet_pb::AgentReport report;
    EXPECT_TRUE(report.ParseFromString(call.request));
    return report;
}

// A changed list goes out once the short period since the last report is over; an unchanged one
// waits for the full report period.
TEST(FleetWorker, ReportsComeSoonAfterAChangeElseAtTheHeartbeat) {
    FleetTimings paced;
    // The two periods lie far apart, 200 ms and 2,500 ms, so the gap between two reports tells
    // which one was waited for.
    paced.short_period = std::chrono::milliseconds(200);
    paced.report_period = std::chrono::milliseconds(2'500);
    const GrpcReply ack{std::string("\x08\x01", 2)};
    GrpcServer server({ack, ack, ack});
    FleetWorkerRun run(server.address(), true, false, paced);
    (void)run.inbox->try_send(FleetMessage{FleetMessage::Sessions{{fleet_local_session()}}});
    ASSERT_TRUE(testing_support::eventually([&] { return server.calls().size() == 1; }));
    auto changed = fleet_local_session();
    changed.status = claude::Busy{};
    (void)run.inbox->try_send(FleetMessage{FleetMessage::Sessions{{changed}}});
    // The same list again changes nothing.
    (void)run.inbox->try_send(FleetMessage{FleetMessage::Sessions{{changed}}});
    // The third call can only come from the heartbeat, as the last message repeats a list the
    // worker already has.
    ASSERT_TRUE(testing_support::eventually([&] { return server.calls().size() == 3; }));
    const auto calls = server.calls();
    const auto first = fleet_sent(calls[0]), second = fleet_sent(calls[1]), third = fleet_sent(calls[2]);
    EXPECT_EQ(second.sessions(0).status(), "busy");
    // Taken from the times the worker writes into its reports, so delays on the way to the server
    // don't blur the gap.
    const auto after_change = second.sent_at_ms() - first.sent_at_ms();
    EXPECT_GE(after_change, 200) << "a change waits the short period after the last report";
    EXPECT_LT(after_change, 2'500) << "a change does not wait for the heartbeat";
    EXPECT_GE(third.sent_at_ms() - second.sent_at_ms(), 2'500) << "an unchanged list waits for the heartbeat";
    EXPECT_EQ(third.sessions(0).status(), "busy");
    // Only the sign-in travels with a call, never the account's other details.
    for (const auto& call : calls) {
        // gRPC adds the user agent itself, so it is left out. The list is compared as a whole, so
        // a header added later would fail here.
        std::vector<std::string> keys;
        for (const auto& [key, value] : call.metadata)
            if (key != "user-agent") keys.push_back(key);
        EXPECT_EQ(keys, std::vector<std::string>{"authorization"});
    }
}

// With nothing to share and nothing to show, neither a new session list nor a wake is a reason to
// sign in.
TEST(FleetWorker, BothSwitchesOffNeverAskTheSignIn) {
    GrpcServer server({});
    FleetWorkerRun run(server.address(), false, false);
    (void)run.inbox->try_send(FleetMessage{FleetMessage::Sessions{{fleet_local_session()}}});
    (void)run.inbox->try_send(FleetMessage{FleetMessage::Wake{}});
    // The quit is sent last, so its answer shows that the worker got past the two messages before
    // it.
    EXPECT_TRUE(run.quit());
    EXPECT_EQ(run.sign_ins.load(), 0);
    EXPECT_TRUE(server.calls().empty());
    // Nothing differs from the view it starts with: both statuses off.
    EXPECT_FALSE(run.last_view());
}

// Expects a report and a goodbye under the old token, then a report under the new one. The goodbye
// has to use the old sign-in because that is where the other computers saw this one.
TEST(FleetWorker, ANewSignInSaysGoodbyeOnTheOldClientFirst) {
    const GrpcReply ack{std::string("\x08\x01", 2)};
    GrpcServer server({ack, ack, ack});
    FleetWorkerRun run(server.address(), true, false);
    (void)run.inbox->try_send(FleetMessage{FleetMessage::Sessions{{fleet_local_session()}}});
    ASSERT_TRUE(testing_support::eventually([&] { return server.calls().size() == 1; }));
    run.sign_in_again("hub-token-2");
    // Waits for three calls and not two, since the swap makes both a goodbye and a new report.
    ASSERT_TRUE(testing_support::eventually([&] { return server.calls().size() == 3; }));
    const auto calls = server.calls();
    EXPECT_TRUE(fleet_sent(calls[1]).leaving());
    EXPECT_EQ(fleet_metadata(calls[1], "authorization"), "Bearer hub-token");
    EXPECT_FALSE(fleet_sent(calls[2]).leaving()) << "the new client reports without waiting";
    EXPECT_EQ(fleet_sent(calls[2]).sessions_size(), 1);
    EXPECT_EQ(fleet_metadata(calls[2], "authorization"), "Bearer hub-token-2");
}

// The server accepts the report but leaves the goodbye hanging. Quitting must still answer in
// time, and the log must not claim that the others were told.
TEST(FleetWorker, AnUnansweredGoodbyeIsGivenUpAfterItsWait) {
    FleetLogLines log;
    // Lets this module's debug lines through, so the log checks below see messages down to that
    // level.
    base::log::set_filter("info,tallowin::agents::fleet=debug");
    FleetTimings quick;
    // Far shorter than the 2.5 s that `quit` allows, so an answer in time means the goodbye was
    // given up and not merely waited for.
    quick.goodbye_wait = std::chrono::milliseconds(300);
    GrpcReply silent;
    silent.stall = true;
    GrpcServer server({GrpcReply{std::string("\x08\x01", 2)}, silent});
    FleetWorkerRun run(server.address(), true, false, quick);
    (void)run.inbox->try_send(FleetMessage{FleetMessage::Sessions{{fleet_local_session()}}});
    // The goodbye is sent only after an accepted report, so quitting before this status would
    // leave nothing to time out.
    ASSERT_TRUE(testing_support::eventually([&] {
        auto view = run.last_view();
        return view && view->share == ShareStatus(Sharing{true});
    }));
    EXPECT_TRUE(run.quit());
    EXPECT_TRUE(log.has("fleet :: goodbye timed out"));
    EXPECT_FALSE(log.has("fleet :: told the other computers this one is going"));
    ASSERT_EQ(server.calls().size(), 2U);
    ASSERT_TRUE(server.calls()[1].deadline_left);
    // The goodbye's own wait, not a longer one; the wire form of a deadline
    // may round it up by a little.
    EXPECT_LE(*server.calls()[1].deadline_left, std::chrono::milliseconds(300 + 50));
}

// Tries silence, a hard refusal and a soft one. Each sentence must show up in the view, and only
// the soft kinds may be tried again at once.
TEST(FleetWorker, AFailedWatchIsSaidAndRetriedAfterItsPause) {
    FleetTimings quick;
    // A stream that says nothing for 200 ms counts as failed, and the pause after a soft failure
    // starts at 10 ms, so a retry comes well within the test's waits.
    quick.watch_quiet = std::chrono::milliseconds(200);
    quick.watch_pause_unit = std::chrono::milliseconds(10);
    GrpcReply quiet;
    quiet.stall = true;
    struct Case {
        const char* what;
        GrpcReply reply;
        std::string sentence;
        bool retried; // soon: a hard failure waits five minutes
    };
    const std::vector<Case> cases{
        {"silent", quiet, "can't reach the agent bridge (the agent bridge went quiet)", true},
        {"no bridge", GrpcReply{std::nullopt, 12, "unknown service"}, "this hub has no agent bridge yet", false},
        {"unreachable", GrpcReply{std::nullopt, 14, "  "}, "can't reach the agent bridge (unreachable)", true},
    };
    for (const auto& c : cases) {
        // The second reply is a silent stream, so a retry has something to connect to and the
        // count can reach two.
        GrpcServer server({c.reply, quiet});
        FleetWorkerRun run(server.address(), false, true, quick);
        // Looks at past views, because a quick retry may already have replaced the failure in the
        // latest one.
        ASSERT_TRUE(run.watch_was(WatchFailed{c.sentence})) << c.what;
        if (c.retried) {
            EXPECT_TRUE(testing_support::eventually([&] { return server.calls().size() >= 2; })) << c.what;
        } else {
            // Thirty times the soft pause.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(server.calls().size(), 1U) << c.what;
        }
        // Quitting must work both during the long pause after a hard failure and while a silent
        // stream is open.
        EXPECT_TRUE(run.quit()) << c.what;
    }
}

} // namespace
} // namespace tallowin::fleet
