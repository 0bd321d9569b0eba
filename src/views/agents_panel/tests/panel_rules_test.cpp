// The agents panel's choices that need no drawing: width, state words,
// order, counts, badges, status lines, menus and the texts of its cards.

#include "views/agents_panel/panel_rules.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tallowin::agents_panel {
namespace {

using namespace std::chrono_literals;

// Checks the panel's rules as plain functions on hand-made sessions, places, runs and computers,
// with no ImGui context. Three helpers build the inputs: panel_session sets a status and, if
// asked, its age before the fixed clock, while tile_place and remote_place say where a session
// stands. Tables of cases cover the boundaries. Each test makes its own data, so the tests do not
// depend on one another; within some of them, though, one object is changed step by step, and
// later checks lean on the earlier changes.
const Time kPanelNow = std::chrono::sys_days{std::chrono::year{2026} / 3 / 14} + 10h;

claude::ClaudeSession panel_session(std::string id, claude::SessionStatus status,
                                    std::optional<std::chrono::nanoseconds> ago = std::nullopt) {
    claude::ClaudeSession s;
    s.session_id = std::move(id);
    s.name = s.session_id;
    s.status = std::move(status);
    // Without an age the stamp stays unset, which is itself a case: the state word then ends in a
    // bare space. The cast cuts to whole milliseconds, so 3h + 1ns before 10:00 becomes
    // 06:59:59.999, just over three hours old.
    if (ago) s.status_updated_at = std::chrono::time_point_cast<std::chrono::milliseconds>(kPanelNow - *ago);
    return s;
}

// The index counts from zero, so tile_place(2) is the tile of Alt+3. The tab id, 7 by default, is
// what a click on it must name, whatever the index.
SessionPlace tile_place(std::uint64_t index, std::uint64_t tab = 7) {
    return {.kind = PlaceKind::NumberedTab, .tab_index = index, .tab = tab};
}

// The id is fixed at "c-1" and does not follow the name; it is the prefix expected from cell_key.
SessionPlace remote_place(std::string name, bool stale = false) {
    return {.kind = PlaceKind::OtherComputer, .computer_name = std::move(name), .computer_id = "c-1", .stale = stale};
}

TEST(AgentsPanelRules, WidthFollowsTheSettingsWithinTheFreeWidth) {
    struct Case {
        std::optional<float> dragging;
        bool collapsed;
        float saved, free;
        PanelWidth expected;
    };
    // A width that is not a number, dragged or saved, must end as the 50 point rail and not reach
    // the layout.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Traced for 2000 saved in 600 free: 600 - 260 = 340, so 260 points stay for the rest. At 300
    // free that leaves 40, less than the least width of 50, and 50 is used. With ample room, 1000
    // saved is cut to 900. Narrow begins just below 110: 109.9 keeps its width but already counts
    // as narrow.
    const Case cases[] = {
        {{}, false, 1000, 1600, {900, false}},
        {{}, false, 300, 300, {50, true}},   // narrow for want of room; the fold is not touched
        {{}, false, 110, 1600, {110, false}},
        {{}, false, 109.9f, 1600, {109.9f, true}},
        {{}, true, 300, 1600, {50, true}},
        {{}, false, 2000, 600, {340, false}},
        {{}, false, 300, 250, {50, true}},
        {400, true, 300, 1600, {400, false}}, // a drag under way wins over the fold
        {nan, false, 300, 1600, {50, true}},
        {{}, false, nan, 1600, {50, true}},
        {{}, false, 10, 1600, {50, true}},
    };
    for (const Case& c : cases) {
        const PanelWidth w = panel_width(c.dragging, c.collapsed, c.saved, c.free);
        EXPECT_FLOAT_EQ(w.width, c.expected.width) << c.saved << " in " << c.free;
        EXPECT_EQ(w.narrow, c.expected.narrow) << c.saved << " in " << c.free;
    }
}

TEST(AgentsPanelRules, SessionStateWordsColoursAndHalo) {
    struct Case {
        claude::ClaudeSession session;
        PlaceKind place;
        bool stale;
        StateLabel expected;
    };
    // Asking is a variant of busy: at 60 s it reads "asking you 1m". The same flag on an idle
    // session changes neither the word nor the colour.
    auto asking = panel_session("a", claude::Busy{}, 60s);
    asking.asking = true;
    auto idle_asking = panel_session("b", claude::Idle{}, 5s);
    idle_asking.asking = true;
    // Ages are rounded down, so 125 s reads 2m, and one in the future, -40 s, is shown as 0s.
    // Exactly 3h is still waiting; anything longer is parked and loses its halo. A stale
    // computer's session keeps its word but takes the ghost colour and no halo.
    const Case cases[] = {
        {panel_session("w", claude::Busy{}), PlaceKind::OtherWindow, false, {"working ", Ink::Neon, true}},
        {panel_session("w", claude::Busy{}, 125s), PlaceKind::NumberedTab, false, {"working 2m", Ink::Neon, true}},
        {asking, PlaceKind::OtherWindow, false, {"asking you 1m", Ink::Amber, true}},
        {panel_session("i", claude::Idle{}, 3h), PlaceKind::OtherWindow, false, {"waiting 3h", Ink::Magenta, true}},
        {panel_session("i", claude::Idle{}, 3h + 1ns), PlaceKind::OtherWindow, false, {"parked 3h", Ink::FgGhost, false}},
        {panel_session("i", claude::Idle{}), PlaceKind::OtherWindow, false, {"waiting ", Ink::Magenta, true}},
        {panel_session("i", claude::Idle{}, -40s), PlaceKind::OtherWindow, false, {"waiting 0s", Ink::Magenta, true}},
        {idle_asking, PlaceKind::OtherWindow, false, {"waiting 5s", Ink::Magenta, true}},
        {panel_session("o", claude::OtherStatus{"unknown"}, 5min), PlaceKind::OtherWindow, false,
         {"unknown 5m", Ink::FgMuted, false}},
        {panel_session("s", claude::Busy{}, 10s), PlaceKind::OtherComputer, true, {"working 10s", Ink::FgGhost, false}},
        // The stale flag means something only for another computer.
        {panel_session("s", claude::Busy{}, 10s), PlaceKind::OtherWindow, true, {"working 10s", Ink::Neon, true}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(session_state(c.session, c.place, c.stale, kPanelNow), c.expected) << c.expected.text;
}

TEST(AgentsPanelRules, SessionsSortWaitingThenWorkingThenTheRestKeepingTheirOrder) {
    auto asking = panel_session("asking", claude::Busy{}, 1s);
    asking.asking = true;
    // Waiting sessions form a group ahead of the busy ones, and an asking session sorts with the
    // busy, between busy-1 and busy-2 as in the input. The parked one, though idle, falls among
    // the rest.
    const std::vector<claude::ClaudeSession> sessions{
        panel_session("parked", claude::Idle{}, 3h + 1ns), panel_session("busy-1", claude::Busy{}), asking,
        panel_session("other", claude::OtherStatus{"compacting"}), panel_session("wait-1", claude::Idle{}, 3h),
        panel_session("busy-2", claude::Busy{}), panel_session("wait-2", claude::Idle{})};
    std::vector<std::string> order;
    for (const auto* s : sort_sessions(sessions, kPanelNow)) order.push_back(s->session_id);
    EXPECT_EQ(order, (std::vector<std::string>{"wait-1", "wait-2", "busy-1", "asking", "busy-2", "parked", "other"}));
    // Index 4 is wait-1. As the result points into `sessions`, that vector must outlive it and not
    // be resized meanwhile.
    EXPECT_EQ(sort_sessions(sessions, kPanelNow)[0], &sessions[4]) << "references into the list, not copies";
}

TEST(AgentsPanelRules, RunStates) {
    const auto at = [](std::chrono::seconds ago) {
        return std::optional(std::chrono::time_point_cast<std::chrono::milliseconds>(kPanelNow - ago));
    };
    struct Case {
        agents::RunStatus status;
        StateLabel expected;
    };
    const Case cases[] = {
        {agents::RunStatus::Pending, {"queued", Ink::FgMuted, true}},
        {agents::RunStatus::Running, {"running 5m", Ink::Cyan, true}},
        {agents::RunStatus::Completed, {"finished 1m", Ink::Green, false}},
        {agents::RunStatus::Failed, {"failed 1m", Ink::Danger, false}},
        {agents::RunStatus::Cancelled, {"canceled 1m", Ink::FgGhost, false}},
        {agents::RunStatus::Unknown, {"—", Ink::FgGhost, false}},
    };
    for (const Case& c : cases) {
        // A running run is aged from its start, 300 s giving 5m, and an ended one from its
        // completion, 90 s giving 1m. Queued and unknown runs show no age, though both stamps are
        // set.
        agents::TorvaneRun run{.started_at = at(300s), .completed_at = at(90s), .status = c.status};
        EXPECT_EQ(run_state(run, kPanelNow), c.expected) << c.expected.text;
    }
    agents::TorvaneRun unstamped{.status = agents::RunStatus::Failed};
    EXPECT_EQ(run_state(unstamped, kPanelNow).text, "failed ");
}

TEST(AgentsPanelRules, CountsLeaveOutStaleComputersParkedSessionsAndQueuedRuns) {
    AgentsPanelInputs in;
    EXPECT_EQ(agent_counts(in, kPanelNow), (AgentCounts{0, 0}));
    EXPECT_EQ(cell_status(0, 0), "all quiet");
    EXPECT_EQ(header_ink({0, 0}), Ink::FgMuted);

    auto asking = panel_session("ask", claude::Busy{});
    asking.asking = true;
    // Working are b, ask, rb and the running run, 4 in all; waiting is w alone. Left out are p,
    // parked after 4h, both sessions of the stale computer and the pending run.
    in.sessions = {panel_session("b", claude::Busy{}), asking, panel_session("w", claude::Idle{}, 1min),
                   panel_session("p", claude::Idle{}, 4h)};
    fleet::FleetComputer live{.label = "laptop", .sessions = {panel_session("rb", claude::Busy{})}};
    fleet::FleetComputer stale{.label = "old",
                               .sessions = {panel_session("sb", claude::Busy{}), panel_session("sw", claude::Idle{})},
                               .stale = true};
    in.fleet.computers = {live, stale};
    in.torvane = agents::TorvaneRuns{{{.status = agents::RunStatus::Running}, {.status = agents::RunStatus::Pending}}};
    const AgentCounts n = agent_counts(in, kPanelNow);
    EXPECT_EQ(n, (AgentCounts{4, 1}));
    EXPECT_EQ(cell_status(2, 1), "2 working · 1 waiting on you");
    EXPECT_EQ(cell_status(0, 1), "1 waiting on you");
    EXPECT_EQ(cell_status(1234, 0), "1234 working");
    EXPECT_EQ(header_ink({2, 1}), Ink::Magenta);

    // The failed state replaces the list of runs, so the running one drops out: 4 - 1 = 3.
    in.torvane = agents::TorvaneFailed{"no"};
    EXPECT_EQ(agent_counts(in, kPanelNow).working, 3u) << "runs count only while they are listed";
}

TEST(AgentsPanelRules, AgesAreRedrawnEverySecondOnlyWhileOneIsInSeconds) {
    AgentsPanelInputs in;
    EXPECT_EQ(next_age_change(in, kPanelNow), 30s);
    // Five minutes is already shown in minutes and an unstamped session has no age, so neither
    // calls for the one second pace.
    in.sessions = {panel_session("old", claude::Busy{}, 5min), panel_session("unstamped", claude::Busy{})};
    EXPECT_EQ(next_age_change(in, kPanelNow), 30s);
    in.fleet.computers = {{.seen = std::chrono::time_point_cast<std::chrono::milliseconds>(kPanelNow - 12s)}};
    EXPECT_EQ(next_age_change(in, kPanelNow), 1s);
    // The computer is removed first, or its 12 s would give the same 1 s and the new session would
    // prove nothing.
    in.fleet.computers.clear();
    in.sessions.push_back(panel_session("new", claude::Idle{}, 20s));
    EXPECT_EQ(next_age_change(in, kPanelNow), 1s);
}

TEST(AgentsPanelRules, Monograms) {
    // A second word with a digit in it gives its last two characters, otherwise its first letter:
    // "data 2024 final" is D and 24, "app v10b" is A and 0B, "my-project" is M and P. A single
    // word gives its first two characters. Upper-casing can lengthen the result, as ß becomes SS,
    // and a name with nothing usable ends as "?".
    const std::pair<const char*, const char*> cases[] = {
        {"my-project", "MP"}, {"api", "AP"},  {"x", "X"},         {"web v2", "WV2"},  {"data 2024 final", "D24"},
        {"build-123-fix", "B23"}, {"app v10b", "A0B"}, {"???", "?"}, {"", "?"},       {"ßtest", "SST"},
        {"élan vital", "ÉV"},   {"проект один", "ПО"}, {"→ tidy", "TI"}, {"v2", "V2"},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(monogram(name), expected) << name;
}

TEST(AgentsPanelRules, FolderNames) {
    // Only the forward slash separates, and one at the end is ignored. A path with backslashes
    // alone comes back whole, and "/" leaves an empty name.
    const std::pair<const char*, const char*> cases[] = {
        {"C:/code/proj/", "proj"}, {"/", ""}, {"C:\\code\\proj", "C:\\code\\proj"}, {"/home/a/web", "web"}, {"proj", "proj"}};
    for (const auto& [cwd, expected] : cases) EXPECT_EQ(folder_name(cwd), expected) << cwd;
}

TEST(AgentsPanelRules, StatusLinesSayWhereTheTabIs) {
    auto s = panel_session("s", claude::Busy{});
    s.helpers = {{.active = true}, {.active = true}, {.active = false}};
    auto here = tile_place(2);
    here.here = true;
    SessionPlace closed{.kind = PlaceKind::OpenTab, .closed = true, .minutes_left = 1, .tab = 4};
    SessionPlace closed5 = closed;
    closed5.minutes_left = 5;
    // Minimized takes the place of the shortcut: index 0 would otherwise read Alt+1.
    SessionPlace minimized = tile_place(0);
    minimized.minimized = true;
    EXPECT_EQ(session_status_line(s, here), (StatusLine{"2 helpers · Alt+3 · here", false}));
    EXPECT_EQ(session_status_line(s, closed), (StatusLine{"2 helpers · closed · under a minute left to bring it back", true}));
    s.helpers.resize(1);
    EXPECT_EQ(session_status_line(s, closed5), (StatusLine{"1 helper · closed · 5 min left to bring it back", true}));
    s.helpers.clear();
    EXPECT_EQ(session_status_line(s, minimized)->text, "minimized");
    EXPECT_EQ(session_status_line(s, SessionPlace{})->text, "in another window");
    EXPECT_EQ(session_status_line(s, tile_place(11))->text, "Alt+12");
    EXPECT_FALSE(session_status_line(s, remote_place("laptop")));
    EXPECT_FALSE(session_status_line(s, SessionPlace{.kind = PlaceKind::OpenTab}));
}

TEST(AgentsPanelRules, RunSummaries) {
    struct Case {
        std::int32_t turns;
        std::int64_t tokens;
        const char* expected;
    };
    // Counts of zero or less are left out, so -3 and -5 give an empty text. Tokens are written in
    // full at 9500 and in thousands with one decimal at 12500.
    const Case cases[] = {{1, 9500, "1 turn · 9500 tokens"}, {1, 12500, "1 turn · 12.5k tokens"}, {2, 0, "2 turns"},
                          {0, 0, ""},                        {-3, -5, ""},                        {0, 40, "40 tokens"}};
    for (const Case& c : cases)
        EXPECT_EQ(joined(torvane_cell_summary({.tokens = c.tokens, .turn_count = c.turns})), c.expected) << c.expected;
}

TEST(AgentsPanelRules, CompactBadgesSelectionAndClicks) {
    const auto s = panel_session("s", claude::Busy{});
    auto named = s;
    named.name = "web v2";
    SessionPlace minimized = tile_place(2);
    minimized.minimized = true;
    SessionPlace closed{.kind = PlaceKind::NumberedTab, .tab_index = 2, .closed = true, .tab = 9};
    struct Case {
        SessionPlace place;
        const char* badge;
        std::optional<PanelAction> click;
    };
    // Index 11 gives the bare number 12 where index 2 gives Alt+3. A closed tab shows the
    // bring-back arrow even though its index is set. A tab without a number has only the monogram
    // for a badge but can still be clicked.
    const Case cases[] = {
        {tile_place(2), "Alt+3", GoToTile{7}},
        {tile_place(11), "12", GoToTile{7}},
        {minimized, "▴", GoToTile{7}},
        {closed, "↺", BringBack{9}},
        {SessionPlace{}, "WV2", std::nullopt},
        {remote_place("laptop"), "WV2", std::nullopt},
        {SessionPlace{.kind = PlaceKind::OpenTab, .tab = 3}, "WV2", GoToTile{3}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compact_badge(named, c.place), c.badge);
        EXPECT_EQ(cell_click(c.place), c.click) << c.badge;
    }
    // Being selected takes three things: the `here` flag, a tab that is not closed, and a numbered
    // tile. The default place, another window, fails on the last.
    auto focused = tile_place(0);
    focused.here = true;
    EXPECT_TRUE(cell_selected(focused));
    focused.closed = true;
    EXPECT_FALSE(cell_selected(focused));
    EXPECT_FALSE(cell_selected(SessionPlace{.here = true}));
    // The prefix keeps one session id seen on two computers from sharing a cell's state.
    EXPECT_EQ(cell_key(s, SessionPlace{}), "here/s");
    EXPECT_EQ(cell_key(s, remote_place("laptop")), "c-1/s");
}

TEST(AgentsPanelRules, MenusOfSessionsHereAndOnOtherComputers) {
    auto s = panel_session("0b6f-x_1", claude::Idle{});
    s.cwd = "/w/proj";
    const auto labels = [](const std::vector<MenuItem>& items) {
        std::vector<std::string> out;
        for (const auto& i : items) out.push_back(i.label);
        return out;
    };
    const auto here = session_menu_items(s, tile_place(0));
    EXPECT_EQ(labels(here), (std::vector<std::string>{"go to its tile", "open a shell in its folder",
                                                      "copy its resume command", "copy its session id"}));
    EXPECT_EQ(here[1].action, PanelAction{OpenShell{"/w/proj"}});
    EXPECT_EQ(here[2].action, PanelAction{CopyText{"claude --resume 0b6f-x_1"}});
    EXPECT_EQ(here[3].action, PanelAction{CopyText{"0b6f-x_1"}});
    SessionPlace closed{.kind = PlaceKind::OpenTab, .closed = true, .tab = 5};
    EXPECT_EQ(session_menu_items(s, closed)[0], (MenuItem{"bring its tab back", BringBack{5}}));
    EXPECT_EQ(labels(session_menu_items(s, SessionPlace{}))[0], "open a shell in its folder");

    // The line break in the name must not reach the menu: the label reads "(for laptop)". A
    // session elsewhere gets no entry for a tab or a shell.
    const auto remote = session_menu_items(s, remote_place("laptop\n"));
    EXPECT_EQ(labels(remote), (std::vector<std::string>{"copy its resume command (for laptop)", "copy its session id"}));
    EXPECT_EQ(remote[0].action, PanelAction{CopyText{"claude --resume 0b6f-x_1"}});

    // The id becomes part of a shell command. A blank, a semicolon, a `$(`, an empty id or one of
    // 129 characters each remove that command, while the id alone can still be copied.
    for (const std::string& bad : std::vector<std::string>{"x; rm", "", std::string(129, 'a'), "a b", "$(id)"}) {
        s.session_id = bad;
        EXPECT_EQ(labels(session_menu_items(s, remote_place("laptop"))), std::vector<std::string>{"copy its session id"})
            << bad;
    }
    s.session_id = std::string(128, 'a');
    EXPECT_EQ(session_menu_items(s, remote_place("laptop")).size(), 2u);
}

TEST(AgentsPanelRules, HoverCardPlaceLines) {
    SessionPlace closed{.kind = PlaceKind::OpenTab, .closed = true, .minutes_left = 1};
    SessionPlace closed3 = closed;
    closed3.minutes_left = 3;
    // The shortcut is named up to index 8, which is Alt+9; index 9 gets none, unlike in the status
    // line, which goes on to Alt+12. The two closed cases do not mention the right click.
    const std::pair<SessionPlace, const char*> cases[] = {
        {SessionPlace{}, "running in another window · right-click for more"},
        {remote_place("laptop"), "running on laptop · right-click for more"},
        {closed, "its tab was closed · under a minute left to bring it back · click to reopen it"},
        {closed3, "its tab was closed · 3 min left to bring it back · click to reopen it"},
        {tile_place(0), "click to go to its tile (Alt+1) · right-click for more"},
        {tile_place(8), "click to go to its tile (Alt+9) · right-click for more"},
        {tile_place(9), "click to go to its tile · right-click for more"},
        {SessionPlace{.kind = PlaceKind::OpenTab}, "click to go to its tile · right-click for more"},
    };
    for (const auto& [place, expected] : cases) EXPECT_EQ(card_place_line(place), expected);
}

TEST(AgentsPanelRules, OtherComputerTexts) {
    const auto seen = [](std::chrono::seconds ago) {
        return std::chrono::time_point_cast<std::chrono::milliseconds>(kPanelNow - ago);
    };
    fleet::FleetComputer c{.label = "laptop", .app_version = "0.15.0", .seen = seen(12s)};
    EXPECT_EQ(computer_details(c, kPanelNow), "tallowin 0.15.0 · heard from 12s ago");
    // From here c is changed step by step. Without a version the whole first part goes, and not
    // just the number; a platform, once set, stands there instead.
    c.app_version.clear();
    c.seen = seen(180s);
    EXPECT_EQ(computer_details(c, kPanelNow), "heard from 3m ago");
    c.platform = "linux";
    c.seen = seen(std::chrono::seconds(2 * 86400));
    EXPECT_EQ(computer_details(c, kPanelNow), "linux · heard from 2d ago");

    EXPECT_EQ(computer_subtitle(c, kPanelNow), "quiet");
    c.sessions = std::vector<claude::ClaudeSession>(1);
    EXPECT_EQ(computer_subtitle(c, kPanelNow), "1 agent");
    c.sessions = std::vector<claude::ClaudeSession>(3);
    EXPECT_EQ(computer_subtitle(c, kPanelNow), "3 agents");
    // Stale wins over the count: the three sessions are still in the list, but the subtitle tells
    // of the silence.
    c.stale = true;
    c.seen = seen(120s);
    EXPECT_EQ(computer_subtitle(c, kPanelNow), "not heard from in 2m");
}

TEST(AgentsPanelRules, SectionNotes) {
    AgentsPanelInputs in;
    EXPECT_EQ(claude_note(in), "looking…");
    in.claude_loaded = true;
    EXPECT_EQ(claude_note(in), "No Claude Code sessions are running.");
    in.sessions.resize(2);
    EXPECT_FALSE(claude_note(in));
    in.claude_note = "Claude Code's folder could not be found.";
    EXPECT_EQ(claude_note(in), "Claude Code's folder could not be found.");
    EXPECT_EQ(section_label("CLAUDE CODE", 3), "CLAUDE CODE  3");

    fleet::FleetView f;
    EXPECT_FALSE(fleet_section_shown(f));
    EXPECT_FALSE(fleet_link_note(f));
    f.computers.resize(2);
    EXPECT_TRUE(fleet_section_shown(f)) << "computers listed show the section even with the watch off";
    EXPECT_FALSE(fleet_link_note(f));
    // While computers are listed, connecting goes unmentioned, but a failure is still told, and in
    // amber. Once the list is empty, the same connecting state gets its note.
    f.watch = fleet::WatchConnecting{};
    EXPECT_FALSE(fleet_link_note(f));
    f.watch = fleet::WatchFailed{"the hub said no"};
    EXPECT_EQ(fleet_link_note(f), (Note{"the hub said no", true}));
    f.computers.clear();
    f.watch = fleet::WatchConnecting{};
    EXPECT_EQ(fleet_link_note(f), (Note{"connecting…", false}));
    f.watch = fleet::WatchLive{};
    EXPECT_EQ(fleet_link_note(f)->text, "None of your other computers is running tallowin right now.");
    f.watch = fleet::WatchSignedOut{};
    EXPECT_EQ(fleet_link_note(f)->text, "Sign in to obrix (settings → account) to see the agents on your other computers.");

    // `share` has not been touched so far, so its default reads as not sharing, and the name,
    // still empty, is not needed.
    EXPECT_EQ(sharing_line(f), "this computer is not sharing its agents");
    f.name = "desk";
    f.share = fleet::Sharing{.brief = true};
    EXPECT_EQ(sharing_line(f), "desk shares its agents' status only");
    f.share = fleet::Sharing{};
    EXPECT_EQ(sharing_line(f), "desk shares its agents with your other computers");
    f.share = fleet::ShareFailed{"no token"};
    EXPECT_EQ(sharing_line(f), "desk can't share right now: no token");
    f.share = fleet::ShareSignedOut{};
    EXPECT_FALSE(sharing_line(f));

    EXPECT_EQ(torvane_note(agents::TorvaneNotConfigured{}),
              "Sign in to obrix (settings → account) to see your torvane agents here.");
    EXPECT_EQ(torvane_note(agents::TorvaneLoading{}), "looking…");
    EXPECT_EQ(torvane_note(agents::TorvaneFailed{"The service refused the token."}), "The service refused the token.");
    EXPECT_EQ(torvane_note(agents::TorvaneRuns{}), "No torvane agents are working right now.");
    EXPECT_FALSE(torvane_note(agents::TorvaneRuns{{agents::TorvaneRun{}}}));
    EXPECT_EQ(hide_tooltip(), "hide the agent panel (Alt+Shift+A)");
}

} // namespace
} // namespace tallowin::agents_panel
