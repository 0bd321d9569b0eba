// The switcher on headless frames: the row Enter jumps to is that of the
// query as the frame's typing left it.

#include "views/switcher/switcher.hpp"

#include "ui/fonts.hpp"
#include "ui/tests/fresh_context.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <memory>
#include <string>

namespace tallowin::switcher {
namespace {

class SwitcherFrames : public ::testing::Test {
  protected:
    SwitcherFrames() { ui::testing::headless_display(1100, 720); }
    Outcome frame(const char* typed, const palette::ListKeys& keys = {}) {
        ui::testing::bake_fonts([] { return app::fonts::rebuild_if_needed(); });
        if (typed) ImGui::GetIO().AddInputCharactersUTF8(typed);
        ImGui::NewFrame();
        const Outcome out = switcher_frame({open, query, selection, 1}, entries, std::nullopt, keys);
        ImGui::Render();
        return out;
    }
    std::unique_ptr<ImGuiContext, void (*)(ImGuiContext*)> context{ui::testing::fresh_context(), ImGui::DestroyContext};
    std::vector<Entry> entries{{.tab_index = 0, .label = "1: setup"}, {.tab_index = 1, .label = "2: settings"}};
    bool open = true;
    std::string query;
    std::size_t selection = 0;
};

// "set" finds both tabs, the first on top; "sett" only the second.
TEST_F(SwitcherFrames, EnterInTheFrameOfTheLastLetterJumpsToWhatTheQueryFinds) {
    ASSERT_FALSE(frame(nullptr).chosen); // the field asks for the keyboard
    ASSERT_FALSE(frame(nullptr).chosen); // and has it
    ASSERT_FALSE(frame("set").chosen);
    ASSERT_EQ(query, "set");
    EXPECT_EQ(frame("t", {.enter = true}).chosen, 1u) << query;
    EXPECT_FALSE(open);
}

} // namespace
} // namespace tallowin::switcher
