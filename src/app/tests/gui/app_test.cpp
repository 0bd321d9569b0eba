// The application state on a headless frame: start-up, every command of the
// dispatcher, the frame's tabs-empty rule and close request, and the chords.

#include "app_fixture.hpp"
#include "tab/titles.hpp"

#include "app/startup.hpp"
#include "torvane/shared.hpp"
#include "torvane-sdk/client.hpp"
#include "ui/style.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <set>

namespace tallowin::app {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Font chords below use Ctrl alone, focus arrows and digits use Alt, and Ctrl+Shift carries T, W
// and the minimizing Down. Where a comment writes ⌘, the test sends these modifiers.
constexpr Modifiers kCtrl{.ctrl = true};
constexpr Modifiers kAlt{.alt = true};
constexpr Modifiers kCtrlShift{.ctrl = true, .shift = true};

TEST(App, StartsWithOneShellTabAndTheCommandBarShell) {
    // Declared before the Headless so that it listens while the App is constructed and outlives
    // it; the start-up records checked below are written inside make().
    LogCapture log;
    Headless h;
    App& app = h.make(h.fakes(/*command_bar=*/true));
    ASSERT_EQ(app.tab_deck.tabs().size(), 1u);
    ASSERT_TRUE(app.command_bar.tab.has_value());
    EXPECT_EQ(app.command_bar.tab->title, "command bar");
    // The pids are asserted to exist before they are dereferenced. Two different pids prove that
    // the tab and the command bar run separate shells.
    ASSERT_TRUE(app.tab_deck.tabs()[0].terminal()->pid());
    ASSERT_TRUE(app.command_bar.tab->terminal()->pid());
    EXPECT_NE(*app.tab_deck.tabs()[0].terminal()->pid(), *app.command_bar.tab->terminal()->pid());
    // The command bar has a shell but is no tile, so the deck's reading order holds the single tab
    // alone.
    EXPECT_EQ(app.tab_deck.deck().reading_order(), std::vector<TabId>{app.tab_deck.tabs()[0].id});
    EXPECT_TRUE(app.views.presence.has_value());  // face_floats defaults on
    // The log is the only trace left of this: make() sets the onboarding view to closed right
    // after the constructor returns.
    EXPECT_TRUE(log.has("onboarding :: opened (")); // onboarded defaults off
    EXPECT_FALSE(log.has("session: restored"));
    // Levels count upwards from the most severe, and at_least() takes every level at or below the
    // one given, so zero here means neither a warning nor anything worse.
    EXPECT_EQ(log.at_least(base::log::Level::Warn), 0);
    // Panel flags handed over: the meters and the activity stream are shown.
    EXPECT_TRUE(app.workers.metrics.flags()->active);
    EXPECT_TRUE(app.workers.agents.flags->activity_visible);
    h.frame();
    EXPECT_EQ(app.tab_deck.tabs().size(), 1u);
}

// A start with nothing set up (no hub, agent service or kestrins, as a new
// user has it) is no fault: nothing at warning level or worse.
TEST(App, AStartWithNothingConfiguredWarnsOfNothing) {
    // The filter belongs to the process, not to the capture, whose destructor removes only its
    // listener. That is why this test puts "info" back at its end.
    LogCapture log("debug");
    Headless h;
    // Only the services stay empty. make() still fills in the temporary configuration folder and
    // the /bin/sh spawner, so no settings of the person running the test are read.
    AppDeps deps;  // the stand-ins of a build without those services
    deps.command_bar_shell = false;
    App& app = h.make(std::move(deps));
    h.frame();
    EXPECT_EQ(app.tab_deck.tabs().size(), 1u);
    // A greater level is a milder one, so each record has to lie strictly above Warn. Checking
    // line by line puts the offending target and text into the failure message.
    for (const auto& line : log.lines())
        EXPECT_GT(line.level, base::log::Level::Warn) << line.target << ": " << line.text;
    // Nothing configured and no hub session: the agent service on this computer, without a token.
    ASSERT_TRUE(app.workers.torvane && app.workers.torvane->client());
    EXPECT_EQ(app.workers.torvane->client()->base_url(), "http://localhost:8091");
    EXPECT_EQ(app.workers.torvane->client()->current_token(), std::nullopt);
    base::log::set_filter("info");
}

// --kestrin: a build without the kestrin host says so instead of blaming the
// folder; with it, a kestrin's folder opens its tile and any other path says
// there's no kestrin.json there.
TEST(App, KestrinFolderOnTheCommandLine) {
    struct Case {
        bool host;
        bool manifest;
        const char* said;
        const char* not_said;
    };
    for (const Case& c : {Case{false, true, "kestrins are not in this build — --kestrin ", "there's no kestrin.json there"},
                          Case{true, false, "there's no kestrin.json there", "not in this build"},
                          Case{true, true, "kestrins :: opened ", "there's no kestrin.json there"}}) {
        // Fresh for every case: records of an earlier case would satisfy has(), and a manifest
        // left in a shared folder would turn the "nowhere" case around.
        LogCapture log;
        Headless h;
        // The manifest's presence is enough here: FakeKestrins::open_folder() only asks whether
        // kestrin.json is a regular file and never parses it.
        if (c.manifest) std::ofstream(h.dir / "kestrin.json") << "{\"name\": \"k\"}\n";
        // Has to be set before make(). The log and the tiles are checked straight after
        // construction, with no frame run in between, so a folder named later would come too late
        // for them.
        set_cli_kestrin_folder(c.manifest ? h.dir : h.dir / "nowhere");
        AppDeps deps = c.host ? h.fakes() : AppDeps{};
        deps.command_bar_shell = false;
        App& app = h.make(std::move(deps));
        EXPECT_TRUE(log.has(c.said)) << c.host << c.manifest;
        EXPECT_FALSE(log.has(c.not_said)) << c.host << c.manifest;
        const bool tile = std::ranges::any_of(app.tab_deck.tabs(), [](const tab::Tab& t) {
            return t.kind() == tab::TabKind::Kestrin;
        });
        // Of the three cases only {true, true} expects a tile. With {false, true} the manifest
        // exists but there is no service to open it, and with {true, false} the service finds
        // nothing.
        EXPECT_EQ(tile, c.host && c.manifest);
    }
    // Once more with a fixed path, so that the whole message can be compared, including the path
    // it names; the cases above use a temporary folder and match only part of the text.
    LogCapture log;
    Headless h;
    set_cli_kestrin_folder("/nonexistent");
    AppDeps deps = h.fakes();
    deps.command_bar_shell = false;
    h.make(std::move(deps));
    EXPECT_TRUE(log.has("kestrins :: --kestrin /nonexistent: there's no kestrin.json there"));
}

TEST(App, SettingsShapeTheState) {
    Headless h;
    // Written before make(), which uses h.dir as the configuration folder; the App reads its
    // settings while it is being constructed.
    std::ofstream(h.dir / "config.toml") << "[app]\nfont_size = 20\ncommand_bar = false\nface_floats = false\n"
                                            "onboarded = true\ndeck_preset = \"focus\"\n[fleet]\nshare = false\n";
    App& app = h.make(h.fakes());
    EXPECT_EQ(app.prefs.font_size, 20.0f);
    EXPECT_EQ(app.tab_deck.tabs()[0].font_size, 20.0f);
    // This is the bar's live state, taken from the file. make() afterwards sets
    // prefs.config.named.command_bar to true, so that field would not show what was loaded.
    EXPECT_FALSE(app.command_bar.shown);
    EXPECT_FALSE(app.views.presence.has_value());
    EXPECT_FALSE(app.views.onboarding.open);
    // Presets are kept as an index but saved by name: "focus" is 1, and the DeckNextLayout case
    // below shows "ops" as 0.
    EXPECT_EQ(app.tab_deck.preset(), 1);
    EXPECT_FALSE(app.prefs.fleet.share);
    EXPECT_FALSE(app.workers.agents.flags->fleet_share);
    h.frame();
    // The scale is the font size over the default of 16: 20 / 16 = 1.25. It is read after a frame
    // has run with the loaded size.
    EXPECT_EQ(style::ui_scale(), 1.25f);
}

// One row of the command table. The setup runs before the log capture exists, so check sees only
// the records that the command itself caused.
struct CommandCase {
    CommandId id;
    std::function<void(Headless&, App&)> setup;
    std::function<void(Headless&, App&, const LogCapture&)> check;
};

// Rows without a setup need a real callable: the loop calls setup unconditionally, and an empty
// std::function would throw std::bad_function_call.
void no_setup(Headless&, App&) {}

TEST(App, RunCommandTable) {
    using C = CommandId;
    // Commands are run directly on the App and not through a frame, so each check sees the
    // command's own effect before any per-frame rule can change it. Setups put the state away from
    // the expected result wherever a default would already match it.
    const std::vector<CommandCase> cases = {
        {C::NewTab, no_setup,
         [](Headless&, App& a, const LogCapture&) {
             EXPECT_EQ(a.tab_deck.tabs().size(), 2u);
             EXPECT_EQ(a.tab_deck.active(), 1u);
             EXPECT_EQ(a.tab_deck.deck().reading_order().size(), 2u);
         }},
        {C::CloseTab, no_setup,
         [](Headless&, App& a, const LogCapture&) {
             // The deck stays empty here because no frame follows. In a frame the tabs-empty rule
             // would open a new shell at once, as ClosingTheLastTabRespawnsInTheSameFrame shows.
             EXPECT_TRUE(a.tab_deck.tabs().empty());
             ASSERT_EQ(a.tab_deck.closed.size(), 1u);
             EXPECT_TRUE(a.tab_deck.deck().reading_order().empty());
         }},
        {C::SwitchTab,
         [](Headless&, App& a) {
             // Leftovers of an earlier use: opening the switcher must clear the query and move the
             // selection from 4 back to the first entry.
             a.views.switcher.query = "old";
             a.views.switcher.selected = 4;
         },
         [](Headless&, App& a, const LogCapture&) {
             EXPECT_TRUE(a.views.switcher.open);
             EXPECT_TRUE(a.views.switcher.query.empty());
             EXPECT_EQ(a.views.switcher.selected, 0u);
             EXPECT_EQ(a.views.switcher.generation, 1u);
         }},
        {C::RenameTab, [](Headless&, App& a) { a.tab_deck.tabs()[0].title = "shell title"; },
         [](Headless&, App& a, const LogCapture&) {
             EXPECT_EQ(a.views.rename.target, a.tab_deck.tabs()[0].id);
             // The field starts with the title the tab currently shows. The first argument is
             // empty because this tab was never given a name of its own.
             EXPECT_EQ(a.views.rename.text, tab::display_title(std::nullopt, "shell title", a.tab_deck.tabs()[0].cwd));
         }},
        {C::DeckRedeal,
         [](Headless&, App& a) {
             // Zoom and preset are both moved off their defaults, so the check can tell that
             // dealing again drops the zoom but keeps preset 2.
             ASSERT_TRUE(a.tab_deck.set_zoom(a.tab_deck.tabs()[0].id));
             a.tab_deck.set_preset(2);
         },
         [](Headless&, App& a, const LogCapture& log) {
             EXPECT_FALSE(a.tab_deck.zoom());
             EXPECT_EQ(a.tab_deck.preset(), 2);
             EXPECT_TRUE(log.has("deck :: re-dealt the even layout"));
         }},
        {C::DeckNextLayout,
         [](Headless&, App& a) {
             // Preset 2 is the last one, so the next layout wraps round to 0, and the saved name
             // has to follow to "ops".
             a.tab_deck.set_preset(2);
             ASSERT_TRUE(a.tab_deck.set_zoom(a.tab_deck.tabs()[0].id));
         },
         [](Headless&, App& a, const LogCapture&) {
             EXPECT_EQ(a.tab_deck.preset(), 0);
             EXPECT_EQ(a.prefs.config.deck_preset, "ops");
             EXPECT_FALSE(a.tab_deck.zoom());
         }},
        {C::ZoomTile, no_setup,
         [](Headless&, App& a, const LogCapture&) { EXPECT_EQ(a.tab_deck.zoom(), a.tab_deck.tabs()[0].id); }},
        {C::MinimizeTile, [](Headless&, App& a) { a.new_shell_tab(); },
         [](Headless&, App& a, const LogCapture&) {
             // The tab opened by the setup becomes the active one, so the tile at index 1 goes to
             // the tray and not the first.
             EXPECT_EQ(a.tab_deck.deck().tray_tabs(), std::vector<TabId>{a.tab_deck.tabs()[1].id});
         }},
        {C::RestoreMinimized,
         [](Headless&, App& a) {
             // Activating tab 0 after minimizing makes the check meaningful: the restored tile at
             // index 1 has to take the focus back, not merely keep it.
             a.new_shell_tab();
             a.minimize_active();
             ASSERT_TRUE(a.tab_deck.activate(0));
         },
         [](Headless&, App& a, const LogCapture&) {
             EXPECT_TRUE(a.tab_deck.deck().tray_tabs().empty());
             EXPECT_EQ(a.tab_deck.active(), 1u);
         }},
        {C::WholeColumn,
         [](Headless&, App& a) {
             a.new_shell_tab();
             ASSERT_TRUE(a.tab_deck.set_zoom(a.tab_deck.tabs()[0].id));
         },
         [](Headless&, App& a, const LogCapture&) {
             // Tab 0 was zoomed, yet the column goes to the tab opened last, at index 1. The zoom
             // has to go too, or it would hide the new layout.
             EXPECT_FALSE(a.tab_deck.zoom());
             EXPECT_EQ(a.tab_deck.deck().columns.size(), 1u);
             EXPECT_EQ(a.tab_deck.deck().columns[0].tab, a.tab_deck.tabs()[1].id);
         }},
        {C::TidyDeck, no_setup,
         [](Headless&, App& a, const LogCapture& log) {
             EXPECT_EQ(a.views.presence->tidied, 0u);  // the only tile is the active one
             EXPECT_FALSE(log.has("tidied"));
         }},
        {C::ToggleAgentPanel, [](Headless&, App& a) { a.prefs.config.agents_panel = a.workers.agents.flags->agents_panel = true; },
         [](Headless&, App& a, const LogCapture&) {
             // The setting and the flag the worker reads are two copies. make() turns off only the
             // setting, so the setup raises both and one toggle has to lower both.
             EXPECT_FALSE(a.prefs.config.agents_panel);
             EXPECT_FALSE(a.workers.agents.flags->agents_panel);
         }},
        {C::ToggleActivityStream, no_setup,
         [](Headless&, App& a, const LogCapture&) {
             EXPECT_FALSE(a.prefs.config.activity_panel);
             EXPECT_FALSE(a.workers.agents.flags->activity_visible);
         }},
        {C::PauseActivityStream,
         [](Headless&, App& a) {
             // Starts with the stream hidden in both copies: pausing must also bring the panel
             // back, since a paused stream nobody can see would be of no use.
             a.prefs.config.activity_panel = false;
             a.hand_over_panel_flags();
         },
         [](Headless&, App& a, const LogCapture&) {
             EXPECT_TRUE(a.prefs.config.activity_panel);
             EXPECT_TRUE(a.views.activity.paused);
         }},
        {C::ToggleMeters, no_setup,
         [](Headless&, App& a, const LogCapture&) {
             EXPECT_FALSE(a.prefs.config.metrics_panel);
             EXPECT_FALSE(a.workers.metrics.flags()->active);
         }},
        {C::OpenKestrins, [](Headless&, App& a) { a.views.kestrin_windows.kestrins.selected = 2; },
         [](Headless& h, App& a, const LogCapture&) {
             EXPECT_TRUE(a.views.kestrin_windows.kestrins.open);
             EXPECT_EQ(a.views.kestrin_windows.kestrins.selected, 0u);
             EXPECT_EQ(h.counts.refresh, 1);
         }},
        {C::OpenKestrinStore,
         [](Headless&, App& a) {
             a.views.kestrin_windows.kestrins.open = true;
             a.views.kestrin_windows.store.pending_removal = "/k/installed/public-demo";
         },
         [](Headless& h, App& a, const LogCapture&) {
             // The store replaces the list window instead of opening beside it, and a removal
             // waiting for confirmation is forgotten, so an old question cannot reappear in the
             // new view.
             EXPECT_FALSE(a.views.kestrin_windows.kestrins.open);
             EXPECT_TRUE(a.views.kestrin_windows.store.open);
             EXPECT_FALSE(a.views.kestrin_windows.store.pending_removal);
             EXPECT_EQ(h.counts.catalog, 1);
         }},
        {C::ShowKestrinsFolder, no_setup,
         [](Headless& h, App&, const LogCapture&) { EXPECT_EQ(h.counts.show_folder, 1); }},
        {C::ReopenClosedTab, no_setup,
         [](Headless&, App& a, const LogCapture& log) {
             EXPECT_TRUE(log.has("closed :: nothing to reopen"));
             EXPECT_EQ(a.tab_deck.tabs().size(), 1u);
         }},
        {C::FloatFace, no_setup,
         [](Headless&, App& a, const LogCapture&) {
             EXPECT_FALSE(a.views.presence);
             EXPECT_FALSE(a.prefs.config.face_floats);
         }},
        {C::TalkToDaemon, no_setup,
         [](Headless& h, App&, const LogCapture&) { EXPECT_EQ(h.counts.enable, 1); }}, // turned on
        {C::DaemonLookBack, no_setup,
         [](Headless& h, App&, const LogCapture&) { EXPECT_EQ(h.counts.reflect, 0); }}, // not running
        {C::EditDaemonIdentity, [](Headless& h, App&) { h.daemon->running_ = true; },
         [](Headless& h, App&, const LogCapture&) {
             // The path may be opened on another thread after the command returns, so this polls
             // for up to 200 × 5 ms, about one second. The inner block releases the mutex before
             // sleeping; holding it would keep open_path from ever adding the entry.
             for (int i = 0; i < 200; ++i) {
                 {
                     std::lock_guard lock(h.opened_mutex);
                     if (!h.opened.empty()) break;
                 }
                 std::this_thread::sleep_for(5ms);
             }
             // Locked again for the comparison, as the vector may still be written elsewhere. The
             // expected path is the one FakeDaemon::identity_file() returns.
             std::lock_guard lock(h.opened_mutex);
             EXPECT_EQ(h.opened, std::vector<std::filesystem::path>{"/tmp/daemon/daemon.md"});
         }},
        {C::CreatePersona, [](Headless&, App& a) { a.views.persona_wizard.description = "old"; },
         [](Headless&, App& a, const LogCapture&) {
             EXPECT_TRUE(a.views.persona_wizard.open);
             EXPECT_EQ(a.views.persona_wizard.instance, 1u);
             EXPECT_TRUE(a.views.persona_wizard.description.empty());
         }},
        {C::ChooseFace, no_setup,
         [](Headless&, App& a, const LogCapture&) {
             EXPECT_TRUE(a.views.face_gallery.open);
             EXPECT_EQ(a.views.face_gallery.generation, 1u);
         }},
        {C::SetUpDaemon, [](Headless&, App& a) { a.views.onboarding.open = false; },
         [](Headless&, App& a, const LogCapture&) { EXPECT_TRUE(a.views.onboarding.open); }},
        {C::NewTorvaneAgentTab, no_setup,
         [](Headless&, App& a, const LogCapture&) {
             EXPECT_TRUE(a.views.agent_picker.open);
             EXPECT_TRUE(a.views.agent_picker.loading);
             EXPECT_EQ(a.views.agent_picker.generation, 1u);
         }},
        {C::AttachMachine, no_setup,
         [](Headless&, App& a, const LogCapture&) {
             EXPECT_TRUE(a.views.settings_window.open);  // signed out: the sign-in page
             EXPECT_EQ(a.prefs.draft.page, settings::SettingsPage::Account);
             EXPECT_FALSE(a.views.machine_dialogs.picker.open);
             EXPECT_FALSE(a.views.machine_dialogs.picker.listing);
         }},
        {C::NewMachine,
         [](Headless&, App& a) { a.workers.hub_client->publish_session(std::make_shared<hub::HubSession>()); },
         [](Headless&, App& a, const LogCapture&) {
             // The setup published a session, so the dialog opens and asks for devices.
             // AttachMachine above, without one, leads to the sign-in page instead.
             EXPECT_TRUE(a.views.new_machine.open);
             EXPECT_FALSE(a.views.settings_window.open);
             EXPECT_TRUE(a.views.new_machine.devices_reply);
             a.workers.hub_client->clear_session();
         }},
        {C::NewLocalMachine, [](Headless&, App& a) { a.views.machine_dialogs.new_local.name = "old"; },
         [](Headless&, App& a, const LogCapture&) {
             EXPECT_TRUE(a.views.machine_dialogs.new_local.open);
             EXPECT_TRUE(a.views.machine_dialogs.new_local.name.empty());
         }},
        {C::OpenLocalMachine, no_setup,
         [](Headless&, App& a, const LogCapture&) { EXPECT_TRUE(a.views.machine_dialogs.open_local.open); }},
        {C::OpenMachinePage, no_setup,
         [](Headless&, App&, const LogCapture& log) {
             EXPECT_TRUE(log.has("machines :: no local machine is open — ⌘K → \"New local machine…\" makes one"));
         }},
        {C::SignIn, no_setup,
         [](Headless&, App& a, const LogCapture&) {
             EXPECT_TRUE(a.views.settings_window.open);
             EXPECT_EQ(a.prefs.draft.page, settings::SettingsPage::Account);
         }},
        {C::ToggleCommandBar, [](Headless&, App& a) { a.command_bar.live = true; },
         [](Headless&, App& a, const LogCapture&) {
             // Hiding the bar must also take the keyboard from it; a bar that is hidden but still
             // live would swallow what is typed.
             EXPECT_FALSE(a.command_bar.shown);
             EXPECT_FALSE(a.command_bar.live);
         }},
        {C::OpenSettings,
         [](Headless&, App& a) {
             // A leftover page and a changed setting: opening must return to General and copy the
             // current settings into the draft, so 13 appears there instead of an older value.
             a.prefs.draft.page = settings::SettingsPage::Account;
             a.prefs.config.font_size = 13;
         },
         [](Headless&, App& a, const LogCapture&) {
             EXPECT_TRUE(a.views.settings_window.open);
             EXPECT_EQ(a.prefs.draft.page, settings::SettingsPage::General);
             EXPECT_EQ(a.prefs.draft.app.font_size, 13);  // a fresh copy of the settings
         }},
        {C::KeyboardReference, no_setup,
         [](Headless&, App& a, const LogCapture&) {
             EXPECT_FALSE(a.views.any_modal_open() && !a.views.onboarding.open);
             EXPECT_EQ(a.tab_deck.tabs().size(), 1u);
         }},
        {C::Quit, no_setup,
         [](Headless& h, App& a, const LogCapture& log) {
             // The close button's dialog decides; nothing closes yet.
             EXPECT_TRUE(a.views.quit_modal_open);
             EXPECT_FALSE(a.views.quit_intent);
             EXPECT_FALSE(h.host.close_asked_by_app);
             EXPECT_TRUE(log.has("quit :: asked; the confirmation is shown"));
         }},
    };
    // A set, so a command listed twice counts once. Together with the total checked after the loop
    // it shows that the rows cover that many different commands.
    std::set<int> covered;
    for (const auto& c : cases) {
        SCOPED_TRACE(command_spec(c.id) ? std::string(command_spec(c.id)->name) : "none");
        covered.insert(static_cast<int>(c.id));
        // Every row gets an App and a folder of its own, so the rows do not depend on their order
        // and the counters start at zero.
        Headless h;
        App& app = h.make(h.fakes());
        c.setup(h, app);
        // Created after the setup on purpose: has() would otherwise also match records from
        // start-up or from the setup's own actions.
        LogCapture log;
        Frame f = h.frame_handle();
        app.run_command(f, c.id);
        c.check(h, app, log);
        if (c.id == CommandId::PauseActivityStream) {
            // A second run resumes and shows what was held, in order.
            const auto held = [](std::string text, std::chrono::seconds at, std::uint64_t seq) {
                auto e = std::make_shared<activity::ActivityEntry>();
                e->text = std::move(text);
                e->at = activity::Time(at);
                e->seq = seq;
                return activity::EntryPtr(e);
            };
            // "b" was held first but happened at second 2, "a" was held later but happened at
            // second 1. Resuming must order by time and not by arrival or seq, so "a" comes out
            // first.
            app.views.activity.held = {held("b", std::chrono::seconds(2), 1), held("a", std::chrono::seconds(1), 2)};
            app.run_command(f, c.id);
            EXPECT_FALSE(app.views.activity.paused);
            EXPECT_TRUE(app.views.activity.held.empty());
            ASSERT_EQ(app.views.activity.entries.size(), 2u);
            EXPECT_EQ(app.views.activity.entries[0]->text, "a");
        }
    }
    // The number of distinct commands in the table. A new row needs this number raised with it,
    // and replacing a row by a duplicate of another makes the check fail.
    EXPECT_EQ(covered.size(), 37u);
}

// One App is carried through all the steps, so their order matters: each block starts from the
// state the one before it left. No frame runs, which lets the deck stay empty between close_tab
// and the reopening.
TEST(App, DispatcherEdgeCases) {
    Headless h;
    App& app = h.make(h.fakes());
    Frame f = h.frame_handle();
    // Twice ToggleCommandBar: shown again, not live.
    app.command_bar.live = true;
    app.run_command(f, CommandId::ToggleCommandBar);
    app.run_command(f, CommandId::ToggleCommandBar);
    EXPECT_TRUE(app.command_bar.shown);
    EXPECT_FALSE(app.command_bar.live);
    // With no tabs the commands that need the active tile do nothing; WholeColumn still clears the zoom.
    app.close_tab(0);
    EXPECT_FALSE(app.tab_deck.set_zoom(99));  // no such tab: refused
    for (auto id : {CommandId::CloseTab, CommandId::RenameTab, CommandId::MinimizeTile, CommandId::WholeColumn})
        app.run_command(f, id);
    EXPECT_FALSE(app.tab_deck.zoom());
    EXPECT_FALSE(app.views.rename.target);
    // Reopen brings back the closed tab with its shell.
    app.run_command(f, CommandId::ReopenClosedTab);
    ASSERT_EQ(app.tab_deck.tabs().size(), 1u);
    EXPECT_TRUE(app.tab_deck.closed.empty());
    // The counterpart of the table's DaemonLookBack row, where the daemon is not running and
    // nothing is counted; here the request gets through exactly once.
    h.daemon->running_ = true;
    app.run_command(f, CommandId::DaemonLookBack);
    EXPECT_EQ(h.counts.reflect, 1);
    // Signed in: the machine picker instead of the settings.
    h.hub->signed_in_ = true;
    // Two separate signs of being signed in: the flag makes FakeHub hand out its token, while the
    // published session belongs to the hub client.
    app.workers.hub_client->publish_session(std::make_shared<hub::HubSession>());
    app.run_command(f, CommandId::AttachMachine);
    app.workers.hub_client->clear_session();
    EXPECT_TRUE(app.views.machine_dialogs.picker.open);
    EXPECT_TRUE(app.views.machine_dialogs.picker.listing);
    // FakeHub gives no gRPC address, so one is derived from the base address by adding "-grpc" to
    // the first host label: m.example.com becomes m-grpc.example.com. The client's session is
    // already cleared here, so the access rests on the hub service alone.
    EXPECT_EQ(app.workers.agent_bridge(), (AgentBridgeAccess{"tok", "https://m-grpc.example.com"}));
    h.hub->signed_in_ = false;
    EXPECT_FALSE(app.workers.agent_bridge());
}

TEST(App, ClosingTheLastTabRespawnsInTheSameFrame) {
    Headless h;
    App& app = h.make(h.fakes());
    // The id is kept because the count is 1 both before and after; only a different id proves that
    // the old tab went and a new one came.
    const TabId first = app.tab_deck.tabs()[0].id;
    LogCapture log;
    h.frame({chord_press(Key::W, kCtrlShift)});
    EXPECT_TRUE(log.has("tabs empty without quit_intent → respawning a fresh tab"));
    ASSERT_EQ(app.tab_deck.tabs().size(), 1u);
    EXPECT_NE(app.tab_deck.tabs()[0].id, first);
    EXPECT_FALSE(h.host.close_asked_by_app);
}

TEST(App, EmptyTabsWithQuitIntentCloseTheWindow) {
    Headless h;
    App& app = h.make(h.fakes());
    // The one difference from the test above: the same chord now leaves the deck empty and asks
    // the host to close, where it otherwise respawns.
    app.views.quit_intent = true;
    LogCapture log;
    h.frame({chord_press(Key::W, kCtrlShift)});
    EXPECT_TRUE(log.has("tabs empty + quit_intent → closing window"));
    EXPECT_TRUE(app.tab_deck.tabs().empty());
    EXPECT_TRUE(h.host.close_asked_by_app);
}

TEST(App, FailedRespawnClosesInsteadOfRetrying) {
    Headless h;
    AppDeps deps = h.fakes();
    // Shared between the test and the spawner, so the switch can be thrown after the App has taken
    // the spawner over. It starts as false because the first tab must still open during make().
    auto fails = std::make_shared<bool>(false);
    deps.spawn_shell = [fails, real = sh_spawner()](TabId id, const std::optional<std::string>& folder,
                                                    float size) -> base::Result<tab::Tab> {
        if (*fails) return base::fail("no shell could be started");
        return real(id, folder, size);
    };
    App& app = h.make(std::move(deps));
    *fails = true;
    LogCapture log;
    h.frame({chord_press(Key::W, kCtrlShift)});
    EXPECT_TRUE(log.has("respawn failed; closing window to avoid retry loop"));
    // Exactly one attempt: the failure ends in closing the window. Trying again on every frame
    // would loop for as long as no shell can be started.
    EXPECT_EQ(log.count("respawning a fresh tab"), 1);
    EXPECT_TRUE(h.host.close_asked_by_app);
    EXPECT_TRUE(app.tab_deck.tabs().empty());
}

TEST(App, CloseRequestOpensTheQuitDialogOnce) {
    Headless h;
    App& app = h.make(h.fakes());
    LogCapture log;
    // The frame is run by hand in the order Headless::frame() uses. Each ImGui::NewFrame() needs
    // its Render() before the next one, as all Headless objects share a single ImGui context.
    h.host.input.close_requested = true;
    ImGui::NewFrame();
    Frame f(h.host);
    app.update(f);
    ImGui::Render();
    EXPECT_TRUE(log.has("close_requested from OS — popping confirmation modal"));
    // The host is told to keep the window open while the question is shown; without the cancel the
    // window would go before the user could answer.
    EXPECT_TRUE(h.host.close_cancelled);
    h.host.input.clear_events();

    // After Quit the close goes through without a dialog.
    Headless h2;
    App& quitting = h2.make(h2.fakes());
    // With the intent already set, the same request is neither cancelled nor asked about again;
    // otherwise confirming the dialog would only bring up another one.
    quitting.views.quit_intent = true;
    h2.host.input.close_requested = true;
    ImGui::NewFrame();
    Frame f2(h2.host);
    quitting.update(f2);
    ImGui::Render();
    EXPECT_FALSE(h2.host.close_cancelled);
    EXPECT_FALSE(quitting.views.quit_modal_open);
}

TEST(App, FontZoomClampsAppliesToEveryTabAndIsNotSaved) {
    Headless h;
    App& app = h.make(h.fakes(/*command_bar=*/true));
    app.new_shell_tab();
    const auto bigger = chord_press(Key::Equals, kCtrl);
    h.frame({bigger});
    // One press is one point, 16 to 17, and it reaches open tabs and the command bar alike, not
    // just tabs opened later.
    EXPECT_EQ(app.prefs.font_size, 17.0f);
    for (const auto& t : app.tab_deck.tabs()) EXPECT_EQ(t.font_size, 17.0f);
    EXPECT_EQ(app.command_bar.tab->font_size, 17.0f);
    // Starts one step below the upper limit, so the first press reaches 40 and the second has to
    // be held there. The lower end works the same way: 9, 8, then still 8.
    app.set_font_size(39.0f);
    h.frame({bigger});
    h.frame({bigger});
    EXPECT_EQ(app.prefs.font_size, 40.0f);
    app.set_font_size(9.0f);
    h.frame({chord_press(Key::Minus, kCtrl)});
    h.frame({chord_press(Key::Minus, kCtrl)});
    EXPECT_EQ(app.prefs.font_size, 8.0f);
    h.frame();
    // 8 / 16 = 0.5, read after one more frame without any chord.
    EXPECT_EQ(style::ui_scale(), 0.5f);
    h.frame({chord_press(Key::Num0, kCtrl)});
    EXPECT_EQ(app.prefs.font_size, 16.0f);
    // Zooming moves prefs.font_size only. The setting still holds 16 and no config.toml has been
    // written, so a zoom lasts no longer than the run.
    EXPECT_EQ(app.prefs.config.font_size, 16.0f);
    EXPECT_FALSE(std::filesystem::exists(h.dir / "config.toml"));
}

TEST(App, ChordsInAFrame) {
    Headless h;
    App& app = h.make(h.fakes());
    // Two ⌘T presses in one frame open two tabs: the second waits for the next frame.
    h.frame({chord_press(Key::T, kCtrlShift), chord_press(Key::T, kCtrlShift)});
    // One tab at the start plus the first chord makes two; the held-back chord is applied by the
    // next, otherwise empty, frame and makes three.
    ASSERT_EQ(app.tab_deck.tabs().size(), 2u);
    h.frame();
    ASSERT_EQ(app.tab_deck.tabs().size(), 3u);
    // Alt+3 focuses the third tile in reading order; its digit is taken too.
    ASSERT_TRUE(app.tab_deck.activate(0));
    // The key press and the text it produces are separate events. Consuming the shortcut must
    // blank the text too, leaving std::monostate in its place, or the "3" would be typed into the
    // shell.
    std::vector<InputEvent> events{chord_press(Key::Num3, kAlt), ev::Text{"3"}};
    InputFrame in;
    in.events = events;
    EXPECT_TRUE(consume_shortcut(in, {Key::Num3}));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(in.events[1]));
    h.frame(events);
    EXPECT_EQ(app.tab_deck.active(), 2u);
    // ⌘+Down from the bottom row opens and focuses the command bar.
    app.command_bar.shown = false;
    h.frame({chord_press(Key::Down, kAlt)});
    EXPECT_TRUE(app.command_bar.shown);
    EXPECT_TRUE(app.command_bar.live);
    // A focus arrow while the bar has the keyboard only takes it back.
    h.frame({chord_press(Key::Left, kAlt)});
    // Left would normally move the focus to a neighbouring tile. Here the press is used up by
    // leaving the bar, so tile 2 is still the active one.
    EXPECT_FALSE(app.command_bar.live);
    EXPECT_EQ(app.tab_deck.active(), 2u);
    // ⌘⇧Down with nothing zoomed minimizes the hot tile; with a zoom it only unzooms.
    ASSERT_TRUE(app.tab_deck.set_zoom(app.tab_deck.tabs()[2].id));
    // The same chord twice: the first press ends the zoom and leaves the tray empty, and only the
    // second sends the tile to the tray.
    h.frame({chord_press(Key::Down, kCtrlShift)});
    EXPECT_FALSE(app.tab_deck.zoom());
    EXPECT_TRUE(app.tab_deck.deck().tray_tabs().empty());
    h.frame({chord_press(Key::Down, kCtrlShift)});
    EXPECT_EQ(app.tab_deck.deck().tray_tabs(), std::vector<TabId>{app.tab_deck.tabs()[2].id});
}

TEST(App, MovingTilesWithTheArrows) {
    Headless h;
    App& app = h.make(h.fakes());
    app.new_shell_tab();
    // Tiles are followed by id because moving them changes rows and cells. The tab just opened, b,
    // is the active one and so the one that moves.
    const TabId a = app.tab_deck.tabs()[0].id, b = app.tab_deck.tabs()[1].id;
    ASSERT_EQ(app.tab_deck.deck().rows.size(), 1u);
    // ⌘⌥Up on a tile sharing the first row makes a new top row of weight 1.
    constexpr Modifiers kAltShift{.shift = true, .alt = true};
    h.frame({chord_press(Key::Up, kAltShift)});
    ASSERT_EQ(app.tab_deck.deck().rows.size(), 2u);
    EXPECT_EQ(app.tab_deck.deck().rows[0].cells[0].tab, b);
    EXPECT_EQ(app.tab_deck.deck().rows[0].weight, 1.0f);
    EXPECT_EQ(app.tab_deck.deck().rows[1].cells[0].tab, a);
    // Alone in the first row: nothing happens.
    h.frame({chord_press(Key::Up, kAltShift)});
    EXPECT_EQ(app.tab_deck.deck().rows.size(), 2u);
    EXPECT_EQ(app.tab_deck.deck().rows[0].cells[0].tab, b);
}

// The printable ASCII on a shell's screen, read under its lock: the reader
// thread writes the grid as the echo comes.
std::string visible_letters(const pty::Pty& shell) {
    const auto lock = shell.lock();
    std::string text;
    // Rows are joined without a separator and blanks are dropped, so a word broken across two rows
    // is still found, and an empty result means the shell has printed nothing yet.
    for (std::uint16_t r = 0; r < shell.term->rows(); ++r) {
        const vt::Line line = shell.term->visible_row(r);
        for (std::uint16_t c = 0; c < line.size(); ++c)
            if (line[c].ch > 0x20 && line[c].ch < 0x80) text.push_back(static_cast<char>(line[c].ch));
    }
    return text;
}

TEST(App, DebugKeyLogDoesNotRecordTypedText) {
    // At "debug" the key records are written at all; with the default filter the test could pass
    // without having looked at any.
    LogCapture log("debug");
    Headless h;
    App& app = h.make(h.fakes());
    const auto screen = [&app] { return visible_letters(*app.tab_deck.tabs()[0].terminal()); };
    // Typed before the prompt, the echo would land around it.
    ASSERT_TRUE(h.frames_until([&] { return !screen().empty(); }));
    std::vector<InputEvent> typed;
    for (char c : std::string("s3cret")) {
        // Letters are reached by their distance from A, which relies on the letter keys being
        // consecutive: 's' is A + 18. The digit lies outside that range and is named directly.
        const Key k = c == '3' ? Key::Num3 : static_cast<Key>(static_cast<int>(Key::A) + (c - 'a'));
        typed.push_back(ev::Key{k, true, false, {}, k});
        typed.push_back(ev::Text{std::string(1, c)});
        typed.push_back(ev::Key{k, false, false, {}, k});
    }
    // All 18 events, a press, a text and a release for each of six characters, go into one frame.
    // None has a modifier, so none is held back as a chord.
    h.frame(typed);
    // The shell did get the word: its echo comes on screen.
    EXPECT_TRUE(h.frames_until([&] { return screen().find("s3cret") != std::string::npos; })) << screen();
    // Proves that key records were captured; without it the loop below would also pass on an empty
    // log.
    EXPECT_TRUE(log.has("key :: "));
    for (const auto& line : log.lines()) {
        // Neither the whole word nor a single typed character may appear: the second check catches
        // a log that would spell the word out one event at a time.
        EXPECT_EQ(line.text.find("s3cret"), std::string::npos) << line.target << ": " << line.text;
        EXPECT_EQ(line.text.find("text :: \"s\""), std::string::npos) << line.text;
    }
    base::log::set_filter("info");
}

// Keys that came after a chord in one frame wait for the chord's effect:
// two new-tab chords are two tabs, and what was typed between them lands in
// the tab that had the focus when it was typed.
TEST(App, ChordsInOneFrameAreEachAppliedAndKeysFollowTheFocusOfTheirTime) {
    Headless h;
    App& app = h.make(h.fakes());
    ASSERT_EQ(app.tab_deck.tabs().size(), 1u);
    constexpr Modifiers kCtrlShift{.ctrl = true, .shift = true};
    auto typed = [](char c) {
        const Key k = static_cast<Key>(static_cast<int>(Key::A) + (c - 'a'));
        return std::vector<InputEvent>{ev::Key{k, true, false, {}, k}, ev::Text{std::string(1, c)},
                                       ev::Key{k, false, false, {}, k}};
    };
    // The burst reads a a, new tab, b b, new tab, new tab, c c. The letters belong to tabs 0, 1
    // and 3, and tab 2 gets nothing because its chord is followed directly by another.
    std::vector<InputEvent> burst;
    for (char c : std::string("aa")) for (auto& e : typed(c)) burst.push_back(e);
    burst.push_back(chord_press(Key::T, kCtrlShift));
    for (char c : std::string("bb")) for (auto& e : typed(c)) burst.push_back(e);
    burst.push_back(chord_press(Key::T, kCtrlShift));
    burst.push_back(chord_press(Key::T, kCtrlShift));
    for (char c : std::string("cc")) for (auto& e : typed(c)) burst.push_back(e);
    h.frame(burst);
    // Later chords and the keys after them wait for further frames, so three chords do not fit in
    // the first; five empty frames leave room to spare.
    for (int i = 0; i < 5; ++i) h.frame();
    ASSERT_EQ(app.tab_deck.tabs().size(), 4u);
    auto screen = [&](std::size_t index) { return visible_letters(*app.tab_deck.tabs()[index].terminal()); };
    // The shell may print its prompt between two echoed letters: count them.
    const char want[] = {'a', 'b', 0, 'c'};
    auto count = [&](std::size_t index, char letter) {
        const std::string text = screen(index);
        return std::count(text.begin(), text.end(), letter);
    };
    // The result is not checked here. If the echo never arrives, the loop below fails instead and
    // prints the tab's screen, which says more than a bare timeout.
    h.frames_until([&] {
        for (std::size_t i = 0; i < 4; ++i)
            if (want[i] && count(i, want[i]) < 2) return false;
        return true;
    });
    // Each screen is checked for all three letters, so a key that went to the wrong tab shows up
    // twice: missing in one and extra in another. The counts are exact and therefore need a prompt
    // without a, b or c.
    for (std::size_t i = 0; i < 4; ++i)
        for (char letter : {'a', 'b', 'c'})
            EXPECT_EQ(count(i, letter), letter == want[i] ? 2 : 0) << "tab " << i << ": " << screen(i);
}


} // namespace
} // namespace tallowin::app
