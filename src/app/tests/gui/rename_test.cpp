// Renaming tabs: where the edit starts, how a commit trims, and the keys of
// the rename field.

#include "app_fixture.hpp"

#include "views/tabs/rename_field.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <chrono>
#include <filesystem>
#include <thread>

using namespace std::chrono_literals;

using namespace tallowin;
using namespace tallowin::app;
using namespace tallowin::app::testing;

namespace {

TEST(Rename, CommitTrimsAndEmptyFollowsTheShellAgain) {
    Headless h;
    App& app = h.make(no_command_bar());
    tab::Tab& t = app.tab_deck.tabs()[0];
    t.title = "vim";
    t.cwd = "/srv/app";
    struct Case {
        const char* typed;
        std::optional<std::string> title;
    };
    for (const Case& c : {Case{"  two  words ", "two  words"}, Case{"\t \u3000", std::nullopt},
                          Case{"", std::nullopt}, Case{"\u00a0x\u2028", "x"}}) {
        t.user_title = "old";
        app.begin_rename(t.id);
        app.views.rename.text = c.typed;
        app.commit_rename();
        EXPECT_EQ(t.user_title, c.title) << c.typed;
        EXPECT_FALSE(app.views.rename.target);
    }

    // Without a user title the edit starts from the display title; Enter fixes it.
    t.user_title.reset();
    app.begin_rename(t.id);
    const std::string shown = *app.views.rename.text;
    EXPECT_NE(shown.find("vim"), std::string::npos);
    app.commit_rename();
    EXPECT_EQ(t.user_title, shown);
    // With one it starts from the user title.
    t.user_title = "mine";
    app.begin_rename(t.id);
    EXPECT_EQ(app.views.rename.text, "mine");
    // Escape changes nothing, even after an edit.
    app.views.rename.text = "edited";
    app.cancel_rename();
    EXPECT_EQ(t.user_title, "mine");
    EXPECT_FALSE(app.views.rename.target);
    // A second rename replaces the first; a gone tab changes nothing.
    app.begin_rename(t.id);
    app.views.rename.text = "first edit";
    app.begin_rename(999);
    EXPECT_EQ(app.views.rename.text, "");
    app.commit_rename();
    EXPECT_EQ(t.user_title, "mine");
}

// "Rename tab…" chosen with Enter: the Enter belongs to the palette, so the
// field opens, stays open and holds the current title selected, ready to be
// typed over.
TEST(Rename, PaletteEnterOpensTheFieldWithTheTitleSelected) {
    Headless h;
    App& app = h.make(no_command_bar());
    app.tab_deck.tabs()[0].user_title = "build";
    h.frame();
    app.views.palette.open = true;
    app.views.palette.query = "rename tab";
    h.frame({chord_press(Key::Enter, {})});
    EXPECT_FALSE(app.views.palette.open);
    ASSERT_TRUE(app.views.rename.target);
    EXPECT_EQ(app.views.rename.text, "build");
    for (int i = 0; i < 3; ++i) h.frame();
    ASSERT_TRUE(app.views.rename.target);
    EXPECT_EQ(app.tab_deck.tabs()[0].user_title, "build");
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    ASSERT_NE(g.ActiveId, 0u);
    ASSERT_EQ(g.InputTextState.ID, g.ActiveId);
    EXPECT_EQ(g.InputTextState.Stb.select_start, 0);
    EXPECT_EQ(g.InputTextState.Stb.select_end, 5);
    // Typing replaces the selected title; the next Enter is the field's own.
    ImGui::GetIO().AddInputCharactersUTF8("tests");
    h.frame();
    EXPECT_EQ(app.views.rename.text, "tests");
    h.frame({chord_press(Key::Enter, {})});
    EXPECT_FALSE(app.views.rename.target);
    EXPECT_EQ(app.tab_deck.tabs()[0].user_title, "tests");
}

TEST(Rename, EnterAndEscapeInOneFrame) {
    InputFrame both;
    both.events = {ev::Key{Key::Enter, true, false, {}, Key::Enter}, ev::Key{Key::Escape, true, false, {}, Key::Escape}};
    EXPECT_EQ(rename_keys(both, RenameKeys::EscapeFirst), RenameRequest::Cancel);
    EXPECT_EQ(rename_keys(both, RenameKeys::EnterFirst), RenameRequest::Commit);
    InputFrame none;
    none.events = {ev::Key{Key::Enter, false, false, {}, Key::Enter}};
    EXPECT_EQ(rename_keys(none, RenameKeys::EscapeFirst), RenameRequest::None);
}

TEST(Rename, TheFieldKeepsTheKeyboard) {
    Headless h;
    App& app = h.make(no_command_bar());
    std::string text = "abc";
    InputFrame enter;
    enter.events = {ev::Key{Key::Enter, true, false, {}, Key::Enter}};
    RenameRequest got = RenameRequest::None;
    for (int i = 0; i < 3; ++i) {
        if (fonts::rebuild_if_needed() || !ImGui::GetIO().Fonts->IsBuilt()) {
            unsigned char* pixels = nullptr;
            int w = 0, hgt = 0;
            ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &hgt);
        }
        ImGui::NewFrame();
        ImGui::Begin("rename");
        got = tab_rename_field_ui(i == 2 ? enter : InputFrame{}, app.tab_deck.tabs()[0].id, text, 180);
        ImGui::End();
        ImGui::Render();
    }
    EXPECT_EQ(got, RenameRequest::Commit);
    EXPECT_NE(ImGui::GetActiveID(), 0u);  // the field took the keyboard
}

// While a rename is open, typing goes to the field, never to the shell under
// the focused tile, and the Enter that ends it is the field's; afterwards the
// shell gets the keys again.
TEST(Rename, TilesDoNotTakeTheKeyboardWhileRenaming) {
    Headless h;
    App& app = h.make(no_command_bar());
    const std::filesystem::path marker = h.dir / "typed";
    const std::vector<InputEvent> enter{ev::Key{Key::Enter, true, false, {}, Key::Enter},
                                        ev::Key{Key::Enter, false, false, {}, Key::Enter}};
    const auto settle = [&] {
        for (int i = 0; i < 100 && !std::filesystem::exists(marker); ++i) {
            h.frame();
            std::this_thread::sleep_for(20ms);
        }
    };
    app.begin_rename(app.tab_deck.tabs()[0].id);
    EXPECT_TRUE(app.views.keyboard_elsewhere());
    h.frame({ev::Text{"touch " + marker.string()}});
    // The strip's field commits on this Enter; the shell must not run a line.
    h.frame(enter);
    EXPECT_FALSE(app.views.rename.target);
    EXPECT_FALSE(app.views.keyboard_elsewhere());
    settle();
    h.frame(enter);
    settle();
    EXPECT_FALSE(std::filesystem::exists(marker));

    std::vector<InputEvent> typed{ev::Text{"touch " + marker.string()}};
    typed.insert(typed.end(), enter.begin(), enter.end());
    h.frame(typed);
    settle();
    EXPECT_TRUE(std::filesystem::exists(marker));
}

}  // namespace
