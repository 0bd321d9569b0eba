// The tab openers: shells, viewers, and the unique tiles (agents, kestrins,
// consoles) that are focused or brought back rather than made twice.

#include "app_fixture.hpp"

#include "app/openers.hpp"
#include "base/text.hpp"
#include "torvane/agent_tab.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace tallowin;
using namespace tallowin::app;
using namespace tallowin::app::testing;
namespace fs = std::filesystem;

namespace {

// Wraps the real spawner to record the folder each shell is asked to start in, and to fail on
// demand. Tab ids start at 1 and are handed out in order, which is how a wasted id would show at
// the end.
TEST(Openers, ShellsTakeTheActiveFolderAndAFailedOneUsesNoId) {
    Headless h;
    std::vector<std::optional<std::string>> asked;
    bool fail = false;
    AppDeps deps = no_command_bar();
    deps.spawn_shell = [&](TabId id, const std::optional<std::string>& folder, float size) -> base::Result<tab::Tab> {
        // Recorded before the failure check, so a refused spawn is in the list too.
        asked.push_back(folder);
        if (fail) return base::fail("no pty left", "pty");
        return sh_spawner()(id, folder, size);
    };
    LogCapture log;
    App& app = h.make(std::move(deps));
    app.tab_deck.tabs()[0].cwd = "/tmp";
    ASSERT_TRUE(app.tab_deck.set_zoom(app.tab_deck.tabs()[0].id));
    app.new_shell_tab();
    app.tab_deck.tabs()[1].cwd = "/var";
    app.new_shell_tab();
    // Two calls but three entries: `asked[0]` is the first shell, which the App opened by itself
    // in `make`. The third shell got /var because the second had become active.
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[1], "/tmp");
    EXPECT_EQ(asked[2], "/var");
    // `active` is an index and `zoom` a tab id: the third tab is active while the zoom still names
    // the first tab, id 1.
    EXPECT_EQ(app.tab_deck.active(), 2u);
    EXPECT_EQ(app.tab_deck.zoom(), 1u);  // a new shell leaves the zoom alone
    fail = true;
    app.new_shell_tab();
    EXPECT_TRUE(log.has("failed to spawn tab: no pty left"));
    EXPECT_EQ(app.tab_deck.tabs().size(), 3u);
    EXPECT_EQ(app.tab_deck.active(), 2u);
    fail = false;
    EXPECT_FALSE(app.tab_deck.activate(99));  // past the end: refused
    // The refused activation left the third tab active. With its folder unknown, the new shell
    // gets nullopt and not the folder of some other tab.
    app.tab_deck.tabs()[2].cwd.reset();
    app.new_shell_tab();
    EXPECT_EQ(asked.back(), std::nullopt);
    // The shells had ids 1, 2 and 3. The failed spawn took none, so this one is 4 and not 5.
    EXPECT_EQ(app.tab_deck.tabs().back().id, 4u);
}

TEST(Openers, ViewersWithAndWithoutTheFocus) {
    Headless h;
    LogCapture log;
    App& app = h.make(no_command_bar());
    // The upper-case ending checks that the kind of viewer does not depend on the case of the
    // extension.
    const fs::path notes = h.dir / "notes.MD";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // viewer loads it.
    std::ofstream(notes) << "# title\n";
    auto viewer = load_viewer(notes);
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->content, tab::ViewerState::Content::Markdown);
    // No title given, so the file name is used. Opened without the focus, the tab stays in the
    // background and gets a bell mark; the focused one below gets none.
    app.push_viewer_tab(std::move(*viewer), std::nullopt, std::nullopt, false);
    EXPECT_EQ(app.tab_deck.active(), 0u);
    EXPECT_TRUE(app.tab_deck.tabs()[1].bell_at);
    EXPECT_EQ(app.tab_deck.tabs()[1].title, "notes.MD");
    EXPECT_TRUE(log.has("spawn_viewer :: opened viewer tab id=2 idx=1 focus=false (active stays at 0)"));
    app.push_viewer_tab(*load_viewer(notes), "mine", "/srv", true);
    EXPECT_EQ(app.tab_deck.active(), 2u);
    EXPECT_EQ(app.tab_deck.tabs()[2].title, "mine");
    EXPECT_FALSE(app.tab_deck.tabs()[2].bell_at);

    // A file that cannot be read comes back as an error and not as an empty viewer.
    const auto missing = load_viewer(h.dir / "gone.png");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("read "), std::string::npos);
}

TEST(Openers, AnAgentTileIsFocusedOrBroughtBack) {
    Headless h;
    App& app = h.make(no_command_bar());
    // "latest" is not an agent id, so no tile is made and the picker opens instead.
    app.open_agent_tab("latest", "x");
    EXPECT_TRUE(app.views.agent_picker.open);
    EXPECT_EQ(app.tab_deck.tabs().size(), 1u);
    app.open_agent_tab("0123456789abcdef0123456789abcdef", "scout");
    ASSERT_EQ(app.tab_deck.tabs().size(), 2u);
    EXPECT_EQ(app.tab_deck.tabs()[1].title, "scout") << "a run row names no tag";
    ASSERT_TRUE(app.tab_deck.activate(0));
    ASSERT_TRUE(app.tab_deck.set_zoom(app.tab_deck.tabs()[0].id));
    // The same id in another spelling, with braces, dashes and capitals: ids are compared by
    // value, not as text. The zoom, set on the first tab just before, moves to the agent's tile
    // along with the focus.
    app.open_agent_tab("{01234567-89AB-CDEF-0123-456789ABCDEF}", "scout");
    EXPECT_EQ(app.tab_deck.tabs().size(), 2u);
    EXPECT_EQ(app.tab_deck.active(), 1u);
    EXPECT_EQ(app.tab_deck.zoom(), app.tab_deck.tabs()[1].id);
    // Picked by name later, the open tile learns the agent's tag.
    app.open_agent_tab(torvane::AgentSummary{.name = "scout", .tag = "a1", .id = *base::parse_uuid("0123456789abcdef0123456789abcdef")});
    ASSERT_EQ(app.tab_deck.tabs().size(), 2u);
    EXPECT_EQ(app.tab_deck.tabs()[1].title, "scout#a1");
    const auto* chat = std::get_if<tab::AgentChat>(&app.tab_deck.tabs()[1].payload);
    ASSERT_NE(chat, nullptr);
    // The tag is held twice, in the tile's payload and in the agent of its chat, and both must be
    // updated.
    EXPECT_EQ(chat->tag, "a1");
    ASSERT_NE(chat->chat, nullptr);
    EXPECT_EQ(chat->chat->agent.tag, "a1");
    // Closed, it comes back from the recently-closed list with the same id.
    const TabId id = app.tab_deck.tabs()[1].id;
    app.close_tab(1);
    app.open_agent_tab("urn:uuid:01234567-89ab-cdef-0123-456789abcdef", "scout");
    ASSERT_EQ(app.tab_deck.tabs().size(), 2u);
    EXPECT_EQ(app.tab_deck.tabs()[1].id, id);
    // With nothing held a new tile is made.
    app.prefs.config.reopen_window_min = 0;
    app.close_tab(1);
    app.open_agent_tab("0123456789abcdef0123456789abcdef", "scout");
    EXPECT_NE(app.tab_deck.tabs().back().id, id);
}

TEST(Openers, KestrinSourcesMatchByTheirPaths) {
    struct Case {
        KestrinSource a, b;
        bool same;
    };
    // A trailing slash, a doubled slash and a "." make no difference, but letter case does. The
    // module counts as well: a folder with one named is not the same source as the folder alone.
    const std::vector<Case> cases = {
        {{"/k/demo", {}}, {"/k/demo/", {}}, true},
        {{"/k//demo/.", {}}, {"/k/demo", {}}, true},
        {{"/k/demo", {}}, {"/k/Demo", {}}, false},
        {{"/k/demo", "/k/demo/m.wasm"}, {"/k/demo", {}}, false},
        {{"/k/demo", "/k/demo/m.wasm"}, {"/k/demo/", "/k/demo//m.wasm"}, true},
    };
    for (const auto& c : cases) {
        // The tab is built from `a` and asked about `b`, the way an opener compares a request with
        // a tile already there.
        tab::KestrinView view;
        view.folder = c.a.folder;
        view.module = c.a.module;
        const tab::Tab t = tab::Tab::new_kestrin(1, 16, view);
        EXPECT_EQ(c.b.matches_tab(t), c.same) << c.a.folder << " " << c.b.folder;
    }

    Headless h;
    LogCapture log;
    App& app = h.make(no_command_bar());
    app.open_kestrin_tab({"/k/demo", {}});
    ASSERT_EQ(app.tab_deck.tabs().size(), 2u);
    EXPECT_TRUE(log.has("kestrins :: opened /k/demo (tab id=2)"));
    EXPECT_EQ(std::get<tab::KestrinView>(app.tab_deck.tabs()[1].payload).room.size(), 5u + 36u);
    EXPECT_TRUE(fs::exists(h.dir / "session.json"));  // written at once
    ASSERT_TRUE(app.tab_deck.activate(0));
    app.open_kestrin_tab({"/k/demo/", {}});
    EXPECT_EQ(app.tab_deck.tabs().size(), 2u);
    EXPECT_EQ(app.tab_deck.active(), 1u);
    // The same folder with a module named is a different source, so a third tab opens.
    app.open_kestrin_tab({"/k/demo", "/k/demo/other.wasm"});
    EXPECT_EQ(app.tab_deck.tabs().size(), 3u);
}

// A console tile is told apart by its kind as well as its machine name: "lab" through the hub and
// "lab" on this computer are two tiles, and asking again for either adds none.
TEST(Openers, ARemoteConsoleAndALocalMachineOfOneNameEachOpenOnce) {
    Headless h;
    LogCapture log;
    App& app = h.make(no_command_bar());
    app.open_console_tab("lab");
    ASSERT_EQ(app.tab_deck.tabs().size(), 2u);
    EXPECT_EQ(app.tab_deck.active(), 1u);
    // The link tells which machine a terminal is attached to; it is checked for null before its
    // name is read.
    const pty::ConsoleLink* link = app.tab_deck.tabs()[1].terminal()->console();
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->machine_name(), "lab");
    EXPECT_FALSE(link->is_local_machine());
    EXPECT_EQ(app.tab_deck.tabs()[1].title, "⌁ lab");
    // Asked again, the open tile is focused instead of a second one.
    ASSERT_TRUE(app.tab_deck.activate(0));
    app.open_console_tab("lab");
    EXPECT_EQ(app.tab_deck.tabs().size(), 2u);
    EXPECT_EQ(app.tab_deck.active(), 1u);
    // A local machine of the same name is another tile.
    app.open_local_machine_tab("lab");
    ASSERT_EQ(app.tab_deck.tabs().size(), 3u);
    EXPECT_TRUE(app.tab_deck.tabs()[2].terminal()->console()->is_local_machine());
    app.open_local_machine_tab("lab");
    EXPECT_EQ(app.tab_deck.tabs().size(), 3u);
}

}  // namespace
