// The Daemon's tile in the running application, and what each frame hands
// the Daemon and does for it: a real Daemon (no brain), real shells.

#include "app/tests/gui/app_fixture.hpp"
#include "app/tests/quiet_daemon.hpp"

#include "app/daemon_handoff.hpp"
#include "app/daemon_host.hpp"
#include "app/face_handoff.hpp"
#include "base/files.hpp"
#include "daemon/daemon.hpp"
#include "ui/tests/window_fit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace tallowin::app::testing {
namespace {

namespace fs = std::filesystem;

class DaemonTileApp : public ::testing::Test {
  protected:
    DaemonTileApp() {
        daemon::DaemonConfig config;
        config.enabled = true;
        config.data_dir = folder / "daemon";
        config.daemon_md_path = folder / "daemon.md";
        config.reflect_cadence_min = 0;
        the_daemon = start_quiet_daemon([] {}, std::move(config), true);
        auto deps = h.fakes();
        h.daemon->running_ = true;
        h.daemon->handle_ = the_daemon;
        app = &h.make(std::move(deps));
    }

    std::vector<std::string> transcript() const {
        std::lock_guard lock(the_daemon->view->mutex);
        std::vector<std::string> out;
        for (const auto& m : the_daemon->view->data.transcript.lines) out.push_back(m.body);
        return out;
    }

    void request(daemon::DaemonRequest r) {
        std::lock_guard lock(the_daemon->tab_requests->mutex);
        the_daemon->tab_requests->value.push_back(std::move(r));
    }

    std::size_t daemon_tab() const {
        for (std::size_t i = 0; i < app->tab_deck.tabs().size(); ++i)
            if (app->tab_deck.tabs()[i].kind() == tab::TabKind::Daemon) return i;
        return app->tab_deck.tabs().size();
    }

    Headless h;
    fs::path folder = h.dir / "daemon-home";
    std::shared_ptr<daemon::Daemon> the_daemon;
    App* app = nullptr;
};

TEST_F(DaemonTileApp, TheAssistantTabIsMadeOnceAndDrawsTheTile) {
    ASSERT_TRUE(the_daemon);
    h.frame();
    app->open_assistant_tab(true);
    const std::size_t index = daemon_tab();
    ASSERT_LT(index, app->tab_deck.tabs().size());
    EXPECT_EQ(app->tab_deck.active(), index);
    auto& view = std::get<tab::DaemonView>(app->tab_deck.tabs()[index].payload);
    EXPECT_EQ(view.daemon, the_daemon);
    EXPECT_TRUE(view.focus_input);
    EXPECT_EQ(app->tab_deck.tabs()[index].title, "daemon");
    for (int i = 0; i < 3; ++i) h.frame();
    EXPECT_TRUE(view.input_had_focus) << "the composer took the keyboard";

    app->open_assistant_tab(false);
    EXPECT_EQ(
        std::ranges::count_if(app->tab_deck.tabs(), [](const tab::Tab& t) { return t.kind() == tab::TabKind::Daemon; }),
        1);
}

TEST_F(DaemonTileApp, ThePersonaFaceLoadsOnceAndPersonaChangesFlashAndSetTheActivity) {
    app->open_assistant_tab(false);
    auto& view = std::get<tab::DaemonView>(app->tab_deck.tabs()[daemon_tab()].payload);
    app->prefs.config.avatar_mode = "pixel";
    h.frame();
    EXPECT_FALSE(view.avatar_tried) << "only the zeln mode reads avatar.zeln";
    app->prefs.config.avatar_mode = "zeln";
    h.frame();
    EXPECT_TRUE(view.avatar_tried);
    EXPECT_NE(view.avatar, nullptr) << "the seeded avatar.zeln";
    EXPECT_FALSE(view.flash_since) << "revision 0 starts no flash";
    const auto first_face = view.avatar;
    h.frame();
    EXPECT_EQ(view.avatar, first_face) << "loaded once";
    switch_face(app->prefs, app->views, "face :: {}");
    h.frame();
    EXPECT_NE(view.avatar, nullptr);
    EXPECT_NE(view.avatar, first_face) << "a face switch loads the face again";

    auto set = [&](std::uint64_t revision, std::uint8_t mood) {
        std::lock_guard lock(the_daemon->view->mutex);
        the_daemon->view->data.persona_revision = revision;
        the_daemon->view->data.status = mood;
        the_daemon->view->data.activity = "typing";
    };
    auto activity = [&] {
        std::lock_guard lock(the_daemon->view->mutex);
        return the_daemon->view->data.activity;
    };
    set(7, 0);
    h.frame();
    EXPECT_TRUE(view.flash_since);
    EXPECT_EQ(activity(), "idle");
    set(7, 1);
    h.frame();
    EXPECT_EQ(activity(), "thinking");
    set(7, 1);
    h.frame();
    EXPECT_EQ(activity(), "typing") << "unchanged mood and revision leave the activity alone";
}

TEST_F(DaemonTileApp, FaceSettingsAndChoicesPassBetweenTheConfigAndTheTile) {
    app->open_assistant_tab(false);
    auto& view = std::get<tab::DaemonView>(app->tab_deck.tabs()[daemon_tab()].payload);
    app->prefs.config.wispet_unlocked = true;
    app->prefs.config.wispet_active = true;
    app->prefs.config.avatar_mode = "pixel";
    h.frame();
    EXPECT_TRUE(view.wispet_unlocked);
    EXPECT_TRUE(view.wispet_active);
    EXPECT_EQ(view.avatar_mode, "pixel");

    view.avatar_choice = "__pick__";
    h.frame();
    EXPECT_FALSE(view.avatar_choice);
    EXPECT_TRUE(app->views.face_gallery.open) << "the tile's choice reached the face hand-off";
    EXPECT_FALSE(app->views.face_request) << "taken in the frame it came";
}

TEST_F(DaemonTileApp, LookingNeedsTheTileInFrontAndNotZoomedAway) {
    app->new_shell_tab();
    app->open_assistant_tab(false);
    auto looking = [&] {
        std::lock_guard lock(the_daemon->view->mutex);
        return the_daemon->view->data.focused;
    };
    {
        std::lock_guard lock(the_daemon->view->mutex);
        the_daemon->view->data.unread = true;
    }
    h.frame();
    EXPECT_TRUE(looking());
    {
        std::lock_guard lock(the_daemon->view->mutex);
        EXPECT_FALSE(the_daemon->view->data.unread) << "the user has seen it";
    }
    ASSERT_TRUE(app->tab_deck.set_zoom(app->tab_deck.tabs()[0].id));
    h.frame();
    EXPECT_FALSE(looking()) << "another tile fills the deck";
    app->views.presence = FaceState{.talk_open = true};
    h.frame();
    EXPECT_TRUE(looking()) << "the floating face's talk box is open";
}

// The talk key and command, while the face floats, open its talk box with the
// keyboard in its field, which Escape gives back; turning the Daemon on opens
// its tile, its input focused.
TEST_F(DaemonTileApp, TalkingWhileTheFaceFloatsOpensItsTalkBoxAndTurningItOnOpensTheTile) {
    ASSERT_TRUE(app->views.presence) << "the face floats by default";
    auto& face = *app->views.presence;
    const Modifiers alt_shift{.shift = true, .alt = true};
    const std::vector<std::pair<const char*, std::function<void()>>> ways{
        {"Alt+Shift+E", [&] { h.frame({ev::Key{Key::E, true, false, alt_shift, Key::E}}); }},
        {"the palette's command", [&] {
             Frame f = h.frame_handle();
             app->run_command(f, CommandId::TalkToDaemon);
         }},
    };
    for (const auto& [way, open] : ways) {
        SCOPED_TRACE(way);
        app->new_shell_tab();
        h.frame();
        open();
        h.frame();
        EXPECT_FALSE(app->keys.terminal_keyboard) << "the keyboard waits for the field";
        for (int i = 0; i < 3 && !face.talk_typing; ++i) h.frame();
        EXPECT_TRUE(face.talk_open);
        EXPECT_TRUE(face.talk_typing) << "its field has the keyboard";
        h.frame();
        EXPECT_FALSE(app->keys.terminal_keyboard);
        EXPECT_EQ(daemon_tab(), app->tab_deck.tabs().size()) << "no tile";
        // Escape closes the box, and the terminal in front has the keyboard again.
        h.frame({ev::Key{Key::Escape, true, false, {}, Key::None}});
        h.frame();
        EXPECT_FALSE(face.talk_open);
        EXPECT_FALSE(app->views.any_modal_open());
        EXPECT_TRUE(app->keys.terminal_keyboard);
    }

    // With the box open but its field let go, Escape is the terminal's.
    face.talk_open = true;
    face.talk_typing = false;
    h.frame({ev::Key{Key::Escape, true, false, {}, Key::None}});
    EXPECT_TRUE(face.talk_open);
    face.talk_open = false;
    h.frame();

    SCOPED_TRACE("turning the Daemon on (onboarding, the first Ctrl+E)");
    app->set_assistant_enabled(true);
    h.frame();
    h.frame();
    ASSERT_LT(daemon_tab(), app->tab_deck.tabs().size());
    EXPECT_EQ(app->tab_deck.active(), daemon_tab());
    EXPECT_TRUE(std::get<tab::DaemonView>(app->tab_deck.tabs()[daemon_tab()].payload).input_had_focus);
}

// The floating face's talk box reads the running Daemon through a copy of its
// newest lines; its lines and decisions reach it, and none once it is off.
TEST_F(DaemonTileApp, TheTalkBoxReadsTheDaemonAndItsLinesAndDecisionsReachIt) {
    const auto talk = presence_daemon(app->workers.services.daemon);
    ASSERT_TRUE(talk->running());
    the_daemon->record_chat(daemon::held_action_message("shall I?", daemon::ToolCall{daemon::Now{}}, "now", {}));
    talk->send_line("hi there");
    {
        std::lock_guard lock(the_daemon->view->mutex);
        the_daemon->view->data.brain_error = "no model";
        the_daemon->view->data.activity = "thinking";
    }
    auto seen = talk->talk_view();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->warning, "no model");
    EXPECT_EQ(seen->activity, 1);
    ASSERT_GE(seen->lines.size(), 2u);
    const auto offer = std::ranges::find(seen->lines, std::string("shall I?"), &daemon::ChatMessage::body);
    ASSERT_NE(offer, seen->lines.end());
    ASSERT_EQ(offer->actions.size(), 2u);
    EXPECT_EQ(seen->lines.back().body, "hi there");
    EXPECT_EQ(seen->lines.back().speaker, daemon::Speaker::User);

    const std::string offer_id = offer->id;
    talk->decide(offer_id, offer->actions[1].id);
    seen = talk->talk_view();
    const auto decided = std::ranges::find(seen->lines, offer_id, &daemon::ChatMessage::id);
    ASSERT_NE(decided, seen->lines.end());
    EXPECT_TRUE(decided->resolved);

    the_daemon->record_chat(daemon::held_action_message("and this?", daemon::ToolCall{daemon::Now{}}, "now", {}));
    const auto later_offer = talk->talk_view()->lines.back();
    h.daemon->running_ = false;
    EXPECT_FALSE(talk->talk_view());
    talk->decide(later_offer.id, later_offer.actions[0].id);
    talk->send_line("anyone?");
    std::lock_guard lock(the_daemon->view->mutex);
    const auto& lines = the_daemon->view->data.transcript.lines;
    EXPECT_FALSE(lines.back().resolved) << "a decision after the Daemon stopped is dropped";
    EXPECT_EQ(lines.back().body, "and this?");
}

// The talk box's "Turn it on" and the menu's "Back to its tile" open the Daemon's tile.
TEST_F(DaemonTileApp, TurningTheDaemonOnFromTheFaceAndGoingBackToTheTileOpenIt) {
    using views::presence_view::PresenceCommand;
    const auto daemon_tiles = [&] {
        return std::ranges::count_if(app->tab_deck.tabs(), [](const auto& t) { return t.kind() == tab::TabKind::Daemon; });
    };
    std::vector<PresenceCommand> next;
    bool stops = false;
    app->views.face_handoff.draw = [&](Presence&, const views::presence_view::PresenceFrame&) {
        // The Daemon stops as the talk box's "Turn it on" is clicked.
        if (std::exchange(stops, false)) h.daemon->running_ = false;
        return views::presence_view::PresenceOutcome{std::exchange(next, {}), std::nullopt};
    };
    ASSERT_TRUE(app->views.presence);
    stops = true;
    next = {{PresenceCommand::Kind::TurnDaemonOn, {}}};
    h.frame();
    EXPECT_TRUE(h.daemon->running_);
    ASSERT_EQ(daemon_tiles(), 1);
    EXPECT_EQ(app->tab_deck.active_tab()->kind(), tab::TabKind::Daemon);

    app->close_tab(daemon_tab());
    ASSERT_EQ(daemon_tiles(), 0);
    next = {{PresenceCommand::Kind::BackToTile, {}}};
    h.frame();
    EXPECT_FALSE(app->views.presence);
    EXPECT_EQ(daemon_tiles(), 1);
}

// A long error under the composer wraps inside the tile and stays above its bottom edge.
TEST_F(DaemonTileApp, TheErrorLineWrapsInsideTheTile) {
    app->open_assistant_tab(true);
    {
        std::lock_guard lock(the_daemon->view->mutex);
        the_daemon->view->data.brain_error =
            "the provider refused the request: the model named in the settings is not one this account may use, "
            "and no other model was configured to fall back to — choose another in the settings (Ctrl+,)";
    }
    // The Daemon's own first lines can arrive between two frames and lay the
    // tile out once more (a scroll bar comes): what counts is the settled frame.
    std::string past_edges = "the tile was not drawn";
    h.frames_until([&] {
        const ImGuiWindow* tile = nullptr;
        for (const ImGuiWindow* w : GImGui->Windows)
            if (const std::string_view name(w->Name);
                w->WasActive && name.substr(name.rfind('/') + 1).starts_with("##daemon-tile"))
                tile = w;
        past_edges = tile ? ui::testing::overflow(tile, false) : "the tile was not drawn";
        return past_edges.empty();
    });
    EXPECT_EQ(past_edges, "");
}

TEST_F(DaemonTileApp, TheStripChipShowsWhatTheDaemonHasForTheUser) {
    app->new_shell_tab();
    h.frame();
    daemon::ChatMessage line;
    line.id = "00000000-0000-4000-8000-00000000c41f";
    line.speaker = daemon::Speaker::Daemon;
    line.body = "the build is green";
    the_daemon->record_chat(line);
    auto chip = daemon_chip(*the_daemon);
    EXPECT_TRUE(chip.pending) << "it spoke while the user looked elsewhere";
    EXPECT_FALSE(chip.looking);

    app->open_assistant_tab(false);
    h.frame();
    chip = daemon_chip(*the_daemon);
    EXPECT_TRUE(chip.looking);
    EXPECT_FALSE(chip.pending) << "the user has seen it";
}

TEST_F(DaemonTileApp, TheActiveTerminalsTextAndFolderGoToTheDaemon) {
    h.frame();
    ASSERT_FALSE(app->tab_deck.tabs().empty());
    ASSERT_TRUE(app->tab_deck.activate(0));
    app->tab_deck.tabs()[0].terminal()->write("echo marker-$((6*7))\n");
    auto context = [&] {
        std::lock_guard lock(the_daemon->terminal_context->mutex);
        return the_daemon->terminal_context->value;
    };
    ASSERT_TRUE(h.frames_until([&] { return context().find("marker-42") != std::string::npos; })) << context();

    // A viewer in front leaves the terminal's text and folder as they were.
    app->tab_deck.tabs()[0].cwd = "/srv/one";
    h.frame();
    const std::string before = context();
    app->push_viewer_tab(tab::ViewerState{}, "v", "/srv/two", true);
    h.frame();
    EXPECT_EQ(context(), before);
    std::lock_guard lock(the_daemon->working_folder->mutex);
    EXPECT_EQ(the_daemon->working_folder->value, "/srv/one");
}

TEST_F(DaemonTileApp, TypingGoesToTheActiveTerminalAfterCtrlU) {
    h.frame();
    ASSERT_TRUE(app->tab_deck.activate(0));
    app->command_bar.live = true;
    pty::Pty& shell = *app->tab_deck.tabs()[0].terminal();
    shell.write("junk");
    request({daemon::DaemonRequest::TypeIntoTerminal{"half-typed-marker", ""}});
    h.frame();
    EXPECT_FALSE(app->command_bar.live) << "the keyboard goes back to the tiles";
    auto screen = [&] {
        const auto lock = shell.lock();
        return terminal_text(*shell.term, 200);
    };
    ASSERT_TRUE(h.frames_until([&] { return screen().find("half-typed-marker") != std::string::npos; })) << screen();
    // No carriage return: the line waits at the prompt.
    for (int i = 0; i < 10; ++i) h.frame();
    EXPECT_EQ(screen().find("not found"), std::string::npos) << screen();
    // Run now, the line holds only the Daemon's text: Ctrl+U took the half-typed one.
    shell.write("\r");
    ASSERT_TRUE(h.frames_until([&] { return screen().find("not found") != std::string::npos; })) << screen();
    EXPECT_NE(screen().find(": half-typed-marker: not found"), std::string::npos) << screen();
    EXPECT_EQ(screen().find("junkhalf-typed-marker: not found"), std::string::npos) << screen();
}

TEST_F(DaemonTileApp, OpenTabRequestsMakeViewerTilesOrSayWhyNot) {
    h.frame();
    const std::size_t shells = app->tab_deck.tabs().size();
    ASSERT_TRUE(app->tab_deck.activate(0));
    app->tab_deck.tabs()[0].cwd = "/srv/here";
    const fs::path file = folder / "notes.txt";
    ASSERT_TRUE(base::write_file_atomic(file, "plain"));
    request({daemon::DaemonRequest::OpenTab{std::nullopt, "# head", "notes", false}});
    request({daemon::DaemonRequest::OpenTab{"x/README.MD", "# head", "readme", false}});
    request({daemon::DaemonRequest::OpenTab{file.string(), std::nullopt, "file", true}});
    request({daemon::DaemonRequest::OpenTab{"~/tallowin-surely-missing.md", std::nullopt, "gone", false}});
    request({daemon::DaemonRequest::OpenTab{}});
    h.frame();
    ASSERT_EQ(app->tab_deck.tabs().size(), shells + 3);
    using Content = tab::ViewerState::Content;
    const auto& notes = app->tab_deck.tabs()[shells];
    EXPECT_EQ(notes.title, "notes");
    EXPECT_EQ(std::get<tab::ViewerState>(notes.payload).content, Content::Text);
    EXPECT_EQ(notes.cwd, "/srv/here");
    EXPECT_EQ(std::get<tab::ViewerState>(app->tab_deck.tabs()[shells + 1].payload).content, Content::Markdown);
    EXPECT_EQ(app->tab_deck.tabs()[shells + 2].title, "file");
    EXPECT_EQ(app->tab_deck.active(), shells + 2) << "only the request with focus moves it";

    const auto lines = transcript();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(lines[lines.size() - 2].starts_with("open_tab ~/tallowin-surely-missing.md: read "))
        << lines[lines.size() - 2];
    EXPECT_EQ(lines.back(), "open_tab: neither path nor contents provided");
    std::lock_guard lock(the_daemon->tab_requests->mutex);
    EXPECT_TRUE(the_daemon->tab_requests->value.empty());
}

} // namespace
} // namespace tallowin::app::testing

namespace tallowin::app::testing {
namespace {

// A second window: its Daemon tile says where the Daemon is instead of
// running one, and asking for the Daemon shows that tile again.
TEST(SecondWindowDaemonTile, SaysWhereTheDaemonRunsAndStartsNone) {
    Headless h;
    daemon::DaemonConfig config;
    config.enabled = true;
    config.data_dir = h.dir / "daemon";
    config.daemon_md_path = h.dir / "daemon.md";
    DaemonHostHooks hooks;
    hooks.second_window = true;
    hooks.load = [config] { return config; };
    int starts = 0;
    hooks.start = [&starts](daemon::Repaint, daemon::DaemonConfig, std::shared_ptr<daemon::Knowledge>) {
        ++starts;
        return std::shared_ptr<daemon::Daemon>();
    };
    auto deps = h.fakes();
    deps.services.daemon = std::make_shared<DaemonHost>([] {}, hooks);
    App& app = h.make(std::move(deps));
    auto daemon_tiles = [&app] {
        return std::ranges::count_if(app.tab_deck.tabs(),
                                     [](const tab::Tab& t) { return t.kind() == tab::TabKind::Daemon; });
    };
    // Asking for the Daemon shows the tile (at start-up too, unless the face floats).
    Frame f = h.frame_handle();
    app.run_command(f, CommandId::TalkToDaemon);
    ASSERT_EQ(daemon_tiles(), 1);
    const auto tile = std::ranges::find_if(app.tab_deck.tabs(),
                                           [](const tab::Tab& t) { return t.kind() == tab::TabKind::Daemon; });
    const auto& view = std::get<tab::DaemonView>(tile->payload);
    EXPECT_EQ(view.daemon, nullptr);
    EXPECT_EQ(view.absent_note, kSecondWindowDaemon);
    for (int i = 0; i < 3; ++i) h.frame();

    app.run_command(f, CommandId::TalkToDaemon);
    EXPECT_EQ(daemon_tiles(), 1) << "the same tile again";
    EXPECT_EQ(app.tab_deck.tabs()[app.tab_deck.active()].kind(), tab::TabKind::Daemon);
    EXPECT_EQ(starts, 0);
    EXPECT_FALSE(app.workers.services.daemon->running());
}

} // namespace
} // namespace tallowin::app::testing
