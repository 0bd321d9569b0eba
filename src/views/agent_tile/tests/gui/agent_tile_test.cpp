// The agent tile drawn on headless Dear ImGui frames in tiles as narrow as
// the deck makes them, after a turn that gave the tab its session: what it
// paints is read back from the frame's vertices.

#include "views/agent_tile/agent_tile.hpp"

#include "torvane/agent_tab.hpp"
#include "torvane/shared.hpp"
#include "ui/fonts.hpp"
#include "ui/style.hpp"
#include "ui/tests/fresh_context.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <memory>
#include <string>
#include <string_view>

namespace tallowin::views::agent_tile {
namespace {

struct Box {
    float x0 = FLT_MAX, y0 = FLT_MAX, x1 = -FLT_MAX, y1 = -FLT_MAX;
    [[nodiscard]] bool empty() const { return x0 > x1; }
    void add(ImVec2 p) { x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y); }
};

class AgentTile : public ::testing::Test {
protected:
    AgentTile() : context_(ui::testing::fresh_context(), ImGui::DestroyContext) {
        ui::testing::headless_display(1000, 700);
        app::style::install(ImGui::GetCurrentContext());
        tab.lines.push_back({torvane::TranscriptLine::User{"hello agent"}});
        tab.lines.push_back({torvane::TranscriptLine::Assistant{"Hello from scout."}});
    }
    // One frame of the tile in a window `width` points wide; its window.
    ImGuiWindow* frame(float width) {
        ui::testing::bake_fonts([] { return app::fonts::rebuild_if_needed(); });
        ImGui::NewFrame();
        ImGui::SetNextWindowPos({100, 50});
        ImGui::SetNextWindowSize({width, 400});
        // No background or border of its own: what is painted is the tile's.
        ImGui::Begin("tile", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground);
        (void)torvane_view_ui(tab);
        ImGuiWindow* window = ImGui::GetCurrentWindow();
        ImGui::End();
        ImGui::Render();
        return window;
    }
    // The vertices of the window's list in `colour`, or of every colour.
    static Box painted(const ImGuiWindow* w, std::optional<app::Rgba> colour = std::nullopt) {
        Box box;
        const ImU32 want = colour ? app::style::to_imgui(*colour) : 0;
        for (const ImDrawVert& v : w->DrawList->VtxBuffer)
            if (!colour || v.col == want) box.add(v.pos);
        return box;
    }

    std::unique_ptr<ImGuiContext, void (*)(ImGuiContext*)> context_;
    torvane::TorvaneTab tab{{.name = "scout", .tag = "a1", .status = "active", .id = {1}},
                            "s-77-0123456789abcdef0123",
                            std::make_shared<torvane::TorvaneShared>([] {}, hub::TorvaneSettings{}, nullptr)};
};

TEST_F(AgentTile, NarrowTilesKeepEveryPartInsideAndApart) {
    const app::ThemeColors c = app::current_theme_colors();
    for (const float width : {300.0f, 140.0f, 600.0f}) {
        (void)frame(width);
        const ImGuiWindow* w = frame(width);
        // Every part of the tile within the tile's own rectangle.
        const Box all = painted(w);
        EXPECT_GE(all.x0, w->Pos.x - 1) << width;
        EXPECT_LE(all.x1, w->Pos.x + w->Size.x + 1) << width;
        // The status word and the session label do not overlap.
        const Box status = painted(w, status_color("active", c));
        ASSERT_FALSE(status.empty()) << width;
        Box session;
        for (const ImDrawVert& v : w->DrawList->VtxBuffer)
            if (v.col == app::style::to_imgui(c.text.fg_ghost) && v.pos.y < status.y1 + 40) session.add(v.pos);
        ASSERT_FALSE(session.empty()) << width;
        const bool same_line = session.y0 < status.y1 && status.y0 < session.y1;
        EXPECT_FALSE(same_line && session.x0 < status.x1) << width << ": the session label stands on the status";
    }
}

// The transcript's child window of the last frame.
ImGuiWindow* transcript_window() {
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (std::string_view(w->Name).find("torvane_transcript") != std::string_view::npos) return w;
    return nullptr;
}

// A long conversation: once laid out, the lines out of view are stepped
// over, yet the transcript keeps its length and the lines in view, scrolled
// anywhere, are painted from the view's top to its bottom.
TEST_F(AgentTile, ALongTranscriptDrawsOnlyTheLinesInViewAndKeepsItsLength) {
    tab.lines.clear();
    for (int i = 0; i < 300; ++i) {
        tab.lines.push_back({torvane::TranscriptLine::User{"question " + std::to_string(i)}});
        tab.lines.push_back({torvane::TranscriptLine::Tool{"grep", R"({"pattern":"x"})"}});
        tab.lines.push_back({torvane::TranscriptLine::Assistant{"answer " + std::to_string(i) +
                                                                "\nwith a second line that is long enough to wrap "
                                                                "in a tile of six hundred points, or nearly"}});
    }
    for (int i = 0; i < 3; ++i) (void)frame(600);
    tab.line_heights = {};
    (void)frame(600);
    const ImGuiWindow* all = transcript_window();
    ASSERT_NE(all, nullptr);
    const float length = all->ContentSize.y;
    (void)frame(600);
    const ImGuiWindow* stepped = transcript_window();
    EXPECT_NEAR(stepped->ContentSize.y, length, 0.5f);

    for (const float at : {0.0f, 0.37f, 0.8f}) {
        ImGui::SetScrollY(transcript_window(), at * transcript_window()->ScrollMax.y);
        (void)frame(600);
        (void)frame(600);
        const ImGuiWindow* w = transcript_window();
        Box text;
        for (const ImDrawVert& v : w->DrawList->VtxBuffer)
            if (v.pos.y >= w->InnerRect.Min.y && v.pos.y <= w->InnerRect.Max.y) text.add(v.pos);
        ASSERT_FALSE(text.empty()) << at;
        EXPECT_LT(text.y0 - w->InnerRect.Min.y, 40) << at << ": a gap at the view's top";
        EXPECT_LT(w->InnerRect.Max.y - text.y1, 40) << at << ": a gap at the view's bottom";
    }
}

} // namespace
} // namespace tallowin::views::agent_tile
