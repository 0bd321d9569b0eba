// The agent picker on headless frames: the agent Enter takes is that of the
// filter as the frame's typing left it.

#include "views/agent_picker/agent_picker.hpp"

#include "torvane/agent_picker.hpp"
#include "torvane/shared.hpp"
#include "ui/fonts.hpp"
#include "ui/tests/fresh_context.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <memory>
#include <string>

namespace tallowin::views::agent_picker {
namespace {

class AgentPickerFrames : public ::testing::Test {
  protected:
    AgentPickerFrames() {
        ui::testing::headless_display(1100, 720);
        picker.open = true;
        picker.agents = {{.name = "setup", .tag = "a"}, {.name = "settings", .tag = "b"}};
    }
    std::optional<torvane::AgentSummary> frame(const char* typed, const palette::ListKeys& keys = {}) {
        ui::testing::bake_fonts([] { return app::fonts::rebuild_if_needed(); });
        if (typed) ImGui::GetIO().AddInputCharactersUTF8(typed);
        ImGui::NewFrame();
        auto chosen = agent_picker_frame(picker, shared, keys);
        ImGui::Render();
        return chosen;
    }
    std::unique_ptr<ImGuiContext, void (*)(ImGuiContext*)> context{ui::testing::fresh_context(), ImGui::DestroyContext};
    torvane::TorvaneShared shared{[] {}, {}, nullptr};
    torvane::AgentPicker picker;
};

// "set" finds both agents, "setup" on top; "sett" only "settings".
TEST_F(AgentPickerFrames, EnterInTheFrameOfTheLastLetterTakesWhatTheFilterFinds) {
    ASSERT_FALSE(frame(nullptr)); // the field asks for the keyboard
    ASSERT_FALSE(frame(nullptr)); // and has it
    ASSERT_FALSE(frame("set"));
    ASSERT_EQ(picker.query, "set");
    const auto chosen = frame("t", {.enter = true});
    ASSERT_TRUE(chosen) << picker.query;
    EXPECT_EQ(chosen->name, "settings");
    EXPECT_FALSE(picker.open);
}

} // namespace
} // namespace tallowin::views::agent_picker
