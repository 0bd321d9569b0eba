// The agents panel on headless Dear ImGui frames: synthetic sessions, runs
// and computers, the pointer moved and pressed where a person would, texts
// read from the log of what the frame drew.

#include "views/agents_panel/agents_panel.hpp"
#include "views/agents_panel/panel_paint.hpp"

#include "ui/fonts.hpp"
#include "ui/style.hpp"
#include "ui/tests/fresh_context.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <memory>
#include <string>

namespace tallowin::agents_panel {
namespace {

using namespace std::chrono_literals;

// Draws the whole panel frame by frame against a fixed clock and compares the logged text, the
// queued actions and the outcome of a grip drag with what is expected. A test fills the fixture's
// inputs, places, folded and width, then calls frame, which hands them to agents_panel_ui and
// leaves actions, fold and shown_width behind for that frame alone. click builds on frame, and
// first_click_down on click. Nothing a frame asks for is applied: a test that wants a folded or
// resized panel sets the fields itself. The cards are drawn in a context of their own, without the
// fixture.
const Time kViewNow = std::chrono::sys_days{std::chrono::year{2026} / 5 / 2} + 9h;

claude::ClaudeSession view_session(std::string name, std::int32_t pid, claude::SessionStatus status) {
    claude::ClaudeSession s;
    // The id is built before the name is moved from; after the move only s.name may be read. The
    // name "fixer" gives the id "id-fixer" and the folder "/work/fixer".
    s.session_id = "id-" + name;
    s.name = std::move(name);
    s.cwd = "/work/" + s.name;
    s.pid = pid;
    s.status = std::move(status);
    s.status_updated_at = std::chrono::time_point_cast<std::chrono::milliseconds>(kViewNow - 2min);
    return s;
}

// Turns an action into a short text that can be compared and printed. The last branch takes every
// type not named above it and compiles only for those with a `tab`, so a new action without one
// stops the build here.
std::string action_text(const PanelAction& a) {
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, GoToTile>) return "GoToTile " + std::to_string(v.tab);
            else if constexpr (std::is_same_v<V, BringBack>) return "BringBack " + std::to_string(v.tab);
            else if constexpr (std::is_same_v<V, Fold>) return v.folded ? "Fold" : "Unfold";
            else if constexpr (std::is_same_v<V, OpenAgentConversation>) return "Open " + v.name;
            else if constexpr (std::is_same_v<V, OpenShell>) return "Shell " + v.folder;
            else if constexpr (std::is_same_v<V, CopyText>) return "Copy " + v.text;
            else if constexpr (std::is_same_v<V, HidePanel>) return "Hide";
            else return "Close " + std::to_string(v.tab);
        },
        a);
}

std::string outcome_text(const FoldOutcome& o) {
    if (std::holds_alternative<FoldOutcome::Fold>(o.value)) return "Fold";
    if (const auto* u = std::get_if<FoldOutcome::UnfoldTo>(&o.value)) return "UnfoldTo " + std::to_string(int(u->width));
    if (const auto* r = std::get_if<FoldOutcome::Resize>(&o.value)) return "Resize " + std::to_string(int(r->width));
    return "none";
}

class AgentsPanelView : public ::testing::Test {
protected:
    AgentsPanelView() : context_(ui::testing::fresh_context(), ImGui::DestroyContext) {
        ui::testing::headless_display(1000, 700);
        app::style::install(ImGui::GetCurrentContext());
        frame();  // the fonts asked for are baked before the frames that are looked at
        frame();
    }

    // One frame of the panel at the window's left; the log of its texts.
    std::string frame(std::optional<ImVec2> mouse = std::nullopt, bool down = false, bool right = false) {
        // Fonts asked for by the previous frame are baked before NewFrame, so that this frame can
        // draw with them.
        ui::testing::bake_fonts(app::fonts::rebuild_if_needed);
        ImGuiIO& io = ImGui::GetIO();
        // ImGui's mark for no pointer at all, so a frame without a position hovers nothing.
        io.MousePos = mouse.value_or(ImVec2{-FLT_MAX, -FLT_MAX});
        io.MouseDown[0] = down;
        io.MouseDown[1] = right;
        ImGui::NewFrame();
        // The free width is the headless display's 1000 points. dragged_now() is asked before the
        // panel is drawn, so a drag seen in one frame changes the window's width in the next.
        const PanelWidth w = panel_width(dragged_now(), folded, width, 1000);
        shown_width = w.width;
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({w.width, 700});
        ImGui::Begin("agents_panel", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        // The end of a window that is not a child (a tooltip's too) ends the log.
        ImGui::LogToBuffer();
        // Cleared so that an outcome from an earlier frame cannot be taken for this one's.
        fold = {};
        actions = agents_panel_ui({.inputs = &inputs, .places = &places, .now = kViewNow, .narrow = w.narrow,
                                   .folded = folded, .width = width, .fold = &fold});
        // The text is copied first because LogFinish empties the buffer.
        std::string log = GImGui->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
        ImGui::Render();
        return log;
    }
    // Press and release on frames of their own; the actions of both.
    std::vector<std::string> click(ImVec2 at, bool right = false) {
        // Three frames follow: the pointer arrives, one button goes down, and it comes up. Each
        // frame replaces `actions`, so they are gathered after the press and again after the
        // release; those of the arrival are not kept.
        std::vector<std::string> out;
        const auto take = [&] {
            for (const auto& a : actions) out.push_back(action_text(a));
        };
        frame(at);
        frame(at, !right, right);
        take();
        frame(at);
        take();
        return out;
    }
    // Where the grip stands: just inside the panel's right edge.
    static float grip_x() { return ImGui::FindWindowByName("agents_panel")->InnerClipRect.Max.x - 2; }
    // The first point down the column at `x` whose click queues something.
    std::vector<std::string> first_click_down(float x, float from = 30, float to = 690) {
        // Each probe is a full click, so everything on the way down gets pressed. Tests looking
        // for a row start at 40 or 60, below the header controls that are clicked at 22 and 24.
        for (float y = from; y < to; y += 5)
            if (auto queued = click({x, y}); !queued.empty()) return queued;
        return {};
    }
    static bool tooltip_shown() {
        // ImGui keeps windows in its list after they stop being shown, so only the active ones
        // count.
        for (ImGuiWindow* w : GImGui->Windows)
            if (w->Active && std::string_view(w->Name).starts_with("##Tooltip")) return true;
        return false;
    }

    std::unique_ptr<ImGuiContext, void (*)(ImGuiContext*)> context_;
    AgentsPanelInputs inputs;
    SessionPlaces places;
    FoldOutcome fold;
    PanelActions actions;
    bool folded = false;
    float width = 300;
    float shown_width = 0;
};

TEST_F(AgentsPanelView, WideSectionsHeadTheirRowsOrSayWhyThereAreNone) {
    std::string log = frame();
    EXPECT_NE(log.find("all quiet"), std::string::npos) << log;
    EXPECT_NE(log.find("CLAUDE CODE  0"), std::string::npos) << log;
    EXPECT_NE(log.find("looking…"), std::string::npos) << "the first scan is not done";
    EXPECT_EQ(log.find("OTHER COMPUTERS"), std::string::npos) << "no watch and no computer: no section";
    EXPECT_NE(log.find("Sign in to obrix (settings → account) to see your torvane agents here."), std::string::npos);

    inputs.claude_loaded = true;
    inputs.sessions = {view_session("fixer", 11, claude::Busy{}), view_session("writer", 12, claude::Idle{})};
    fleet::FleetComputer laptop{.instance_id = "c-1", .label = "laptop", .app_version = "0.15.0",
                                .sessions = {view_session("remote-job", 90, claude::Busy{})}};
    fleet::FleetComputer quiet{.instance_id = "c-2", .label = "old desk", .stale = true};
    inputs.fleet = {.name = "desk", .computers = {laptop, quiet}, .share = fleet::Sharing{}, .watch = fleet::WatchLive{}};
    inputs.torvane = agents::TorvaneRuns{{{.agent_name = "scout", .message = "tidy the build", .turn_count = 1,
                                           .status = agents::RunStatus::Running}}};
    log = frame();
    // The header counts over all three sections: fixer, remote-job and scout are the 3 working,
    // and writer is the 1 waiting.
    for (const char* text : {"3 working · 1 waiting on you", "CLAUDE CODE  2", "writer", "fixer", "waiting 2m",
                             "working 2m", "in another window", "OTHER COMPUTERS  2", "on laptop", "1 agent",
                             "remote-job", "on old desk", "not heard from in", "no agents running",
                             "desk shares its agents with your other computers", "TORVANE  1", "scout", "tidy the build",
                             "1 turn"})
        EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
    // The log runs in drawing order, so the smaller position is the row higher up, although writer
    // comes second in the input.
    EXPECT_LT(log.find("writer"), log.find("fixer")) << "the waiting session comes first";
    EXPECT_EQ(log.find("looking…"), std::string::npos);

    inputs.claude_note = "Claude Code's folder could not be found.";
    log = frame();
    EXPECT_NE(log.find("Claude Code's folder could not be found."), std::string::npos);
    EXPECT_NE(log.find("CLAUDE CODE  2"), std::string::npos) << "the heading still counts";
    EXPECT_EQ(log.find("writer"), std::string::npos) << "the note only";
}

// The expected numbers are the tab ids 41 and 42, not the position held in tab_index. A session
// whose pid has no entry in places gets no action at all.
TEST_F(AgentsPanelView, ClicksOnRowsAskForTheirTileTheirTabOrTheirConversation) {
    inputs.claude_loaded = true;
    struct Case {
        std::optional<SessionPlace> place;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {SessionPlace{.kind = PlaceKind::NumberedTab, .tab_index = 2, .tab = 41}, {"GoToTile 41"}},
        {SessionPlace{.kind = PlaceKind::OpenTab, .closed = true, .minutes_left = 4, .tab = 42}, {"BringBack 42"}},
        {std::nullopt, {}},
    };
    for (const Case& c : cases) {
        inputs.sessions = {view_session("only", 77, claude::Busy{})};
        // Places are looked up by pid, and the entry of the case before must go: left in, the last
        // case would still find tab 42.
        places.clear();
        if (c.place) places[77] = *c.place;
        EXPECT_EQ(first_click_down(150, 40, 200), c.expected);
    }
    inputs.sessions.clear();
    agents::TorvaneRun run{.agent_name = "scout", .status = agents::RunStatus::Completed};
    run.agent_id[0] = 7;
    inputs.torvane = agents::TorvaneRuns{{run}};
    EXPECT_EQ(first_click_down(150, 60), std::vector<std::string>{"Open scout"});
    // The click is completed by the release, in the last frame drawn, so `actions` still holds it
    // in its typed form.
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(std::get<OpenAgentConversation>(actions[0]).agent_id, run.agent_id);
}

TEST_F(AgentsPanelView, HeaderControlsHideOrFoldThePanel) {
    frame();
    // The sweep goes left to right along the header in steps of 3 points and keeps each action at
    // its first sighting, so the order in `seen` is the order on screen. `folded` stays false
    // throughout, whatever the clicks ask for.
    std::vector<std::string> seen;
    for (float x = 150; x < 300; x += 3)
        for (auto& a : click({x, 24}))
            if (std::find(seen.begin(), seen.end(), a) == seen.end()) seen.push_back(a);
    EXPECT_EQ(seen, (std::vector<std::string>{"Hide", "Fold"})) << "\"hide\", then « at the right edge";
}

TEST_F(AgentsPanelView, TheRailCountsAndItsCellsFollowTheirPlaces) {
    folded = true;
    inputs.claude_loaded = true;
    std::string log = frame();
    EXPECT_EQ(shown_width, 50);
    EXPECT_NE(log.find("—"), std::string::npos) << "nothing to count";
    EXPECT_EQ(log.find("CLAUDE CODE"), std::string::npos) << "no sections on the rail";

    for (int i = 0; i < 1234; ++i) inputs.sessions.push_back(view_session("s" + std::to_string(i), 1000 + i, claude::Busy{}));
    log = frame();
    EXPECT_NE(log.find("1234\n"), std::string::npos) << log.substr(0, 200);
    EXPECT_EQ(log.find("—"), std::string::npos);

    inputs.sessions = {view_session("web v2", 5, claude::Idle{})};
    places[5] = {.kind = PlaceKind::NumberedTab, .tab_index = 2, .tab = 9};
    folded = false;
    width = 100;  // unfolded, but narrow: the cells have room for the shortcut's words
    log = frame();
    EXPECT_NE(log.find("Alt+3"), std::string::npos) << log;
    EXPECT_EQ(first_click_down(50, 60, 200), std::vector<std::string>{"GoToTile 9"});
    folded = true;
    // Without its place the session counts as running in another window: its cell falls back to W
    // from "web" and V2 from "v2", and there is no tab to go to.
    places.clear();
    log = frame();
    EXPECT_NE(log.find("WV2"), std::string::npos) << "a session in another window shows its monogram";
    EXPECT_TRUE(first_click_down(25, 60, 200).empty()) << "and a click asks for nothing";

    EXPECT_EQ(click({25, 22}), std::vector<std::string>{"Unfold"}) << "the rail's »";
}

TEST_F(AgentsPanelView, AHoveredCellShowsItsCardAndARightClickItsMenu) {
    inputs.claude_loaded = true;
    inputs.fleet.computers = {{.instance_id = "c-9", .label = "laptop",
                               .sessions = {view_session("far-job", 3, claude::Busy{})}}};
    inputs.fleet.watch = fleet::WatchLive{};
    folded = true;
    frame();
    // The remote session's cell stands below the rail, a separator and the computer's header.
    float cell_y = 0;
    // The cell is found by probing, 4 points at a time. Each point gets two frames, so that a
    // tooltip that has just appeared has been laid out once before its size is read.
    for (float y = 40; y < 200 && cell_y == 0; y += 4) {
        frame(ImVec2{25, y});
        frame(ImVec2{25, y});
        if (tooltip_shown()) {
            // The header's card names the computer; the cell's is the session's.
            const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
            if (tip && tip->Size.x >= 420) cell_y = y;
        }
    }
    ASSERT_GT(cell_y, 0) << "no session card under the pointer";
    click({25, cell_y}, true);
    // The menu opens where the pointer is: its first item is its resume command.
    const ImGuiWindow* menu = nullptr;
    // Tooltips do not carry the popup flag, so the hover card cannot be mistaken for the menu.
    for (ImGuiWindow* w : GImGui->Windows)
        if (w->Active && (w->Flags & ImGuiWindowFlags_Popup)) menu = w;
    ASSERT_NE(menu, nullptr) << "a right click opens the menu";
    // A point 20 in from the left and 6 below the top padding falls on the first item. A session
    // on another computer has no tab entry ahead of it, so that item copies the command, with the
    // id made by view_session.
    const ImVec2 first{menu->Pos.x + 20, menu->Pos.y + menu->WindowPadding.y + 6};
    EXPECT_EQ(click(first), std::vector<std::string>{"Copy claude --resume id-far-job"});
}

TEST_F(AgentsPanelView, TheGripFoldsResizesAndUnfolds) {
    const float y = 400;
    // Pressed on the grip, dragged to `to` and let go there: what the release decided.
    const auto released_at = [&](float from, float to) {
        frame(ImVec2{from, y});
        frame(ImVec2{from, y}, true);
        // Four equal moves: from 300 to 100 they would be 50 points each. One more frame then
        // holds the pointer still at `to`, since the window takes the dragged width a frame after
        // the move.
        for (int step = 1; step <= 4; ++step) frame(ImVec2{from + (to - from) * static_cast<float>(step) / 4, y}, true);
        frame(ImVec2{to, y}, true);
        EXPECT_EQ(dragged_now(), std::clamp(to, 50.0f, 900.0f)) << "the panel follows the pointer";
        frame(ImVec2{to, y});
        EXPECT_EQ(dragged_now(), std::nullopt) << "the dragged width goes with the release";
        return outcome_text(fold);
    };
    frame();
    // Read once, because the test applies no outcome: after each release the panel is back at its
    // saved width, and the grip is where it was to within half a point.
    const float open_grip = grip_x();
    EXPECT_EQ(released_at(open_grip, 105), "Fold");
    // Both drags end below 120, but 105 is far enough in to fold and 112 is not; there the panel
    // stays open at 120.
    EXPECT_EQ(released_at(open_grip, 112), "Resize 120");
    width = 300.4f;
    EXPECT_EQ(released_at(open_grip, 300), "none") << "within half a point of the saved width";
    width = 300;

    folded = true;
    frame();
    const float folded_grip = grip_x();
    EXPECT_EQ(released_at(folded_grip, 400), "UnfoldTo 400");
    // A saved width of 95 is too small to unfold to, so the double click gives 120 instead.
    width = 95;
    for (int i = 0; i < 30; ++i) frame();  // past the double-click time of the last press
    frame(ImVec2{folded_grip, y});
    frame(ImVec2{folded_grip, y}, true);
    frame(ImVec2{folded_grip, y});
    // The second press alone makes the double click, so the outcome is read while the button is
    // still down.
    frame(ImVec2{folded_grip, y}, true);
    EXPECT_EQ(outcome_text(fold), "UnfoldTo 120") << "a double click on a folded panel's grip";
}

TEST(AgentsPanelCards, TheirLinesSayWhatTheSessionDoesAndWhereItIs) {
    std::unique_ptr<ImGuiContext, void (*)(ImGuiContext*)> context(ui::testing::fresh_context(), ImGui::DestroyContext);
    ui::testing::headless_display(1000, 700);
    app::style::install(ImGui::GetCurrentContext());
    const auto drawn = [](const auto& paint) {
        // Everything is painted twice and only the second log is returned, as the first round may
        // ask for fonts that are not baked until the next. The return after the loop is never
        // reached.
        for (int round = 0; round < 2; ++round) {
            ui::testing::bake_fonts(app::fonts::rebuild_if_needed);
            ImGui::NewFrame();
            ImGui::Begin("card", nullptr, ImGuiWindowFlags_NoSavedSettings);
            ImGui::LogToBuffer();
            paint();
            std::string log = GImGui->LogBuffer.c_str();
            ImGui::LogFinish();
            ImGui::End();
            ImGui::Render();
            if (round == 1) return log;
        }
        return std::string();
    };
    auto s = view_session("fixer", 5, claude::Busy{});
    s.last_prompt = "make the tests pass";
    s.helpers = {{.label = "reader", .active = true}, {.label = "sleeper", .active = false}};
    s.model = "opus";
    s.output_tokens = 12500;
    const std::string here = drawn([&] {
        paint::session_card(s, {.kind = PlaceKind::NumberedTab, .tab_index = 2, .tab = 3}, kViewNow);
    });
    for (const char* text : {"fixer", "working 2m", "/work/fixer", "make the tests pass", "helpers:", "· reader",
                             "opus · 12.5k output tokens", "click to go to its tile (Alt+3) · right-click for more"})
        EXPECT_NE(here.find(text), std::string::npos) << text << "\n" << here;
    EXPECT_EQ(here.find("sleeper"), std::string::npos) << "helpers that are not running are left out";
    EXPECT_LT(here.find("opus"), here.find("click to go")) << "the place is the last line";

    s.name = "far\x1b[2Jjob";
    const std::string remote = drawn([&] {
        paint::session_card(s, {.kind = PlaceKind::OtherComputer, .computer_name = "laptop"}, kViewNow);
    });
    EXPECT_EQ(remote.find('\x1b'), std::string::npos) << "another computer's text is cleaned";
    EXPECT_NE(remote.find("running on laptop · right-click for more"), std::string::npos);
    // This computer's session files were written by another program too.
    s.name = "fixer";
    // The literal is split after \x07 and \xae because a hex escape takes in every hex digit that
    // follows: the f of "fix" and the e of "er" would become part of it. The control characters
    // must go, leaving /work/fixer.
    s.cwd = "/work/\x1b]52;c;aGk=\x07" "fix\xe2\x80\xae" "er";
    const std::string local = drawn([&] {
        paint::session_card(s, {.kind = PlaceKind::NumberedTab, .tab_index = 2, .tab = 3}, kViewNow);
    });
    EXPECT_NE(local.find("/work/fixer"), std::string::npos) << local;
    // A long badge takes at most half the row: the name before it is drawn whole.
    const paint::Segment badge{true, 10.5f, std::string(40, 'S'), {}};
    const std::string row = drawn([&] {
        // In a window 300 points wide the badge may take at most about 150; forty letters need
        // more, so it is cut with an ellipsis.
        ImGui::SetWindowSize({300, 100});
        (void)paint::row_label({{true, 13, "the name", {}}}, &badge);
    });
    EXPECT_NE(row.find("the name"), std::string::npos) << row;
    EXPECT_EQ(row.find(std::string(40, 'S')), std::string::npos) << row;
    EXPECT_NE(row.find("…"), std::string::npos) << row;

    fleet::FleetComputer c{.label = "laptop", .app_version = "0.15.0",
                           .seen = std::chrono::time_point_cast<std::chrono::milliseconds>(kViewNow - 12s), .brief = true};
    const std::string card = drawn([&] { paint::computer_card(c, kViewNow); });
    EXPECT_NE(card.find("tallowin 0.15.0 · heard from 12s ago"), std::string::npos) << card;
    EXPECT_NE(card.find("it shares status only — no prompts or replies"), std::string::npos);

    // No status is given, so the state reads "—". The 9500 tokens are written out, where the 12500
    // above became 12.5k.
    agents::TorvaneRun run{.agent_name = "scout", .error_message = "it broke", .tokens = 9500, .turn_count = 1};
    const std::string run_card = drawn([&] { paint::run_card(run, run_state(run, kViewNow)); });
    for (const char* text : {"scout", "—", "it broke", "1 turn · 9500 tokens", "click to open this agent's conversation"})
        EXPECT_NE(run_card.find(text), std::string::npos) << text << "\n" << run_card;
}

} // namespace
} // namespace tallowin::agents_panel
