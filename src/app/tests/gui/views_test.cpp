// The keyboard views for whole frames of a real Dear ImGui context (no window):
// what each reports and how its state moves.

#include "ui/fonts.hpp"
#include "views/quit_dialog/quit_dialog.hpp"
#include "ui/style.hpp"
#include "views/palette/palette.hpp"
#include "views/switcher/switcher.hpp"
#include "views/viewer/view.hpp"
#include "ui/tests/fresh_context.hpp"
#include "ui/tests/window_fit.hpp"
#include "views/commands.hpp"
#include "views/settings/onboarding_window.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <vector>

namespace tallowin {
namespace {

using palette::ListKeys;

// Each test runs view functions inside real ImGui frames on a context of its own. Keys arrive as
// plain structs rather than through ImGui's input, and what a view changes lives in variables the
// test owns, so a test calls `frame`, then reads those variables, the windows or the draw data.
// Windows outlive the frame that drew them, and a size that depends on content takes more than one
// frame to settle, which is why some tests draw the same view several times before they measure
// it.
class Views : public ::testing::Test {
protected:
    void SetUp() override {
        ctx_ = ui::testing::fresh_context();
        app::style::install(ctx_);
        ImGuiIO& io = ImGui::GetIO();
        // Needed before the first frame: ImGui's default display size is negative, and NewFrame
        // asserts on it.
        io.DisplaySize = {1200, 800};
        io.DeltaTime = 1.0f / 60;
        // Null turns off imgui.ini, which the first NewFrame would otherwise read: window places
        // saved by one run would leak into the next.
        io.IniFilename = nullptr;
        frame([] {});
        // Font work has to stand between frames, because ImGui locks the atlas from NewFrame until
        // the frame ends.
        app::fonts::rebuild_if_needed();
        io.Fonts->Build();
    }
    void TearDown() override { ImGui::DestroyContext(ctx_); }

    // Render ends the frame itself, so there is no EndFrame call. Its draw data stays readable
    // after this returns, until the next NewFrame; the dimming test relies on that.
    template <class F>
    void frame(F&& body) {
        ImGui::NewFrame();
        body();
        ImGui::Render();
    }

    ImGuiContext* ctx_ = nullptr;
};

// Storage behind the palette's fields. It must outlive the frame, since the views write their
// changes back into it.
struct PaletteState {
    bool open = true, reference = false;
    std::string query;
    std::size_t selection = 0;
    // Filled by position, so the order here must follow the order of PaletteFields' members.
    palette::PaletteFields fields() { return {open, reference, query, selection, 1}; }
};

TEST_F(Views, PaletteKeyboardReferenceKeepsItOpen) {
    PaletteState st;
    st.query = "keyboard ref";
    std::optional<app::CommandId> chosen;
    frame([&] { chosen = palette::palette_frame(st.fields(), ListKeys{.enter = true}); });
    ASSERT_EQ(chosen, app::CommandId::KeyboardReference);
    EXPECT_TRUE(st.open);
    EXPECT_TRUE(st.reference);
    frame([&] { palette::reference_frame(st.fields(), false); });
    EXPECT_TRUE(st.open);
    // The flag is what closes the reference: with false the frame above left it open, with true
    // both `open` and `reference` are cleared.
    frame([&] { palette::reference_frame(st.fields(), true); });
    EXPECT_FALSE(st.open);
    EXPECT_FALSE(st.reference);
}

TEST_F(Views, ReferenceWindowSizes) {
    struct Case {
        float w, h, want_w, want_h;
    };
    // The width stops at 620, is 24 less than a 600 wide display, and goes no lower than 240. The
    // height stops at 500 and goes no lower than 160. On a 200×150 display the floors win, and the
    // window is larger than the display.
    const Case cases[] = {{1200, 800, 620, 500}, {600, 800, 576, 500}, {1200, 200, 620, 160}, {200, 150, 240, 160}};
    for (const Case& c : cases) {
        ImGui::GetIO().DisplaySize = {c.w, c.h};
        PaletteState st;
        st.reference = true;
        // The same ImGui window lives on from case to case, so its size must follow DisplaySize in
        // the very frame that changes it, not just when the window first appears.
        frame([&] { palette::reference_frame(st.fields(), false); });
        const ImGuiWindow* w = ImGui::FindWindowByName("tallowin — keybindings");
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->Size.x, c.want_w) << c.w << "×" << c.h;
        EXPECT_EQ(w->Size.y, c.want_h) << c.w << "×" << c.h;
    }
}

TEST_F(Views, PaletteRunsAndCloses) {
    PaletteState st;
    st.query = "new tab";
    std::optional<app::CommandId> chosen;
    frame([&] { chosen = palette::palette_frame(st.fields(), ListKeys{.enter = true}); });
    EXPECT_EQ(chosen, app::CommandId::NewTab);
    EXPECT_FALSE(st.open);
}

TEST_F(Views, PaletteEnterWithNoMatchesAndEscape) {
    PaletteState st;
    st.query = "zzzq";
    std::optional<app::CommandId> chosen;
    frame([&] { chosen = palette::palette_frame(st.fields(), ListKeys{.enter = true}); });
    EXPECT_FALSE(chosen);
    EXPECT_TRUE(st.open);
    // Enter alone has just left the palette open on this query, so it is Escape that closes it
    // here.
    frame([&] { chosen = palette::palette_frame(st.fields(), ListKeys{.escape = true, .enter = true}); });
    EXPECT_FALSE(chosen);
    EXPECT_FALSE(st.open);
}

TEST_F(Views, PaletteSelectionWraps) {
    PaletteState st;
    frame([&] { (void)palette::palette_frame(st.fields(), ListKeys{.up = true}); });
    // The empty query lists every row, and Up from row 0 wraps to the last, 36 of 37. Adding or
    // removing a command moves this number.
    EXPECT_EQ(st.selection, 36u);
    frame([&] { (void)palette::palette_frame(st.fields(), ListKeys{.down = true}); });
    EXPECT_EQ(st.selection, 0u);
    st.selection = 99;  // past the end: clamped before use
    std::optional<app::CommandId> chosen;
    frame([&] { chosen = palette::palette_frame(st.fields(), ListKeys{.enter = true}); });
    // 99 becomes 36, the last row, so this also depends on Quit being listed last.
    EXPECT_EQ(chosen, app::CommandId::Quit);
}

TEST_F(Views, SwitcherEnterPicksTheSelectedRow) {
    std::vector<switcher::Entry> entries{
        {switcher::Entry::Kind::Open, 0, 0, 0, "1: A", "/a", false},
        {switcher::Entry::Kind::Open, 1, 0, 0, "2: B", "/b", false},
        {switcher::Entry::Kind::Closed, 0, 5, 3, "D", "/d", false},
    };
    bool open = true;
    std::string query;
    std::size_t selection = 0;
    switcher::Outcome out;
    // Rows read B, A, D: Up from the first selects D, the closed tab.
    frame([&] { out = switcher::switcher_frame({open, query, selection, 1}, entries, 0, ListKeys{.enter = true, .up = true}); });
    ASSERT_TRUE(out.chosen);
    // Up is applied before Enter within the one frame: selection 0 wraps to 2, which is D. Were
    // Enter taken first, the answer would be B, entry 1.
    EXPECT_EQ(*out.chosen, 2u);
    EXPECT_FALSE(open);
    // The pick closed the switcher through this variable, so it is opened again by hand.
    open = true;
    frame([&] { out = switcher::switcher_frame({open, query, selection, 1}, entries, 0, ListKeys{.escape = true}); });
    EXPECT_FALSE(out.chosen);
    EXPECT_FALSE(open);
}

// The dialog's keys, in order over the frames of one opening: where the focus
// goes and what is chosen.
TEST_F(Views, QuitDialogAnswersTheKeyboard) {
    using app::quit::Choice;
    using Keys = ui::DialogKeys;
    // One Keys per frame. `chosen` is what the last frame returned, as each frame overwrites the
    // one before; `focus` is what has built up over all of them.
    struct Case {
        const char* what;
        std::vector<Keys> frames;
        Choice chosen;
        std::size_t focus;
    };
    // Focus counts 0 quit, 1 close idle, 2 cancel, and a move wraps modulo three: 0 − 1 gives 2,
    // and 0 + 3 gives 0. Esc answers Cancel without moving the focus, so that case still ends on
    // 1.
    const Case cases[] = {
        {"Return takes quit, the focus it opens on", {Keys{.take = true}}, Choice::Quit, 0},
        {"Tab to close idle, then Space", {Keys{.move = 1}, Keys{.take = true}}, Choice::CloseIdle, 1},
        {"Tab twice to cancel, then Return", {Keys{.move = 1}, Keys{.move = 1}, Keys{.take = true}}, Choice::Cancel, 2},
        {"Shift+Tab wraps round to cancel", {Keys{.move = -1}, Keys{.take = true}}, Choice::Cancel, 2},
        {"a third step wraps back to quit", {Keys{.move = 3}, Keys{.take = true}}, Choice::Quit, 0},
        {"Esc cancels wherever the focus is", {Keys{.move = 1}, Keys{.cancel = true}}, Choice::Cancel, 1},
        {"a move alone chooses nothing", {Keys{.move = 1}}, Choice::None, 1},
    };
    for (const Case& c : cases) {
        std::size_t focus = 0;
        Choice chosen = Choice::None;
        for (const Keys& keys : c.frames)
            frame([&] { chosen = app::quit::quit_modal(1200, 800, 2, 15, {}, keys, focus); });
        EXPECT_EQ(chosen, c.chosen) << c.what;
        EXPECT_EQ(focus, c.focus) << c.what;
    }
}

// The dimming must cover the deck, which is itself a window: drawn beneath it, it never shows.
TEST_F(Views, QuitDialogDimsTheDeckBehindIt) {
    frame([] {});  // the veil and dialog windows settle into their order on their second frame
    for (int i = 0; i < 2; ++i)
        frame([&] {
            ImGui::SetNextWindowPos({0, 0});
            ImGui::SetNextWindowSize({1200, 800});
            // ImGui places a new window with NoBringToFrontOnFocus at the back, and focusing it
            // does not raise it, so the deck stays beneath ordinary windows.
            ImGui::Begin("deck", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBringToFrontOnFocus);
            ImGui::TextUnformatted("prompt");
            ImGui::End();
            std::size_t focus = 0;
            (void)app::quit::quit_modal(1200, 800, 2, 15, {}, {}, focus);
        });
    const ImDrawData* data = ImGui::GetDrawData();
    ASSERT_NE(data, nullptr);
    int deck = -1, veil = -1;
    // Draw lists come in back to front order, so a higher index is painted later and covers the
    // lower ones. A veil put on ImGui's background list would come before the deck and fail the
    // comparison below.
    for (int i = 0; i < data->CmdListsCount; ++i) {
        const ImDrawList* list = data->CmdLists[i];
        // The owner name may be null, and a string_view must not be built from a null pointer.
        if (std::string_view(list->_OwnerName ? list->_OwnerName : "") == "deck") deck = i;
        // The veil is recognised by its colour, black at alpha 140, so changing the dimming in the
        // dialog means changing it here too. If nothing matches, `veil` stays −1 and the last
        // check fails.
        for (const ImDrawVert& v : list->VtxBuffer)
            if (v.col == IM_COL32(0, 0, 0, 140)) veil = i;
    }
    ASSERT_GE(deck, 0);
    EXPECT_GT(veil, deck);
}

TEST_F(Views, MarkdownIsLaidOutOncePerWidth) {
    viewer::ViewerDoc doc = viewer::ViewerDoc::markdown("# Title\n\nSome *text* and `code`.\n- item\n```\nx\n```\n");
    // A reference into `doc`, so it shows the layout each later draw leaves there.
    auto& md = std::get<viewer::MarkdownContent>(doc.content);
    const auto draw = [&](float width) {
        frame([&] {
            ImGui::SetNextWindowPos({0, 0});
            ImGui::SetNextWindowSize({width, 400});
            ImGui::Begin("tile", nullptr, ImGuiWindowFlags_NoDecoration);
            viewer::viewer_ui(doc, 16);
            ImGui::End();
        });
    };
    draw(600);
    const float first_width = md.layout.width;
    // Kept only to compare addresses. It must not be read through, as a new layout may free the
    // old pieces.
    const auto* pieces = md.layout.pieces.data();
    EXPECT_GT(md.layout.height, 0);
    draw(600);
    EXPECT_EQ(md.layout.pieces.data(), pieces);  // unchanged: not laid out again
    draw(300);
    // Compared with the earlier layout rather than with 300, because the window's padding lies
    // between the tile's width and the text's.
    EXPECT_LT(md.layout.width, first_width);
}

// At the window sizes users have, every line of the keyboard reference, the
// palette and onboarding wraps inside its window, and the last line and the
// close chip are inside it too.
TEST_F(Views, WindowsKeepTheirTextInside) {
    for (const ImVec2 display : {ImVec2{1100, 720}, ImVec2{1600, 1000}}) {
        SCOPED_TRACE(std::to_string(display.x) + "x" + std::to_string(display.y));
        ImGui::GetIO().DisplaySize = display;
        PaletteState reference;
        reference.reference = true;
        // ImGui fits a window to the content measured in the frame before, so the first frame
        // cannot be judged; the later ones let the size settle.
        for (int i = 0; i < 3; ++i) frame([&] { palette::reference_frame(reference.fields(), false); });
        EXPECT_EQ(ui::testing::overflow(ImGui::FindWindowByName("tallowin — keybindings")), "");

        // Each command's help line in turn.
        for (std::size_t n = 0; n < app::COMMANDS.size(); ++n) {
            PaletteState st;
            st.selection = n;
            // No keys are set, so the selection stays on row `n` through all three frames.
            for (int i = 0; i < 3; ++i) frame([&] { (void)palette::palette_frame(st.fields(), ListKeys{}); });
            EXPECT_EQ(ui::testing::overflow(ImGui::FindWindowByName("⌘K")), "") << "row " << n;
        }

        for (const bool with_previous : {false, true}) {
            onboarding::OnboardingState state;
            if (with_previous) state.previous_name = "Vesper";
            settingsview::OnboardingFrame drawn;
            // Each frame replaces `drawn`, so the checks below see the rectangles of the last,
            // settled frame.
            for (int i = 0; i < 3; ++i) frame([&] { drawn = settingsview::onboarding_window(state, display.x, display.y); });
            const ImGuiWindow* window = ImGui::FindWindowByName("tallowin_onboarding");
            EXPECT_EQ(ui::testing::overflow(window), "");
            ASSERT_NE(window, nullptr);
            // Each choice lies inside the window, all at one indent.
            ASSERT_EQ(drawn.drawn.size(), with_previous ? 4u : 3u);
            // A previous name adds a fourth choice. All are held to the first one's left and right
            // edges, so a longer label may not widen or shift its own row.
            for (const auto& d : drawn.drawn) {
                EXPECT_GE(d.x0, window->Pos.x) << d.label;
                EXPECT_LE(d.x1, window->Pos.x + window->Size.x) << d.label;
                EXPECT_LE(d.y1, window->Pos.y + window->Size.y) << d.label;
                EXPECT_EQ(d.x0, drawn.drawn[0].x0) << d.label;
                EXPECT_EQ(d.x1, drawn.drawn[0].x1) << d.label;
            }
            // The interview, its footer with what drafting does under the questions.
            state.interview = true;
            // The same window changes from the choices to the interview, so it needs frames of its
            // own to settle again.
            for (int i = 0; i < 3; ++i) frame([&] { drawn = settingsview::onboarding_window(state, display.x, display.y); });
            EXPECT_EQ(ui::testing::overflow(ImGui::FindWindowByName("tallowin_onboarding"), false), "");
        }
    }
}

} // namespace
} // namespace tallowin
