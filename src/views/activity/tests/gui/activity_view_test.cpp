// The dock's body on headless Dear ImGui frames: synthetic entries, the
// pointer moved and pressed where a person would, texts read from the log
// of what the frame drew.

#include "views/activity/activity_view.hpp"
#include "views/activity/dock_rules.hpp"
#include "views/activity/dock_window.hpp"
#include "views/meters/meters_strip.hpp"

#include "agents/activity/page.hpp"
#include "ui/fonts.hpp"
#include "ui/style.hpp"
#include "ui/tests/fresh_context.hpp"
#include "ui/widgets.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <iterator>
#include <memory>
#include <string>

namespace tallowin::activity_view {
namespace {

using namespace std::chrono_literals;

activity::Time now() { return std::chrono::time_point_cast<activity::Duration>(std::chrono::system_clock::now()); }

// Builds an entry aged `ago`. The session id is derived from the label, so entries with the same
// label belong to one session and different labels to different ones. The pid is 1 for all of
// them.
activity::EntryPtr make(std::string label, std::string text, activity::Duration ago, std::uint64_t seq,
                        bool expects = false) {
    auto e = std::make_shared<activity::ActivityEntry>();
    e->text = std::move(text);
    e->source.value = activity::ClaudeSource{.session_id = "s-" + label, .label = label, .cwd = "", .helper = {}, .pid = 1};
    e->at = now() - ago;
    e->seq = seq;
    e->expects_result = expects;
    return e;
}

// Holds the feed and the settings the dock is given, and runs it frame by frame. Requests and fold
// outcomes are only recorded, not applied, so the dock keeps its state until a test changes it.
class Dock : public ::testing::Test {
protected:
    Dock() : context_(ui::testing::fresh_context(), ImGui::DestroyContext) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = {1000, 700};
        io.DeltaTime = 1.0f / 60.0f;
        // Keeps Dear ImGui from reading or writing a settings file, which could carry window state
        // from one run to the next.
        io.IniFilename = nullptr;
        app::style::install(ImGui::GetCurrentContext());
        frame();  // the fonts asked for are baked before the frames that are looked at
        frame();
    }

    // One frame of the dock in a 340-point panel at the right; the log of its texts.
    std::string frame(std::optional<ImVec2> mouse = std::nullopt, bool down = false) {
        // There is no renderer to build the font atlas. Asking for its pixels builds it, and that
        // must happen before NewFrame, which expects a built atlas.
        if (app::fonts::rebuild_if_needed() || !ImGui::GetIO().Fonts->IsBuilt()) {
            unsigned char* pixels = nullptr;
            int w = 0, h = 0;
            ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        }
        ImGuiIO& io = ImGui::GetIO();
        // The lowest float is Dear ImGui's mark for no pointer, so a frame without a position
        // hovers nothing.
        io.MousePos = mouse.value_or(ImVec2{-FLT_MAX, -FLT_MAX});
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos({660, 0});
        // Starting at 660, the wide panel ends at the display's right edge of 1000, and the narrow
        // one covers 660 to 710.
        ImGui::SetNextWindowSize({narrow ? 50.0f : 340.0f, 700});
        ImGui::Begin("dock", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        // The end of a window that is not a child (a tooltip's too) ends the log.
        ImGui::LogToBuffer();
        // No meters_room is passed, so the dock draws shown meters itself. Each frame replaces
        // `requests`, so a test sees only what the latest frame queued.
        requests = activity_view_ui({.meters_shown = meters_shown,
                                     .stream_shown = true,
                                     .feed = &feed,
                                     .meters = &meters,
                                     .places = &places,
                                     .now = now(),
                                     .narrow = narrow,
                                     .folded = narrow,
                                     .width = 340,
                                     .frame_number = 1,
                                     .fold = &fold});
        // Copied before LogFinish, which empties the buffer.
        std::string log = GImGui->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
        ImGui::Render();
        return log;
    }
    // A button reports its click on release, so this takes three frames: pointer over it, pressed,
    // released. The returned log and the recorded requests belong to the release frame.
    std::string click(ImVec2 at) {
        frame(at);
        frame(at, true);
        return frame(at);
    }
    // Any active tooltip counts as a card, so the pointer must be on a row for the answer to mean
    // one.
    static bool card_shown() {
        return std::ranges::any_of(GImGui->Windows, [](const ImGuiWindow* w) {
            return w->Active && (w->Flags & ImGuiWindowFlags_Tooltip) != 0;
        });
    }
    // A child's full name also holds its parent's name and an ID, hence the search for a part of
    // it. Gives null when the last frame drew no list, as with an empty stream.
    static ImGuiWindow* list() {
        for (ImGuiWindow* w : GImGui->Windows)
            if (w->Active && std::string_view(w->Name).find("##activity-list") != std::string_view::npos) return w;
        return nullptr;
    }
    // Must follow the height stream_list works out, 19 points at scale 1, or row_at would point
    // between rows.
    float row_height() const {
        const float px = 12.5f * app::style::ui_scale();
        return std::ceil(px) + 6;
    }
    // The middle of row i, at `x` points from the row's left edge.
    ImVec2 row_at(std::size_t i, float x) {
        ImGuiWindow* w = list();
        // Scrolling moves the rows up, so it is subtracted. At scale 1 without scroll, the middle
        // of row 1 lies 28.5 points below the list's top.
        return {w->Pos.x + w->WindowPadding.x + x, w->Pos.y - w->Scroll.y + (static_cast<float>(i) + 0.5f) * row_height()};
    }
    // Where the agent's name starts in a row stamped today.
    float agent_x() const {
        const float px = 11 * app::style::ui_scale();
        // Repeats the steps of row_ui: 2 points, the time, a gap of 6, then 13 for the dot. The
        // font is monospaced, so any time of five characters has the same width.
        return 2 + ui::text_width(app::fonts::get(app::fonts::Family::Monospace, px), px, "09:05") + 6 + 13;
    }

    // Declared first, so it is destroyed last, after the members that were used with the context.
    std::unique_ptr<ImGuiContext, void (*)(ImGuiContext*)> context_;
    activity::ActivityFeed feed;
    metrics_panel::MetersStripInput meters;
    SessionPlaces places;
    FoldOutcome fold;
    DockRequests requests;
    bool meters_shown = false;
    bool narrow = false;
};

TEST_F(Dock, EmptyAndFilteredOutStreamsSaySo) {
    EXPECT_NE(frame().find("Nothing yet. Every step your agents take shows up here as it happens."), std::string::npos);
    feed.insert_sorted({make("a", "one", 1min, 1)});
    // The entries made here come from the first source, so switching that one off hides the only
    // entry while the feed still holds it.
    feed.show[0] = false;
    const std::string log = frame();
    EXPECT_NE(log.find("Nothing matches what the stream is showing."), std::string::npos) << log;
    EXPECT_EQ(log.find("Nothing yet"), std::string::npos);
}

// Rows run from oldest to newest, so row 0 is alpha and row 1 is beta.
TEST_F(Dock, ARowOpensItsEntryOrFiltersToItsAgent) {
    feed.insert_sorted({make("alpha", "first step", 2min, 1), make("beta", "second step", 1min, 2)});
    frame();
    ASSERT_NE(list(), nullptr);
    const float name_x = agent_x() + 2;
    click(row_at(1, name_x));
    ASSERT_TRUE(feed.only_agent.has_value()) << "a click on the agent's name";
    EXPECT_EQ(feed.only_agent->second, "beta");
    EXPECT_EQ(feed.open, nullptr);
    // The click is handled after its frame's rows were drawn, so one more frame is needed before
    // the rows show the filter.
    frame();
    ASSERT_EQ(feed.rows.size(), 1u);

    feed.only_agent.reset();
    // The filter is dropped by hand here, so the rows must be marked dirty by hand too, as the
    // chip would do.
    feed.dirty = true;
    frame();
    // The end of the name still counts as the name, so the point used is two points past it.
    const float past_name = agent_x() + ui::text_width(app::fonts::get(app::fonts::Family::Monospace, 11), 11, "alpha") + 1;
    const ImVec2 row = row_at(0, past_name + 1);
    frame(row);
    EXPECT_TRUE(card_shown()) << "the pointer on a row shows its card";
    click(row);
    ASSERT_NE(feed.open, nullptr) << "a click past the name opens the whole entry";
    EXPECT_EQ(feed.open->text, "first step");
    EXPECT_FALSE(feed.only_agent.has_value());
    // The card is not drawn over what it opened while the pointer stays.
    frame(row);
    EXPECT_FALSE(card_shown());
}

TEST_F(Dock, ThePausedBannerCountsAndResumesInTimeOrder) {
    feed.insert_sorted({make("a", "middle", 2min, 1)});
    feed.paused = true;
    // The held entries are out of time order on purpose: only a resume that sorts them in gives
    // the expected order, with "earliest" ahead of the entry already in the stream.
    feed.held = {make("a", "latest", 1min, 2), make("a", "earliest", 3min, 3)};
    frame();
    ASSERT_NE(list(), nullptr);
    const ImGuiWindow* w = list();
    // The banner is the 20-point strip just above the list.
    click({w->Pos.x + 20, w->Pos.y - 12});
    EXPECT_FALSE(feed.paused);
    EXPECT_TRUE(feed.held.empty());
    std::vector<std::string> order;
    for (const auto& e : feed.entries) order.push_back(e->text);
    EXPECT_EQ(order, (std::vector<std::string>{"earliest", "middle", "latest"}));
}

TEST_F(Dock, HeaderTogglesQueueRequestsAndTheRailSelectsWithoutUnfolding) {
    feed.insert_sorted({make("a", "one", 1min, 1)});
    frame();
    // The "activity" chip sits after "meters · ": hover the header row's chips until one queues Activity.
    bool queued = false;
    // The sweep may hit the "meters" chip first. That queues a request of another kind, which the
    // inner check passes over, and as nothing is applied the header stays the same throughout.
    for (float x = 670; x < 800 && !queued; x += 6) {
        click({x, 20});
        for (const auto& r : requests)
            if (const auto* a = std::get_if<DockRequest::Activity>(&r.value)) queued = !a->shown;
    }
    EXPECT_TRUE(queued) << "a click on \"activity\" asks to hide the stream";

    narrow = true;
    frame();
    bool selected = false;
    // Steps of 4 can't jump over a dot 16 points high, and 685 is the middle of the narrow panel.
    // The sweep may press the open toggle on its way down, which only queues a request and leaves
    // the rail as it is.
    for (float y = 20; y < 200 && !selected; y += 4) {
        click({685, y});
        selected = feed.open != nullptr;
    }
    EXPECT_TRUE(selected) << "a dot of the rail opens its entry";
    // Only the grip writes `fold`, so an empty value shows that these clicks did not reach it as a
    // fold or a resize.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(fold.value)) << "and does not unfold the dock";
}

TEST_F(Dock, TheRailShowsTheCompactMetersOnlyWhileTheMetersAreShown) {
    int drawn = 0;
    meters.samples = 1;
    // Counts its calls, so the test can tell drawn once from not drawn and from drawn twice in a
    // frame.
    meters.compact = [&] { ++drawn; };
    narrow = true;
    meters_shown = false;
    frame();
    EXPECT_EQ(drawn, 0);
    meters_shown = true;
    frame();
    EXPECT_EQ(drawn, 1) << "once a frame, below the open toggle";
}

TEST_F(Dock, TheGripResizesAndFoldsTheDock) {
    frame();
    const ImGuiWindow* dock = ImGui::FindWindowByName("dock");
    ASSERT_NE(dock, nullptr);
    // The grip lies along the panel's inner, left edge. Widths are measured from the right edge,
    // so a pointer at right - 300 asks for 300.
    const float grip = dock->InnerClipRect.Min.x + 2, right = dock->InnerClipRect.Max.x, y = 300;
    // Hovers, presses and moves in four even steps, and leaves the button down so that the width
    // can be read in mid-drag. The caller releases it with a frame of its own.
    const auto drag_to = [&](float wanted) {
        frame(ImVec2{grip, y});
        frame(ImVec2{grip, y}, true);
        for (int step = 1; step <= 4; ++step)
            frame(ImVec2{grip + (right - wanted - grip) * static_cast<float>(step) / 4, y}, true);
    };
    drag_to(30);
    // A pointer 30 points from the right edge asks for less than the least width, so 50 is kept,
    // and releasing at that width folds the dock.
    EXPECT_EQ(dragged_now("dock"), 50.0f) << "the dragged width is kept within 50 and 900";
    frame(ImVec2{right - 30, y});
    EXPECT_TRUE(std::holds_alternative<FoldOutcome::Fold>(fold.value));
    EXPECT_EQ(dragged_now("dock"), std::nullopt) << "released, the width is forgotten";

    // The outcome stays until it is overwritten, so it is cleared to keep the earlier one from
    // passing for the next.
    fold = {};
    drag_to(300);
    frame(ImVec2{right - 300, y});
    const auto* resized = std::get_if<FoldOutcome::Resize>(&fold.value);
    // Stops the test here, because the next line reads through the pointer.
    ASSERT_NE(resized, nullptr);
    EXPECT_NEAR(resized->width, 300, 0.01);

    fold = {};
    frame(ImVec2{grip, y});
    frame(ImVec2{grip, y}, true);
    frame(ImVec2{grip, y});
    EXPECT_TRUE(std::holds_alternative<std::monostate>(fold.value)) << "a click alone moves nothing";
}

// Each case lists texts that must and must not appear. Whether a missing result is worth a line
// depends on expects_result: a running call waits for one, a report says nothing about it. A
// result of blanks only counts as nothing.
TEST_F(Dock, TheDetailSaysWhatCameBack) {
    struct Case {
        const char* what;
        bool expects;
        std::optional<activity::ActivityResult> result;
        std::vector<activity::ActivityStep> steps;
        std::vector<std::string> shown, not_shown;
    };
    const Case cases[] = {
        {"a call still running", true, std::nullopt, {}, {"waiting for its result…"}, {"nothing came back"}},
        {"a report", false, std::nullopt, {}, {}, {"waiting", "result"}},
        {"failed with nothing", true, activity::ActivityResult{.text = " \n", .took = {}, .ended_at = {}, .failed = true},
         {}, {"result — it failed", "nothing came back"}, {}},
        {"a change of two empty texts", false, std::nullopt, {{"file", activity::Edit{"", ""}}}, {"file", "(no change)"}, {}},
        {"a change", false, std::nullopt, {{"file", activity::Edit{"a\n", "b\n"}}}, {"- a", "+ b"}, {"(no change)"}},
    };
    for (const Case& c : cases) {
        // A new entry for each case, so no result or steps carry over from the case before.
        auto e = std::make_shared<activity::ActivityEntry>();
        e->text = "edited";
        e->expects_result = c.expects;
        e->steps = c.steps;
        // Left unset when the case has none: a result not there yet is a different state from one
        // with no text.
        if (c.result) e->result.set(*c.result);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({600, 600});
        ImGui::Begin("detail", nullptr, ImGuiWindowFlags_NoSavedSettings);
        ImGui::LogToBuffer();
        activity_detail_ui(*e);
        const std::string log = GImGui->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
        ImGui::Render();
        for (const auto& text : c.shown) EXPECT_NE(log.find(text), std::string::npos) << c.what << ": " << text << "\n" << log;
        for (const auto& text : c.not_shown) EXPECT_EQ(log.find(text), std::string::npos) << c.what << ": " << text;
    }
}

// Checks the list of actions without drawing a frame, so no fixture is needed. An action appears
// only if the entry has something for it.
TEST(DockDetail, ItsActionsFollowTheSource) {
    const auto labels = [](const activity::ActivityEntry& e, const SessionPlaces& places) {
        std::vector<std::string> out;
        for (const auto& item : detail_items(e, "", places)) out.push_back(item.label);
        return out;
    };
    activity::ActivityEntry remote;
    remote.source.value = activity::RemoteSource{.computer = "c", .computer_id = "1", .session_id = "s", .label = "far"};
    EXPECT_EQ(labels(remote, {}), (std::vector<std::string>{"open as a tab", "close"})) << "no steps, no result";

    activity::ActivityEntry claude;
    claude.source.value = activity::ClaudeSource{.session_id = "s1", .label = "fix", .cwd = "", .helper = {}, .pid = 42};
    claude.steps = {{"n1", activity::Plain{"t1"}}, {"n2", activity::Plain{"t2"}}};
    // The text is empty, but the result is set, and that is enough for "copy result" to appear.
    claude.result.set({.text = "", .took = {}, .ended_at = {}, .failed = false});
    EXPECT_EQ(labels(claude, {}), (std::vector<std::string>{"go to its session", "open as a tab", "copy input",
                                                            "copy result", "close"}));
    // The place is found by the pid, 42. Without one the first action goes to the session, with an
    // open tab to its tile, and with a closed tab it brings the tab back.
    EXPECT_EQ(labels(claude, {{42, {.tab = 9, .closed = false, .tile = 3}}}).front(), "go to its tile");
    const auto items = detail_items(claude, "", {{42, {.tab = 9, .closed = true, .tile = {}}}});
    EXPECT_EQ(items.front().label, "bring its tab back");
    EXPECT_EQ(std::get<GoToTile>(*items.front().action).tab, 9u);
    const auto& copy = std::get<CopyText>(*items[2].action);
    // Each step is its name, a colon and its text on the next line, with a blank line between
    // steps.
    EXPECT_EQ(copy.text, "n1:\nt1\n\nn2:\nt2");
    const auto& page = std::get<OpenAsTab>(*items[1].action);
    // The entry has no text of its own, so nothing follows the separator in the title.
    EXPECT_EQ(page.title, "fix · ");
    EXPECT_TRUE(page.body.ends_with("_nothing came back_\n"));
}

// Escape over the open entry's window closes it; the key whose place Escape's
// own number names (a letter, as the window's key map lays keys out) does not.
TEST_F(Dock, EscapeClosesTheDetailWindowAndALetterDoesNot) {
    // Escape is read from slot 41 of the key array. The number differs from the value of
    // ImGuiKey_Escape itself, so confusing the two shows up in the test.
    constexpr int kMappedEscape = 41;
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Escape] = kMappedEscape;
    const auto entry = make("web", "ran the tests", 5s, 1);
    const DetailPlace place{.title = "web###activity-detail", .centre_x = 500, .centre_y = 350};
    // Draws one frame with a single key down, or none for -1. Clearing the array first releases
    // the key of the frame before, so each press is a new one. The result tells whether the window
    // is still open.
    const auto detail_frame = [&](int key_down) {
        std::fill(std::begin(io.KeysDown), std::end(io.KeysDown), false);
        if (key_down >= 0) io.KeysDown[key_down] = true;
        io.MousePos = {500, 350};
        ImGui::NewFrame();
        DockRequests out;
        const bool open = detail_window(place, *entry, "", now(), places, out);
        ImGui::Render();
        return open;
    };
    // Two frames without a key let the window appear and take its place before any key is tried.
    ASSERT_TRUE(detail_frame(-1));
    ASSERT_TRUE(detail_frame(-1));
    // Uses the enum's value as a raw slot, which the key map does not tie to Escape, so the window
    // must stay open.
    EXPECT_TRUE(detail_frame(static_cast<int>(ImGuiKey_Escape))) << "a letter closed the window";
    EXPECT_TRUE(detail_frame(-1));
    EXPECT_FALSE(detail_frame(kMappedEscape)) << "Escape left the window open";
    std::fill(std::begin(io.KeysDown), std::end(io.KeysDown), false);
}

} // namespace
} // namespace tallowin::activity_view
