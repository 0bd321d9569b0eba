// Letters typed in the frame a field is handed the keyboard reach it.

#include "ui/tests/fresh_context.hpp"
#include "ui/typed_ahead.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <memory>
#include <string>

namespace tallowin::app {
namespace {

// A window whose one field asks for the keyboard while it is empty, as the
// machine windows' name fields do; `typed` arrives before the frame.
class FieldAskingForKeys : public ::testing::Test {
  protected:
    FieldAskingForKeys() {
        ui::testing::headless_display(800, 600);
        ui::testing::bake_fonts([] { return false; });
    }
    bool frame(const char* typed, TypedAhead* ahead) {
        if (typed) ImGui::GetIO().AddInputCharactersUTF8(typed);
        ImGui::NewFrame();
        if (ahead) ahead->frame_started();
        ImGui::Begin("window");
        ImGui::InputText("##name", &text);
        const bool active = ImGui::IsItemActive();
        if (text.empty() && !active) ImGui::SetKeyboardFocusHere(-1);
        ImGui::End();
        if (ahead) ahead->frame_built();
        ImGui::Render();
        return active;
    }
    std::unique_ptr<ImGuiContext, void (*)(ImGuiContext*)> context{ui::testing::fresh_context(), ImGui::DestroyContext};
    std::string text;
};

TEST_F(FieldAskingForKeys, TheLettersOfTheFrameItTakesTheKeysInAreKept) {
    TypedAhead ahead;
    ASSERT_FALSE(frame(nullptr, &ahead));
    // The frame the field takes the keys in: Dear ImGui skips its letters.
    ASSERT_TRUE(frame("la", &ahead));
    EXPECT_EQ(text, "");
    frame("b", &ahead);
    EXPECT_EQ(text, "lab");
    // Once it has them, nothing is given twice.
    frame("s", &ahead);
    EXPECT_EQ(text, "labs");
}

} // namespace
} // namespace tallowin::app
