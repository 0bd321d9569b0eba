// Restoring saved tabs at start-up: a round trip through session.json and the
// scrollback files with real shells, and the saved tabs that are left out.

#include "app_fixture.hpp"

#include "base/files.hpp"
#include "scrollback/files.hpp"
#include "session/file.hpp"
#include "viewer/doc.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <sys/wait.h>

using namespace tallowin;
using namespace tallowin::app;
using namespace tallowin::app::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// These tests write a session.json, and often scrollback files, into a temporary folder, build a
// headless app over it and check the tabs, the log and the files left behind. The fixture supplies
// the folder, the captured log and the snapshot of a plain shell. A session has to be on disk
// before make(), which reads it and sets up the tabs. Restored shells come later from a worker, so
// a test that needs a running shell draws frames until none is pending, and pumps a tab before
// reading its screen.
class RestoreFixture : public ::testing::Test {
protected:
    // The process id keeps test programs running side by side apart, and the test's name keeps the
    // tests of one program apart.
    fs::path dir = fs::temp_directory_path() / ("tallowin-restore-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    LogCapture log;

    void SetUp() override {
        // A run that was killed never reached TearDown, and a later process may get the same id,
        // so leftovers are cleared first. Only config is made here, since the tests write into it
        // directly.
        fs::remove_all(dir);
        fs::create_directories(dir / "config");
    }
    void TearDown() override { fs::remove_all(dir); }

    // Each call gives a fresh set pointing at the same two folders, which is how a second app in
    // one test finds what the first one saved. A test that needs another spawner changes its own
    // copy.
    AppDeps deps() const {
        AppDeps d;
        d.config_dir = dir / "config";
        d.data_dir = dir / "data";
        d.command_bar_shell = false;
        return d;
    }

    void write_session(const session::SessionState& state) const {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before an app can read it.
        std::ofstream(dir / "config" / "session.json") << session::SessionState::serialize(state);
    }

    // Frames until every restored shell has come from the worker.
    static void shells_up(Headless& h) {
        // Tabs without a terminal are passed over, and an empty deck counts as ready. The worker's
        // result is awaited by drawing frames, not by sleeping alone. ASSERT_TRUE needs a function
        // returning void, so a time-out shows up as a failed test and not as a return value.
        ASSERT_TRUE(h.frames_until([&] {
            return std::ranges::none_of(h.app->tab_deck.tabs(), [](const tab::Tab& t) {
                return t.terminal() && t.terminal()->shell_pending();
            });
        }));
    }

    // Without a folder the snapshot's cwd stays empty, which a failed restore logs as cwd=None.
    static session::TabSnapshot shell(std::optional<std::string> cwd = {}) {
        session::TabSnapshot s;
        s.kind = session::TabKind::Shell;
        s.cwd = std::move(cwd);
        return s;
    }
};

TEST_F(RestoreFixture, ThreeShellsComeBackWithFoldersTitlesDeckAndTheLastCommand) {
    const fs::path work = dir / "work";
    fs::create_directories(work);
    std::vector<std::string> keys;
    {
        // The first app lives in a block of its own, so it is gone before the second one opens the
        // same folders.
        Headless h;
        App& app = h.make(deps());
        app.new_shell_tab();
        app.new_shell_tab();
        // A real cd; the report is what a prompt hook sends.
        app.tab_deck.tabs()[0].terminal()->write("cd '" + work.string() +
                                      "' && printf '\\033]7;file://host%s\\007' \"$PWD\" && echo first-run\n");
        // The screen alone would not do, because the echo of the typed line also ends in
        // first-run. The folder changes once the report has been read, which shows that the cd
        // ran.
        ASSERT_TRUE(wait_until([&] {
            app.tab_deck.tabs()[0].pump();
            return app.tab_deck.tabs()[0].cwd == work.string() &&
                   screen_text(app.tab_deck.tabs()[0]).find("first-run\n") != std::string::npos;
        }));
        app.begin_rename(app.tab_deck.tabs()[1].id);
        // The outer blanks are there to be trimmed and the inner double blank to be kept, so the
        // saved title is "build  logs".
        app.views.rename.text = "  build  logs ";
        app.commit_rename();
        app.tab_deck.tabs()[2].last_command = "echo again";
        ASSERT_TRUE(app.tab_deck.activate(2));
        app.minimize_tile(app.tab_deck.tabs()[1].id);
        // The keys are copied as strings, since the tabs they come from are destroyed with this
        // block.
        for (const auto& t : app.tab_deck.tabs()) keys.push_back(t.key);
        app.on_exit();
        EXPECT_TRUE(log.has("on_exit: persisting session (3 tabs)"));
    }
    const auto text = base::read_file(dir / "config" / "session.json");
    ASSERT_TRUE(text);
    // The compared text is exactly 16 characters long, so this fixes the layout of the file's
    // start as well as the version.
    EXPECT_EQ(text->substr(0, 16), "{\n  \"version\": 1");

    Headless h;
    // The clock starts before the app is built, so the time measured further down can only be
    // longer than the app's own wait, never shorter.
    const auto start = SteadyClock::now();
    App& app = h.make(deps());
    ASSERT_EQ(app.tab_deck.tabs().size(), 3u);
    // The earlier output waits for the tile's first frame.
    tab::Tab& first = app.tab_deck.tabs()[0];
    ASSERT_TRUE(first.terminal()->earlier_output);
    EXPECT_NE(first.terminal()->earlier_output->find("first-run"), std::string::npos);
    EXPECT_NE(first.terminal()->earlier_output->find("earlier"), std::string::npos);
    shells_up(h);
    for (std::size_t i = 0; i < 3; ++i) {
        // Keys survive the restart, while ids are dealt out anew from 1 in the saved order.
        EXPECT_EQ(app.tab_deck.tabs()[i].key, keys[i]);
        EXPECT_EQ(app.tab_deck.tabs()[i].id, i + 1);
    }
    EXPECT_EQ(app.tab_deck.tabs()[0].cwd, work.string());
    EXPECT_EQ(app.tab_deck.tabs()[1].user_title, "build  logs");
    // The active tab is an index and the minimized one an id: index 2 is the third tab, and id 2
    // is the second, at index 1.
    EXPECT_EQ(app.tab_deck.active(), 2u);
    EXPECT_EQ(app.tab_deck.deck().minimized.size(), 1u);
    EXPECT_EQ(app.tab_deck.deck().minimized[0].tab, 2u);
    EXPECT_EQ(app.tab_deck.tabs()[2].last_command, "echo again");

    // The folder is the saved one (the tile is narrow: the answer may wrap).
    first.terminal()->write("pwd\n");
    ASSERT_TRUE(wait_until([&] {
        first.pump();
        std::string joined = screen_text(first);
        // With the line breaks gone, the echoed "pwd" stands directly before its answer, and an
        // answer wrapped over several rows is whole again.
        std::erase(joined, '\n');
        return joined.find("pwd" + work.string()) != std::string::npos;
    })) << screen_text(first);

    // The last command is typed, not run, no sooner than 0.4 s after the start.
    tab::Tab& third = app.tab_deck.tabs()[2];
    ASSERT_TRUE(wait_until([&] {
        third.pump();
        // "echo again" is 10 bytes long, and the tab at index 2 has id 3.
        return log.has("tab 3 :: replaying last command (10 bytes)");
    }));
    EXPECT_GE(SteadyClock::now() - start, 400ms);
    ASSERT_TRUE(wait_until([&] {
        third.pump();
        return screen_text(third).find("echo again") != std::string::npos;
    }));
    // Waiting for something that must not happen needs a fixed pause: a command that did run would
    // have printed by then.
    std::this_thread::sleep_for(200ms);
    third.pump();
    // The typed text has a blank before "again", so only the command's output could put the word
    // on a line of its own.
    EXPECT_EQ(screen_text(third).find("\nagain\n"), std::string::npos) << screen_text(third);
}

TEST_F(RestoreFixture, LeftOutTabsSayWhyAndUseNoId) {
    session::SessionState state;
    auto kind = [](session::TabKind k) {
        session::TabSnapshot s;
        s.kind = k;
        return s;
    };
    // The field is a pointer to member, so one helper fills any string field. The snapshot is
    // taken by value and returned, which lets it wrap a call of kind().
    auto with = [](session::TabSnapshot s, auto field, std::string value) {
        s.*field = std::move(value);
        return s;
    };
    using K = session::TabKind;
    using S = session::TabSnapshot;
    // Only the two shells, at indices 2 and 8, can come back. They get ids 1 and 2, so the tabs
    // skipped before and between them use up none.
    state.tabs = {
        kind(K::Retired),
        kind(K::Daemon),
        shell(),
        kind(K::LocalMachine),
        with(kind(K::Kestrin), &S::kestrin_folder, "relative/folder"),
        with(kind(K::Viewer), &S::viewer_path, dir.string()),
        kind(K::Viewer),
        with(kind(K::Agent), &S::agent_id, "not-a-uuid"),
        shell(),
    };
    state.active = 1;  // a tab that is left out: the first restored tab is active
    write_session(state);
    Headless h;
    App& app = h.make(deps());
    ASSERT_EQ(app.tab_deck.tabs().size(), 2u);
    EXPECT_EQ(app.tab_deck.tabs()[0].id, 1u);
    EXPECT_EQ(app.tab_deck.tabs()[1].id, 2u);
    EXPECT_EQ(app.tab_deck.active(), 0u);
    // Each reason has to appear exactly once. The viewer without a path and the agent with a
    // malformed id are covered by the tab count alone.
    for (const char* line : {"session :: skipping a tab this version does not restore",
                             "session :: the pet is on — the assistant's tile is not restored",
                             "session :: skipping a local machine tab with no name",
                             "session :: skipping a kestrin tile with no folder it could be in"})
        EXPECT_EQ(log.count(line), 1) << line;
    // The viewer's path is the test's own folder, which does exist: a path that is not a file is
    // reported in the same words.
    EXPECT_TRUE(log.has("session :: " + dir.string() + " is gone; its viewer is not restored"));
}

TEST_F(RestoreFixture, FilesAndKindsThatComeBack) {
    const fs::path notes = dir / "notes.md";
    std::ofstream(notes) << "# notes\n";
    session::SessionState state;
    session::TabSnapshot viewer;
    viewer.kind = session::TabKind::Viewer;
    viewer.viewer_path = notes.string();
    viewer.user_title = "docs";
    viewer.key = "viewer-key-1";
    session::TabSnapshot agent;
    agent.kind = session::TabKind::Agent;
    // The id is accepted in braces, without dashes and in mixed case; its first two digits, 01,
    // become the first byte checked below.
    agent.agent_id = "{0123456789ABCDEF0123456789abcdef}";
    // A session of nothing but blanks is restored as no session at all.
    agent.agent_session = "   ";
    session::TabSnapshot kestrin;
    kestrin.kind = session::TabKind::Kestrin;
    kestrin.kestrin_folder = (dir / "k").string();
    // The module lies one level too deep, in k/sub and not in k, so the tile comes back without it
    // but with its folder's room.
    kestrin.kestrin_module = (dir / "k" / "sub" / "m.wasm").string();
    kestrin.kestrin_room = "tile-1";
    kestrin.key = "kestrin-key-1";
    state.tabs = {viewer, agent, kestrin};
    state.active = 2;
    write_session(state);
    Headless h;
    App& app = h.make(deps());
    ASSERT_EQ(app.tab_deck.tabs().size(), 3u) << log.lines().back().text;
    EXPECT_EQ(app.tab_deck.tabs()[0].kind(), tab::TabKind::Viewer);
    EXPECT_EQ(app.tab_deck.tabs()[0].user_title, "docs");
    EXPECT_EQ(app.tab_deck.tabs()[0].key, "viewer-key-1");
    const auto& chat = std::get<tab::AgentChat>(app.tab_deck.tabs()[1].payload);
    EXPECT_EQ(chat.name, "agent");
    EXPECT_EQ(chat.agent_id[0], 0x01);
    EXPECT_FALSE(chat.session_id);
    const auto& k = std::get<tab::KestrinView>(app.tab_deck.tabs()[2].payload);
    EXPECT_FALSE(k.module);  // not directly in its folder
    EXPECT_EQ(k.room, "tile-1");  // its stored data lies under that room
    EXPECT_NE(app.tab_deck.tabs()[2].key, "kestrin-key-1");  // a kestrin tile keeps its fresh key
    EXPECT_EQ(app.tab_deck.active(), 2u);
}

TEST_F(RestoreFixture, AViewerOfAFileThatTurnedBinaryComesBackSayingWhy) {
    const fs::path notes = dir / "notes.md";
    // The length is given because the last byte is a zero, which would otherwise end the string.
    // The first byte, 0x89, cannot begin a UTF-8 character, so the file fails as text despite its
    // .md name.
    std::ofstream(notes, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n\xff\xfe\x00", 11);
    session::SessionState state;
    session::TabSnapshot viewer;
    viewer.kind = session::TabKind::Viewer;
    viewer.viewer_path = notes.string();
    viewer.user_title = "notes";
    // The shell beside it makes the count telling: with the viewer alone, one tab could also be
    // the new shell that an empty restore opens.
    state.tabs = {viewer, shell()};
    write_session(state);
    Headless h;
    App& app = h.make(deps());
    ASSERT_EQ(app.tab_deck.tabs().size(), 2u) << "the viewer tab is kept";
    const tab::Tab& t = app.tab_deck.tabs()[0];
    EXPECT_EQ(t.user_title, "notes");
    const auto& shown = std::get<tab::ViewerState>(t.payload);
    EXPECT_EQ(shown.path, notes) << "kept for the next start, when the file may be text again";
    EXPECT_EQ(shown.content, tab::ViewerState::Content::Markdown);
    ASSERT_TRUE(shown.doc);
    // The tab's document carries the reason in place of the text, and the path and title stay as
    // saved.
    EXPECT_EQ(shown.doc->unreadable, "read " + notes.string() + ": the file is not UTF-8 text");
}

TEST_F(RestoreFixture, AShortKeyIsNotAdoptedButItsOutputComesBack) {
    // Seven characters are enough to name a scrollback file but too few for the key to be adopted,
    // so the output is found under the old key while the tab gets a new one.
    const auto file = scrollback::path(dir / "data", "abcdefg");
    ASSERT_TRUE(file);
    scrollback::write_file(*file, "old line without end");
    session::SessionState state;
    auto s = shell();
    s.key = "abcdefg";
    s.last_command = "[A[B";
    state.tabs = {s};
    write_session(state);
    Headless h;
    App& app = h.make(deps());
    ASSERT_EQ(app.tab_deck.tabs().size(), 1u);
    EXPECT_NE(app.tab_deck.tabs()[0].key, "abcdefg");
    EXPECT_FALSE(app.tab_deck.tabs()[0].last_command);
    EXPECT_FALSE(app.tab_deck.tabs()[0].terminal()->replay_command);
    const auto& earlier = app.tab_deck.tabs()[0].terminal()->earlier_output;
    ASSERT_TRUE(earlier);
    // Searching backwards from position 0 is a test for a prefix. The saved text has no line end,
    // so a colour reset and a line break are added, and whatever follows starts plain on a fresh
    // row.
    EXPECT_EQ(earlier->rfind("old line without end\x1b[0m\r\n", 0), 0u) << *earlier;
}

TEST_F(RestoreFixture, AnAgentSessionIsResumedOnce) {
    // A fake claude on PATH notes each run.
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    const fs::path runs = dir / "runs";
    // "$*" joins the arguments with blanks and >> appends, so the file gets one line for each run
    // and a second run would show.
    std::ofstream(bin / "claude") << "#!/bin/sh\necho \"$*\" >> '" << runs.string() << "'\n";
    fs::permissions(bin / "claude", fs::perms::owner_all);
    // The value is copied at once, because the pointer from getenv may no longer hold after
    // setenv.
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);

    session::SessionState state;
    auto s = shell();
    // The old id in the command is replaced, not kept: "-r old-id" goes, "--permission-mode plan"
    // stays and "--resume abc-1" is added, as the last check reads.
    s.last_command = "claude -r old-id --permission-mode plan";
    s.resume = session::ResumeSnapshot{"claude", "abc-1", std::nullopt};
    auto skipping = shell();
    // The second tab differs by its flag. It is not resumed; its command is only typed at the
    // prompt, so it adds no line to the file.
    skipping.last_command = "claude --dangerously-skip-permissions";
    skipping.resume = session::ResumeSnapshot{"claude", "abc-2", std::nullopt};
    state.tabs = {s, skipping};
    write_session(state);
    Headless h;
    App& app = h.make(deps());
    // PATH is put back only once the shells are up, since a process takes its environment when it
    // starts.
    shells_up(h);
    ::setenv("PATH", old_path.c_str(), 1);
    ASSERT_EQ(app.tab_deck.tabs().size(), 2u);
    EXPECT_TRUE(log.has("session :: resuming an agent session in tab 1"));
    EXPECT_FALSE(log.has("session :: resuming an agent session in tab 2"));
    EXPECT_TRUE(app.tab_deck.tabs()[1].terminal()->replay_command);
    EXPECT_FALSE(app.tab_deck.tabs()[1].terminal()->replay_runs);
    ASSERT_TRUE(wait_until([&] {
        for (auto& t : app.tab_deck.tabs()) t.pump();
        // The file exists before its line is complete, so the line end is awaited too.
        return fs::exists(runs) && base::read_file(runs)->find('\n') != std::string::npos;
    }));
    // This leaves time for a run too many, which would add a second line.
    std::this_thread::sleep_for(300ms);
    for (auto& t : app.tab_deck.tabs()) t.pump();
    EXPECT_EQ(*base::read_file(runs), "--permission-mode plan --resume abc-1\n");
}

// The window does not wait for restored shells: the tabs are there at once,
// the shells come from a worker (the tab in front first), and what is typed
// before a shell is up reaches it.
TEST_F(RestoreFixture, RestoredShellsStartAfterTheWindowIsUp) {
    session::SessionState state;
    for (int i = 0; i < 5; ++i) state.tabs.push_back(shell());
    state.active = 3;
    write_session(state);
    // The gate holds every spawn until the test opens it. A shared future can be waited on by any
    // number of calls, each through the spawner's copy.
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    // The spawner keeps shared ownership of the list and its mutex, as it runs on the worker while
    // the test reads the list from its own thread.
    auto order = std::make_shared<std::vector<TabId>>();
    auto order_mutex = std::make_shared<std::mutex>();
    AppDeps d = deps();
    d.spawn_shell = [gate, order, order_mutex](TabId id, const std::optional<std::string>& folder, float size) {
        gate.wait();
        {
            std::lock_guard lock(*order_mutex);
            order->push_back(id);
        }
        return sh_spawner()(id, folder, size);
    };
    Headless h;
    App& app = h.make(std::move(d));
    ASSERT_EQ(app.tab_deck.tabs().size(), 5u);
    // These frames are drawn with the gate still shut; if the window waited for its shells, the
    // test would hang here.
    h.frame();
    h.frame();
    for (const auto& t : app.tab_deck.tabs()) {
        ASSERT_TRUE(t.terminal());
        EXPECT_TRUE(t.terminal()->shell_pending());
        EXPECT_FALSE(t.terminal()->pid());
    }
    app.tab_deck.tabs()[3].terminal()->write("echo typed-early-$((6*7))\n");
    release.set_value();
    shells_up(h);
    {
        std::lock_guard lock(*order_mutex);
        ASSERT_EQ(order->size(), 5u);
        // The active index 3 is the tab with id 4, so it is started ahead of the tabs saved before
        // it.
        EXPECT_EQ(order->front(), 4u);  // the active tab's
    }
    tab::Tab& front = app.tab_deck.tabs()[3];
    ASSERT_TRUE(front.terminal()->pid());
    ASSERT_TRUE(h.frames_until([&] {
        front.pump();
        // The shell works out 6*7 itself, so 42 can only come from its output and not from the
        // echo of what was typed.
        return screen_text(front).find("typed-early-42") != std::string::npos;
    }));
}

// A tab closed before its shell came keeps the shell while it is held, and
// comes back with it.
TEST_F(RestoreFixture, ARestoredTabClosedWhileStartingGetsItsShellWhenHeld) {
    session::SessionState state;
    state.tabs = {shell(), shell()};
    write_session(state);
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    AppDeps d = deps();
    d.spawn_shell = [gate](TabId id, const std::optional<std::string>& folder, float size) {
        gate.wait();
        return sh_spawner()(id, folder, size);
    };
    Headless h;
    App& app = h.make(std::move(d));
    h.frame();
    // The gate is still shut, so the tab is closed while its shell is pending.
    app.close_tab(1);
    ASSERT_EQ(app.tab_deck.closed.size(), 1u);
    release.set_value();
    ASSERT_TRUE(h.frames_until([&] {
        // The entry is looked up anew in each round, and only after the check that the list is not
        // empty.
        return !app.tab_deck.closed.entries.empty() && !app.tab_deck.closed.entries[0].tab.terminal()->shell_pending();
    }));
    ASSERT_TRUE(app.reopen_closed(2));
    ASSERT_EQ(app.tab_deck.tabs().size(), 2u);
    EXPECT_TRUE(app.tab_deck.tabs()[1].terminal()->pid());
}

TEST_F(RestoreFixture, NothingRestoredOpensOneShell) {
    session::SessionState state;
    session::TabSnapshot retired;
    retired.kind = session::TabKind::Retired;
    state.tabs = {retired};
    write_session(state);
    Headless h;
    App& app = h.make(deps());
    // A session whose tabs are all skipped ends like no session: with one terminal, not with an
    // empty window.
    ASSERT_EQ(app.tab_deck.tabs().size(), 1u);
    EXPECT_EQ(app.tab_deck.tabs()[0].kind(), tab::TabKind::Terminal);
}

}  // namespace

namespace {

TEST_F(RestoreFixture, AShellThatCannotStartIsLeftOut) {
    session::SessionState state;
    // The quotes in the folder show how the log line escapes them; the second shell has no folder
    // and shows the other form, None.
    state.tabs = {shell("/srv/\"x\""), shell()};
    write_session(state);
    Headless h;
    AppDeps d = deps();
    d.spawn_shell = [](TabId, const std::optional<std::string>&, float) -> base::Result<tab::Tab> {
        return base::fail("no pseudo-terminal is left", "pty");
    };
    App& app = h.make(std::move(d));
    EXPECT_EQ(app.tab_deck.tabs().size(), 2u);  // starting, until the worker says otherwise
    // The failures come from the worker, so frames have to run before both are reported.
    ASSERT_TRUE(h.frames_until([&] { return log.count("failed to restore tab") == 2; }));
    EXPECT_TRUE(log.has("failed to restore tab (cwd=Some(\"/srv/\\\"x\\\"\")): no pseudo-terminal is left"));
    EXPECT_TRUE(log.has("failed to restore tab (cwd=None): no pseudo-terminal is left"));
    // Both go; the new shell the empty window then asks for cannot start either.
    h.frame();
    EXPECT_TRUE(app.tab_deck.tabs().empty());
    EXPECT_TRUE(log.has("respawn failed; closing window to avoid retry loop"));
}

}  // namespace

namespace {

TEST_F(RestoreFixture, TheAssistantTileNeedsARunningDaemon) {
    // This setting changes the reason: without it, the same saved tab is skipped because the pet
    // is on.
    std::ofstream(dir / "config" / "config.toml") << "[app]\nface_floats = false\n";
    session::SessionState state;
    session::TabSnapshot daemon;
    daemon.kind = session::TabKind::Daemon;
    state.tabs = {daemon};
    write_session(state);
    Headless h;
    App& app = h.make(deps());
    EXPECT_TRUE(log.has("session :: skipping saved assistant tab — no assistant running"));
    ASSERT_EQ(app.tab_deck.tabs().size(), 1u);  // the new shell of an empty restore
    EXPECT_EQ(app.tab_deck.tabs()[0].kind(), tab::TabKind::Terminal);
}

}  // namespace

namespace {

// A saved command holding CR is typed without it: it waits at the prompt, it never runs.
TEST_F(RestoreFixture, ARestoredCommandIsTypedWithoutItsControlsAndNeverRuns) {
    const fs::path made = dir / "made-by-restore";
    session::SessionState state;
    auto s = shell();
    // Had the first CR reached the shell, it would have run "echo first", and the second would
    // then have run the touch.
    s.last_command = "echo first\rtouch " + made.string() + "\r";
    state.tabs = {s};
    write_session(state);
    Headless h;
    App& app = h.make(deps());
    ASSERT_EQ(app.tab_deck.tabs().size(), 1u);
    shells_up(h);
    // The CRs are dropped with nothing put in their place, so "first" and "touch" run together
    // into one word.
    EXPECT_EQ(app.tab_deck.tabs()[0].last_command, "echo firsttouch " + made.string());
    tab::Tab& t = app.tab_deck.tabs()[0];
    ASSERT_TRUE(wait_until([&] {
        t.pump();
        return screen_text(t).find("firsttouch") != std::string::npos;
    }, 30s));
    // The shell had time to run anything it was given.
    t.terminal()->write("; echo done-$((6*7))\n");
    // The added text finishes the waiting line, which now runs as a single echo of "firsttouch"
    // and the path, then prints done-42. Once that shows, a separate touch would already have made
    // the file.
    ASSERT_TRUE(wait_until([&] {
        t.pump();
        return screen_text(t).find("done-42") != std::string::npos;
    }, 30s));
    EXPECT_FALSE(fs::exists(made));
}

// A second window restores nothing, writes no session and cleans no
// scrollback: all of that belongs to the window holding the lock.
TEST_F(RestoreFixture, ASecondWindowLeavesTheFirstWindowsFilesAlone) {
    session::SessionState state;
    auto s = shell();
    s.key = "0123456789abcdef";
    state.tabs = {s, shell()};
    write_session(state);
    // The exact bytes are kept, so even a rewrite with the same tabs but another layout would be
    // noticed.
    const std::string saved = *base::read_file(dir / "config" / "session.json");
    const fs::path kept = dir / "data" / "scrollback" / "0123456789abcdef.zst";
    const fs::path other = dir / "data" / "scrollback" / "someone-elses.zst";
    scrollback::write_file(kept, "earlier\r\n");
    scrollback::write_file(other, "theirs\r\n");
    // The test itself plays the first window. The lock object has to outlive the block below, or
    // the app in there would become the first.
    const auto first = session::InstanceLock::take(dir / "config");
    ASSERT_FALSE(first.second());
    {
        Headless h;
        App& app = h.make(deps());
        EXPECT_EQ(app.tab_deck.tabs().size(), 1u);  // a fresh shell, not the two saved ones
        EXPECT_EQ(log.count("this is a second window"), 1);
        // The change makes sure that a save, had there been one, would alter the file.
        app.tab_deck.tabs()[0].last_command = "changed";
        app.save_session();
        app.on_exit();
    }
    EXPECT_EQ(*base::read_file(dir / "config" / "session.json"), saved);
    EXPECT_TRUE(fs::exists(kept));
    // No saved tab has this file's key, so it is the one a cleaning would take first.
    EXPECT_TRUE(fs::exists(other));
}

// A session that cannot be used is set aside, and the scrollback of its tabs
// is spared: the user may still bring it back. Temporaries of killed saves go.
TEST_F(RestoreFixture, AnUnusableSessionKeepsItsScrollbackAndStaleTemporariesGo) {
    std::ofstream(dir / "config" / "session.json") << "{\"tabs\": [";
    const fs::path folder = dir / "data" / "scrollback";
    scrollback::write_file(folder / "0123456789abcdef.zst", "earlier\r\n");
    // A child that ends at once and is waited for yields the id of a process that no longer
    // exists, which marks the temporaries named after it as abandoned. _exit keeps the child from
    // running the test program's exit handlers.
    pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string stale = ".config.toml." + std::to_string(gone) + ".0.0123abcd.tmp";
    std::ofstream(dir / "config" / stale) << "[app]\n";
    std::ofstream(folder / ("." + std::string("k.zst.") + std::to_string(gone) + ".0.0123abcd.tmp")) << "x";
    {
        Headless h;
        App& app = h.make(deps());
        EXPECT_EQ(app.tab_deck.tabs().size(), 1u);
        app.on_exit();
    }
    EXPECT_TRUE(fs::exists(folder / "0123456789abcdef.zst"));
    EXPECT_FALSE(fs::exists(dir / "config" / stale));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    EXPECT_EQ(std::ranges::count_if(names, [](const std::string& n) { return n.ends_with(".tmp"); }), 0);
    bool aside = false;
    for (const auto& e : fs::directory_iterator(dir / "config"))
        aside = aside || e.path().filename().string().starts_with("session.json.unreadable-");
    EXPECT_TRUE(aside);
    // The name session.json is in use again: on exit the app wrote a new file there, and that one
    // can be read.
    EXPECT_TRUE(session::SessionState::deserialize(*base::read_file(dir / "config" / "session.json")));
}

// A broken config.toml is said once at start-up, with where the mistake is.
TEST_F(RestoreFixture, ABrokenSettingsFileIsSaidOnceAtStartUp) {
    std::ofstream(dir / "config" / "config.toml") << "[app]\nfont_size = = 3\n";
    Headless h;
    h.make(deps());
    int warned = 0;
    for (const auto& l : log.lines())
        if (l.level == base::log::Level::Warn && l.text.find("config.toml has a mistake in it") != std::string::npos) {
            ++warned;
            EXPECT_NE(l.text.find("line 2, column"), std::string::npos) << l.text;
        }
    EXPECT_EQ(warned, 1);
}

}  // namespace
