// A panel's kept drawing stands in for its body while nothing it shows
// changed, and hands the renderer exactly what building it did.

#include "ui/kept_drawing.hpp"
#include "ui/tests/fresh_context.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tallowin::ui {
namespace {

void some_callback(const ImDrawList*, const ImDrawCmd*) {}

// What the renderer is handed: each list's vertices, indices and commands.
struct Drawn {
    struct List {
        std::vector<ImDrawVert> vtx;
        std::vector<ImDrawIdx> idx;
        std::vector<ImVec4> clips;
    };
    std::vector<List> lists;
    friend bool operator==(const Drawn& a, const Drawn& b) {
        if (a.lists.size() != b.lists.size()) return false;
        for (std::size_t l = 0; l < a.lists.size(); ++l) {
            const List &x = a.lists[l], &y = b.lists[l];
            if (x.vtx.size() != y.vtx.size() || x.idx != y.idx || x.clips.size() != y.clips.size()) return false;
            for (std::size_t v = 0; v < x.vtx.size(); ++v)
                if (x.vtx[v].pos.x != y.vtx[v].pos.x || x.vtx[v].pos.y != y.vtx[v].pos.y || x.vtx[v].col != y.vtx[v].col ||
                    x.vtx[v].uv.x != y.vtx[v].uv.x || x.vtx[v].uv.y != y.vtx[v].uv.y)
                    return false;
            for (std::size_t c = 0; c < x.clips.size(); ++c)
                if (x.clips[c].x != y.clips[c].x || x.clips[c].y != y.clips[c].y || x.clips[c].z != y.clips[c].z ||
                    x.clips[c].w != y.clips[c].w)
                    return false;
        }
        return true;
    }
};

Drawn drawn(const ImDrawData& data) {
    Drawn out;
    for (int l = 0; l < data.CmdListsCount; ++l) {
        const ImDrawList& dl = *data.CmdLists[l];
        Drawn::List& list = out.lists.emplace_back();
        list.vtx.assign(dl.VtxBuffer.begin(), dl.VtxBuffer.end());
        list.idx.assign(dl.IdxBuffer.begin(), dl.IdxBuffer.end());
        for (const ImDrawCmd& cmd : dl.CmdBuffer)
            if (cmd.ElemCount > 0) list.clips.push_back(cmd.ClipRect);
    }
    return out;
}

// A panel like the dock: a window at the left with a header, a child window
// of rows, and a grip drawn after the child.
class Panel : public ::testing::Test {
protected:
    Panel() {
        testing::headless_display(800, 600);
        testing::bake_fonts([] { return false; });
        ImGui::GetIO().MousePos = {700, 500};
    }

    // One frame; true when the body was built.
    bool frame(std::uint64_t key, KeptDrawing::Clock::time_point now = KeptDrawing::Clock::now()) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({200, 400});
        ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        bool built = false;
        const auto body = [&] {
            built = true;
            ImGui::TextUnformatted(header.c_str());
            ImGui::BeginChild("rows", {0, 200}, false);
            for (int i = 0; i < 5; ++i) ImGui::Text("row %d", i);
            if (with_callback) ImGui::GetWindowDrawList()->AddCallback(some_callback, nullptr);
            ImGui::EndChild();
            ImGui::GetWindowDrawList()->AddRectFilled({4, 380}, {196, 396}, IM_COL32(200, 40, 40, 255));
            if (held) {
                // A widget of the panel holds the mouse or the keyboard.
                const ImGuiID id = ImGui::GetID("held");
                if (ImGui::GetActiveID() != id) ImGui::SetActiveID(id, ImGui::GetCurrentWindow());
                ImGui::KeepAliveID(id);
            }
            if (popup) {
                ImGui::OpenPopup("menu");
                if (ImGui::BeginPopup("menu")) ImGui::EndPopup();
            }
            return 0;
        };
        (void)draw_or_replay({.drawing = &kept, .key = key, .changes_at = changes_at, .readings_alone = readings_alone},
                             body, now);
        ImGui::End();
        ImGui::Render();
        last = drawn(*ImGui::GetDrawData());
        return built;
    }

    std::unique_ptr<ImGuiContext, void (*)(ImGuiContext*)> context{testing::fresh_context(), ImGui::DestroyContext};
    KeptDrawing kept;
    std::string header = "// AGENTS";
    bool with_callback = false;
    bool popup = false;
    bool held = false;
    bool readings_alone = false;
    std::optional<KeptDrawing::Clock::time_point> changes_at;
    Drawn last;
};

TEST_F(Panel, AStillPanelIsDrawnFromWhatWasKeptAndLooksTheSameToTheRenderer) {
    ASSERT_TRUE(frame(1));
    // One frame soon after another is not yet a busy window.
    ASSERT_TRUE(frame(1));
    const Drawn built = last;
    EXPECT_FALSE(frame(1));
    EXPECT_TRUE(kept.replayed());
    EXPECT_TRUE(last == built);
    // The rows and the grip are all there: more than the window's own frame.
    ASSERT_FALSE(built.lists.empty());
    EXPECT_GT(built.lists[0].vtx.size(), 40u);
}

TEST_F(Panel, WhatItIsDrawnFromChangingBuildsItAgain) {
    ASSERT_TRUE(frame(1));
    header = "// AGENTS · 2";
    EXPECT_TRUE(frame(2));
    const Drawn rebuilt = last;
    EXPECT_FALSE(frame(2));
    EXPECT_TRUE(last == rebuilt);
}

struct Interference {
    const char* what;
    std::function<void()> apply;
};

TEST_F(Panel, ThePointerAPopupOrAHeldWidgetBuildTheBodyEveryFrame) {
    const std::vector<Interference> cases = {
        {"the pointer over the panel", [] { ImGui::GetIO().MousePos = {50, 100}; }},
        {"a popup open", [this] { popup = true; }},
        {"a widget held", [this] { held = true; }},
        {"a callback among its commands", [this] { with_callback = true; }},
    };
    for (const Interference& c : cases) {
        SCOPED_TRACE(c.what);
        context.reset(testing::fresh_context());
        testing::headless_display(800, 600);
        testing::bake_fonts([] { return false; });
        ImGui::GetIO().MousePos = {700, 500};
        kept = KeptDrawing();
        popup = with_callback = held = false;
        c.apply();
        ASSERT_TRUE(frame(1));
        EXPECT_TRUE(frame(1));
        EXPECT_TRUE(frame(1));
    }
}

TEST_F(Panel, TheFrameAfterThePointerLeavesBuildsItOnceMore) {
    ImGui::GetIO().MousePos = {50, 100};
    ASSERT_TRUE(frame(1));
    ImGui::GetIO().MousePos = {700, 500};
    // Its hover marks go with this build.
    EXPECT_TRUE(frame(1));
    EXPECT_FALSE(frame(1));
}

TEST_F(Panel, AKeptDrawingGoesStaleAfterItsLongestOrWhenItSaidItWouldChange) {
    const auto t0 = KeptDrawing::Clock::now();
    ASSERT_TRUE(frame(1, t0));
    const auto built = t0 + std::chrono::milliseconds(50);
    ASSERT_TRUE(frame(1, built));
    // Frames a tenth of a second apart, as in a slow flood.
    for (auto t = t0 + std::chrono::milliseconds(100); t < built + KeptDrawing::kLongest; t += std::chrono::milliseconds(100))
        EXPECT_FALSE(frame(1, t));
    EXPECT_TRUE(frame(1, built + KeptDrawing::kLongest));

    kept.forget();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({200, 400});
    ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    kept.begin(1, t0, t0 + std::chrono::milliseconds(100));
    kept.end();
    EXPECT_TRUE(kept.reusable(1, t0 + std::chrono::milliseconds(99)));
    EXPECT_FALSE(kept.reusable(1, t0 + std::chrono::milliseconds(100)));
    ImGui::End();
    ImGui::Render();
}

TEST_F(Panel, ASampleSoonAfterALoneFrameBuildsItsOwn) {
    // Samples a second apart, and one frame of something else (the start
    // settling, the frame a stale drawing asked for) shortly before one.
    const auto t0 = KeptDrawing::Clock::now();
    ASSERT_TRUE(frame(1, t0));
    EXPECT_TRUE(frame(1, t0 + std::chrono::milliseconds(830)));
    EXPECT_TRUE(frame(1, t0 + std::chrono::milliseconds(1000)));
    // A third frame close behind is a busy window.
    EXPECT_FALSE(frame(1, t0 + std::chrono::milliseconds(1016)));
}

TEST_F(Panel, AFrameLongAfterTheLastIsBuiltWhole) {
    const auto t0 = KeptDrawing::Clock::now();
    ASSERT_TRUE(frame(1, t0));
    EXPECT_TRUE(frame(1, t0 + KeptDrawing::kBusy));
    EXPECT_TRUE(frame(1, t0 + KeptDrawing::kBusy + std::chrono::milliseconds(16)));
    EXPECT_FALSE(frame(1, t0 + KeptDrawing::kBusy + std::chrono::milliseconds(32)));
}

TEST_F(Panel, AFrameNewReadingsAloneAskedForShowsItHoweverOldUntilWhatItShowsChanges) {
    const auto t0 = KeptDrawing::Clock::now();
    const auto second = [&](int n) { return t0 + n * std::chrono::seconds(1); };
    changes_at = t0 + std::chrono::seconds(10);
    ASSERT_TRUE(frame(1, t0));
    const Drawn built = last;
    // Samples a second apart, far past the longest a drawing stands in a busy window.
    readings_alone = true;
    for (int n = 1; n < 4; ++n) {
        EXPECT_FALSE(frame(1, second(n))) << n;
        EXPECT_TRUE(last == built) << n;
    }
    // A frame something else asked for builds it as any quiet frame does.
    readings_alone = false;
    EXPECT_TRUE(frame(1, second(4)));
    readings_alone = true;
    EXPECT_FALSE(frame(1, second(5)));
    // What it is drawn from, the pointer over it, and the time it said it would change each build it.
    header = "// AGENTS · 2";
    EXPECT_TRUE(frame(2, second(6)));
    EXPECT_FALSE(frame(2, second(7)));
    ImGui::GetIO().MousePos = {50, 100};
    EXPECT_TRUE(frame(2, second(8)));
    ImGui::GetIO().MousePos = {700, 500};
    EXPECT_TRUE(frame(2, second(9)));
    EXPECT_TRUE(frame(2, second(10)));
}

TEST_F(Panel, AMovedWindowBuildsItAgain) {
    ASSERT_TRUE(frame(1));
    ASSERT_TRUE(frame(1));
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({10, 0});
    ImGui::SetNextWindowSize({200, 400});
    ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    EXPECT_FALSE(kept.reusable(1, KeptDrawing::Clock::now()));
    ImGui::End();
    ImGui::Render();
}

} // namespace
} // namespace tallowin::ui
