// Letters typed in the frame a field is handed the keyboard reach it.

#include "ui/tests/fresh_context.hpp"
#include "ui/typed_ahead.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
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
    // `chord`: the text a chord took from the frame's input, once the frame has started.
    bool frame(const char* typed, TypedAhead* ahead, const char* chord = nullptr) {
        if (typed) ImGui::GetIO().AddInputCharactersUTF8(typed);
        ImGui::NewFrame();
        forget_chord_text(input, true);
        if (ahead) ahead->frame_started();
        if (chord) {
            input.chord_text = chord;
            forget_chord_text(input, false);
        }
        ImGui::Begin("window");
        ImGui::InputText("##name", &text);
        const bool active = ImGui::IsItemActive();
        if (text.empty() && !active) ImGui::SetKeyboardFocusHere(-1);
        ImGui::End();
        if (ahead) ahead->frame_built(input.chord_text_forgotten);
        ImGui::Render();
        return active;
    }
    std::unique_ptr<ImGuiContext, void (*)(ImGuiContext*)> context{ui::testing::fresh_context(), ImGui::DestroyContext};
    std::string text;
    InputFrame input;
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

// The chord that opened the field typed a letter too: Dear ImGui had it
// before the chord was taken, with its key or a frame later.
TEST_F(FieldAskingForKeys, TheLetterOfTheChordThatHandedTheKeysIsForgotten) {
    struct Case {
        const char* what;
        const char* with_the_key;
        const char* next_frame;
        const char* want;
    };
    const Case cases[] = {
        {"with its key", "E", "hel", "hello"},
        {"a frame later", nullptr, "Ehel", "hello"},
        {"typed in the chord's frame after it", "Eh", "el", "hello"},
    };
    for (const Case& c : cases) {
        text.clear();
        TypedAhead ahead;
        frame(nullptr, &ahead);
        frame(c.with_the_key, &ahead, "E");
        frame(c.next_frame, &ahead);
        frame("lo", &ahead);
        EXPECT_EQ(text, c.want) << c.what;
        ImGui::SetWindowFocus(nullptr);
        ImGui::ClearActiveID();
    }
    // The wait has an end: a letter typed frames later is the user's.
    text.clear();
    TypedAhead ahead;
    frame(nullptr, &ahead, "E");
    for (int i = 0; i < 3; ++i) frame(nullptr, &ahead);
    frame("E", &ahead);
    frame(nullptr, &ahead);
    EXPECT_EQ(text, "E");
}

} // namespace
} // namespace tallowin::app
