// The settings save, the tile list and the resume list on a running App
// (real shells on real pseudo-terminals, headless frames).

#include "app_fixture.hpp"
#include "named_console.hpp"

#include "agents/claude_status.hpp"
#include "app/settings_save.hpp"
#include "base/files.hpp"
#include "base/toml.hpp"
#include "procs/process_table.hpp"
#include "session/file.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tallowin;
using namespace tallowin::app;
using namespace tallowin::app::testing;
namespace fs = std::filesystem;

namespace {

// A draft with nothing changed yet: every value and its saved_ twin are equal, so what a test
// alters afterwards is the difference the save sees. The daemon part is left at its defaults; a
// test that saves it has to load it from the file.
settings::SettingsDraft draft_of(const App& app) {
    settings::SettingsDraft d;
    d.app = d.saved_app = app.prefs.config;
    d.theme = d.saved_theme = "obrix";
    d.provider = d.saved_provider = d.ai.provider;
    d.saved_ai = d.ai;
    return d;
}

} // namespace

// One save has to reach four places: the running preferences, every open tab, the command bar's
// own tab and config.toml.
TEST(SettingsSaveApp, ANewTextSizeReachesEveryShellTileAtOnce) {
    Headless h;
    App& app = h.make(h.fakes(true));
    app.new_shell_tab();
    h.frame();
    ASSERT_EQ(app.tab_deck.tabs().size(), 2u);
    // Marked valid by hand, so that finding it false afterwards proves the save threw away the
    // cell metrics measured for the old size.
    for (auto& t : app.tab_deck.tabs()) app.views.tiles.of(t.id).metrics_valid = true;
    app.open_settings();
    app.prefs.draft = draft_of(app);
    app.prefs.draft.app.font_size = 17;
    ASSERT_TRUE(start_settings_save(app.prefs, app.workers));
    // The first save is still pending, since its outcome is taken by finish_settings_save below;
    // until then another start has to be refused.
    EXPECT_FALSE(start_settings_save(app.prefs, app.workers)) << "a second save while one runs";
    (void)app.finish_settings_save(std::chrono::seconds(30));
    EXPECT_EQ(app.prefs.draft.notice, "✓ saved");
    EXPECT_EQ(app.prefs.font_size, 17);
    for (const auto& t : app.tab_deck.tabs()) {
        EXPECT_EQ(t.font_size, 17);
        EXPECT_FALSE(app.views.tiles.of(t.id).metrics_valid);
    }
    // The command bar may have no tab yet; when it has one, it must follow the new size like the
    // others.
    if (app.command_bar.tab) {
        EXPECT_EQ(app.command_bar.tab->font_size, 17);
    }
    EXPECT_EQ(base::toml::parse(*base::read_file(h.dir / "config.toml"))->at_path("app.font_size").value<double>(),
              17.0);
}

// Four tiles cover the fallbacks for a title: a name the user gave, then the folder or the
// console's name, then the plain word "shell". A title of blanks counts as none.
TEST(TileList, NamesFoldersKindsFocusAndTray) {
    Headless h;
    App& app = h.make(h.fakes());
    app.new_shell_tab();
    // Focus::Stay opens the console without taking the focus from the current tile.
    ASSERT_TRUE(app.tab_deck.open(
        tab::Tab::attach_console(app.tab_deck.next_id(), {}, 13, std::make_unique<NamedConsole>("alpha")),
        TabDeck::Focus::Stay));
    ASSERT_TRUE(app.tab_deck.open(
        tab::Tab::attach_console(app.tab_deck.next_id(), {}, 13, std::make_unique<NamedConsole>("")),
        TabDeck::Focus::Stay));
    // The shell the App starts with, the second shell and two consoles. The references below are
    // taken after the last tile is opened.
    ASSERT_EQ(app.tab_deck.tabs().size(), 4u);
    auto& first = app.tab_deck.tabs()[0];
    auto& second = app.tab_deck.tabs()[1];
    first.user_title = "   ";
    first.cwd = "/tmp/work";
    // With neither a title nor a folder this shell can show nothing but its kind.
    second.user_title.reset();
    second.cwd.reset();
    // This console gets a blank title and a folder: its title has to come from the console's own
    // name, "alpha", and the folder must not show.
    app.tab_deck.tabs()[2].user_title = "   ";
    app.tab_deck.tabs()[2].cwd = "/tmp/machine";
    ASSERT_TRUE(app.tab_deck.activate(1));
    // A tile in a row and, wrongly, in the tray as well counts as on the deck.
    app.tab_deck.edit_layout([&](deck::Deck& d) { d.minimized.push_back({deck::CellOrigin{}, first.id}); });
    // The fourth tile is put in the tray alone, in contrast to the first, which stands in a row as
    // well.
    app.minimize_tile(app.tab_deck.tabs()[3].id);

    const auto list = app.tile_list();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].title, "/tmp/work");
    EXPECT_EQ(list[0].folder, "/tmp/work");
    EXPECT_EQ(list[0].kind, "shell");
    EXPECT_FALSE(list[0].in_tray);
    EXPECT_EQ(list[1].title, "shell");
    EXPECT_EQ(list[1].folder, std::nullopt);
    EXPECT_TRUE(list[1].focused);
    EXPECT_EQ(list[2].title, "alpha");
    EXPECT_EQ(list[2].kind, "machine");
    EXPECT_EQ(list[2].folder, std::nullopt); // a console never names a folder
    EXPECT_EQ(list[3].title, "shell");
    EXPECT_TRUE(list[3].in_tray);
    // A single tile's title has to agree with the list, and an id no tile has gives nothing.
    EXPECT_EQ(app.tile_title(list[2].id), "alpha");
    EXPECT_EQ(app.tile_title(9999), std::nullopt);

    EXPECT_FALSE(app.tab_deck.activate(7)); // past the end: refused, the focus stays
    EXPECT_TRUE(app.tile_list()[1].focused);
}

// A resume entry restored from the last run has to survive a refresh and a save, and go as soon as
// its tab has run something else.
TEST(ResumeListApp, ARestoredSessionIsSavedUntilItsTabMovesOn) {
    Headless h;
    session::SessionState saved;
    session::TabSnapshot shell;
    shell.last_command = "claude --resume s-1";
    shell.resume = session::ResumeSnapshot{"claude", "s-1", std::nullopt};
    saved.tabs.push_back(shell);
    // Written before the App is made, because the App reads the saved session while it starts.
    session::write(h.dir, saved);
    ::setenv("CLAUDE_CONFIG_DIR", (h.dir / "no-claude").c_str(), 1);
    App& app = h.make(h.fakes());
    ASSERT_EQ(app.tab_deck.tabs().size(), 1u);
    const TabId id = app.tab_deck.tabs()[0].id;
    ASSERT_TRUE(app.saving.resume.contains(id));
    // Restored from the file but not yet found by a scan of this run.
    EXPECT_FALSE(app.saving.resume.at(id).seen);

    // The generation goes up when the list changes. A refresh that finds the same entry leaves it
    // alone.
    const auto generation = app.saving.resume_generation;
    app.refresh_resume();
    EXPECT_EQ(app.saving.resume_generation, generation);
    app.save_session();
    auto text = base::read_file(h.dir / "session.json");
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\"s-1\""), std::string::npos);

    // The tab's last command is no longer the one that resumes s-1, so the refresh drops the entry
    // and counts one change.
    app.tab_deck.tabs()[0].last_command = "ls";
    app.refresh_resume();
    EXPECT_EQ(app.saving.resume_generation, generation + 1);
    EXPECT_TRUE(app.saving.resume.empty());
    app.save_session();
    // The next save has to leave the dropped session out of the file as well.
    EXPECT_EQ(base::read_file(h.dir / "session.json")->find("\"s-1\""), std::string::npos);
    ::unsetenv("CLAUDE_CONFIG_DIR");
}

// Process id of the made-up agent, shared by the status record and the process table. It has to
// fit the signed 32-bit pid of the record.
constexpr std::uint32_t kAgent = 4'000'000;

// The periodic scan for agent sessions runs off the window thread; a later
// frame merges what it found into the resume list.
TEST(ResumeListApp, TheScanRunsOnAWorkerAndALaterFrameTakesIt) {
    // fakes(true) gives the tab a real shell, whose process id the fake process table needs as the
    // agent's parent.
    Headless h;
    App& app = h.make(h.fakes(true));
    h.frame();
    ASSERT_FALSE(app.tab_deck.tabs().empty());
    const TabId id = app.tab_deck.tabs()[0].id;
    const pty::Pty* term = app.tab_deck.tabs()[0].terminal();
    ASSERT_TRUE(term && term->pid());
    const std::uint32_t shell = *term->pid();

    const auto window_thread = std::this_thread::get_id();
    // Written on the worker and read here, so it is atomic; shared, because the closure is copied
    // into the App's scan source.
    auto scanned_on = std::make_shared<std::atomic<bool>>(false);
    session::ResumeScanSource source;
    // The folder need not exist: the records function below ignores the path it is given.
    source.claude_dir = [] { return std::optional<fs::path>("/nowhere/claude"); };
    source.records = [window_thread, scanned_on](const fs::path&) {
        scanned_on->store(std::this_thread::get_id() != window_thread);
        claude::ClaudeStatusRecord r;
        r.session_id = "s-9";
        r.kind = "interactive";
        r.pid = static_cast<std::int32_t>(kAgent);
        return std::vector<claude::ClaudeStatusRecord>{r};
    };
    // The agent's process is not real, so a true check for it would fail and its record would be
    // passed over.
    source.alive = [](std::uint32_t) { return true; };
    source.process_table = [shell] {
        // Each entry is a pid with its name and parent. The agent's parent is the tab's shell,
        // which is how session s-9 is matched to this tab.
        return std::optional<procs::ProcessTable>(procs::ProcessTable(
            {{kAgent, {"claude", shell}}, {shell, {"sh", 1}}}, [](std::uint32_t pid) { return std::uint64_t{pid}; }));
    };
    app.saving.resume_source = source;
    app.saving.last_resume_refresh.reset(); // due now

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The same loop starts the scan and takes its result, since both happen in a frame; the sleep
    // leaves the worker time to run. After 30 seconds the check below fails.
    while (!app.saving.resume.contains(id) && std::chrono::steady_clock::now() < until) {
        h.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(app.saving.resume.contains(id));
    EXPECT_EQ(app.saving.resume.at(id).snapshot.session_id, "s-9");
    EXPECT_TRUE(scanned_on->load()) << "the scan ran on the window thread";
}

// The running daemon has to hear of a saved change at once, without waiting for a folder to
// change, and has to get the full list again after being off.
TEST(SettingsSaveApp, TheDaemonIsHandedTheTileFoldersWhenWatchTilesIsSavedAndWhenItIsTurnedOnAgain) {
    Headless h;
    auto deps = h.fakes();
    // Set before the App is made, so that it finds the daemon already running.
    h.daemon->running_ = true;
    App& app = h.make(std::move(deps));
    ASSERT_TRUE(app.spawn_shell_tab(h.dir.string(), std::nullopt));
    h.frame();
    const std::vector<fs::path> folders = tile_folders(app.tab_deck.tabs());
    ASSERT_FALSE(folders.empty());
    // One hand-over so far, holding the whole list; frames without a folder change must not repeat
    // it.
    ASSERT_EQ(h.daemon->followed, (std::vector<std::vector<fs::path>>{folders}));

    struct Case {
        const char* name;
        bool watch_tiles;
    };
    app.open_settings();
    // Off first and then on, so the second pass starts from the file the first one saved and both
    // are real changes.
    for (const Case c : {Case{"watch tiles off", false}, Case{"watch tiles on", true}}) {
        settings::SettingsDraft d = draft_of(app);
        // As the window opens on the file: the save writes what the user changes.
        d.daemon = d.saved_daemon = daemon::DaemonConfig::load_from(h.dir);
        d.daemon.watch_tiles = c.watch_tiles;
        // Counted before the save, so that the checks below see just what this save did.
        const std::size_t before = h.daemon->followed.size();
        const int adopted = h.daemon->adopted;
        app.prefs.draft = std::move(d);
        ASSERT_TRUE(start_settings_save(app.prefs, app.workers)) << c.name;
        (void)app.finish_settings_save(std::chrono::seconds(30));
        EXPECT_TRUE(app.prefs.draft.notice.value_or("").starts_with("✓ saved")) << c.name << ": " << app.prefs.draft.notice.value_or("");
        EXPECT_EQ(daemon::DaemonConfig::load_from(h.dir).watch_tiles, c.watch_tiles) << c.name;
        ASSERT_EQ(h.daemon->followed.size(), before + 1) << c.name << ": handed over at once, not on the next folder change";
        EXPECT_EQ(h.daemon->adopted, adopted + 1) << c.name << ": ambient and the caps reach it at once too";
        // The list is the same whether watch_tiles is on or off; it is handed over in both passes.
        EXPECT_EQ(h.daemon->followed.back(), folders) << c.name;
    }

    // Turning the daemon off forgets which folders it was given. Were they remembered, the
    // unchanged list would look already delivered when it is turned on again.
    app.turn_daemon_off();
    EXPECT_TRUE(app.workers.watched_folders.empty());
    h.frame();
    // Counted after a frame with the daemon off, so that the one hand-over expected below belongs
    // to turning it on.
    const std::size_t before = h.daemon->followed.size();
    ASSERT_TRUE(app.set_assistant_enabled(true));
    h.frame();
    ASSERT_EQ(h.daemon->followed.size(), before + 1) << "turned on again: the whole list at once";
    EXPECT_EQ(h.daemon->followed.back(), folders);
}
