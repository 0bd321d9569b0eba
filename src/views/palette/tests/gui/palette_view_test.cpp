// The palette on headless frames: the rows it draws, and the one Enter runs,
// are those of the query as the frame's typing left it.

#include "views/palette/palette.hpp"

#include "ui/fonts.hpp"
#include "ui/tests/fresh_context.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <memory>
#include <string>

namespace tallowin::palette {
namespace {

class PaletteFrames : public ::testing::Test {
  protected:
    PaletteFrames() { ui::testing::headless_display(1100, 720); }
    std::optional<app::CommandId> frame(const char* typed, const ListKeys& keys = {}) {
        ui::testing::bake_fonts([] { return app::fonts::rebuild_if_needed(); });
        if (typed) ImGui::GetIO().AddInputCharactersUTF8(typed);
        ImGui::NewFrame();
        const auto chosen = palette_frame({open, reference, query, selection, 1}, keys);
        ImGui::Render();
        return chosen;
    }
    std::unique_ptr<ImGuiContext, void (*)(ImGuiContext*)> context{ui::testing::fresh_context(), ImGui::DestroyContext};
    bool open = true, reference = false;
    std::string query;
    std::size_t selection = 0;
};

// "sett" and Enter in one frame: "set" alone would put the Daemon's setup
// first, and an empty query the first command of all.
TEST_F(PaletteFrames, EnterInTheFrameOfTheLastLetterRunsWhatTheQueryFinds) {
    ASSERT_FALSE(frame(nullptr));  // the field asks for the keyboard
    ASSERT_FALSE(frame(nullptr));  // and has it
    ASSERT_FALSE(frame("set"));
    ASSERT_EQ(query, "set");
    EXPECT_EQ(frame("t", {.enter = true}), app::CommandId::OpenSettings) << query;
    EXPECT_FALSE(open);
}

} // namespace
} // namespace tallowin::palette
