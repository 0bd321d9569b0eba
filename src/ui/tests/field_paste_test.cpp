#include "ui/field_paste.hpp"

#include "ui/tests/fresh_context.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <optional>
#include <string>

namespace tallowin::ui {
namespace {

using app::InputFrame;
namespace ev = app::ev;

// One field with the keyboard in a window, drawn frame by frame as the window host does.
struct OneField {
    ImGuiContext* context = testing::fresh_context();
    int reads = 0;
    base::Result<std::string> clipboard = std::string("from the reader");
    FieldClipboard field_clipboard{[this] {
        ++reads;
        return clipboard;
    }};
    std::string text;
    std::optional<std::string> problem;

    OneField() {
        testing::headless_display(800, 600);
        ImGuiIO& io = ImGui::GetIO();
        io.KeyMap[ImGuiKey_V] = 'V';
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        field_clipboard.install(io);
        // The field takes the keyboard, and Dear ImGui says it wants text from the frame after.
        frame(nullptr, true);
        frame(nullptr);
        frame(nullptr);
    }
    ~OneField() { ImGui::DestroyContext(context); }
    void frame(InputFrame* input, bool focus = false) {
        ImGuiIO& io = ImGui::GetIO();
        if (input) field_clipboard.take_paste_request(*input, io);
        ImGui::NewFrame();
        ImGui::Begin("w");
        if (focus) ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##field", &text);
        problem = field_paste_problem();
        ImGui::End();
        ImGui::Render();
        field_clipboard.frame_done(io);
    }
    void paste_request(ev::Paste paste) {
        InputFrame input;
        input.events.emplace_back(std::move(paste));
        frame(&input);
        EXPECT_TRUE(std::holds_alternative<std::monostate>(input.events[0])) << "the request is the field's";
        frame(nullptr);
    }
};

// The chord's request is pasted as read, once: the clipboard is not read again.
TEST(FieldPaste, APasteRequestGoesIntoTheFieldWithoutASecondRead) {
    OneField f;
    const std::string large(5u << 20, 'j');
    f.paste_request({large, {}});
    EXPECT_EQ(f.text.size(), large.size());
    EXPECT_EQ(f.reads, 0);
    EXPECT_FALSE(f.problem);
    EXPECT_FALSE(ImGui::GetIO().KeyCtrl) << "the keys are the keyboard's again";
}

TEST(FieldPaste, APasteThatBringsNothingSaysWhyInTheField) {
    struct Case {
        const char* what;
        ev::Paste request;
        const char* sentence;
    };
    const Case cases[] = {
        {"no text", {{}, "the clipboard holds no text"}, "nothing was pasted: the clipboard holds no text"},
        {"no owner", {{}, "the clipboard could not be read: no owner"},
         "nothing was pasted: the clipboard could not be read: no owner"},
    };
    for (const Case& c : cases) {
        OneField f;
        f.paste_request(c.request);
        EXPECT_EQ(f.problem, c.sentence) << c.what;
        EXPECT_TRUE(f.text.empty()) << c.what;
        // The next paste that brings text takes the sentence away.
        f.paste_request({"x", {}});
        EXPECT_FALSE(f.problem) << c.what;
        EXPECT_EQ(f.text, "x") << c.what;
    }
}

// Dear ImGui's own paste (Ctrl+V) asks the reader, and says why when it brings nothing.
TEST(FieldPaste, TheFieldsOwnPasteReadsThroughTheReader) {
    OneField f;
    EXPECT_STREQ(f.field_clipboard.text_for_paste(), "from the reader");
    EXPECT_EQ(f.reads, 1);
    f.clipboard = base::fail("the clipboard could not be read: no owner");
    EXPECT_STREQ(f.field_clipboard.text_for_paste(), "");
    EXPECT_EQ(f.field_clipboard.problem(), "nothing was pasted: the clipboard could not be read: no owner");
}

// With no field taking text the request stays for the terminal.
TEST(FieldPaste, WithoutAFieldTheRequestStaysForTheTile) {
    FieldClipboard clipboard{[] { return base::Result<std::string>(std::string()); }};
    ImGuiIO io{};
    io.WantTextInput = false;
    InputFrame input;
    input.events.emplace_back(ev::Paste{"ls", {}});
    clipboard.take_paste_request(input, io);
    EXPECT_TRUE(std::holds_alternative<ev::Paste>(input.events[0]));
}

} // namespace
} // namespace tallowin::ui
