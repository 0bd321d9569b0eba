// session.json and the scrollback files written from a running App (real
// shells on real pseudo-terminals, headless frames).

#include "app_fixture.hpp"
#include "agents/fleet/worker.hpp"

#include "base/files.hpp"
#include "scrollback/files.hpp"
#include "session/file.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include <sys/stat.h>

using namespace tallowin;
using namespace tallowin::app;
using namespace tallowin::app::testing;
namespace fs = std::filesystem;

TEST(AppPersist, SavesShellsDeckAndActiveTab) {
    Headless h;
    App& app = h.make();
    app.new_shell_tab();
    app.new_shell_tab();
    ASSERT_EQ(app.tab_deck.tabs().size(), 3u);
    app.tab_deck.tabs()[0].cwd = "/tmp";
    app.tab_deck.tabs()[1].user_title = "build";
    ASSERT_TRUE(app.tab_deck.activate(1));
    app.save_session();
    auto text = base::read_file(h.dir / "session.json");
    ASSERT_TRUE(text);
    auto state = session::SessionState::deserialize(*text);
    ASSERT_TRUE(state) << state.error().message;
    ASSERT_EQ(state->tabs.size(), 3u);
    EXPECT_EQ(state->tabs[0].cwd, "/tmp");
    EXPECT_EQ(state->tabs[1].user_title, "build");
    EXPECT_EQ(state->tabs[2].key, app.tab_deck.tabs()[2].key);
    EXPECT_EQ(state->active, 1u);
    ASSERT_TRUE(state->deck);
    EXPECT_EQ(state->deck->rows.size(), 1u);
    EXPECT_EQ(state->deck->rows[0].cells.size(), 3u);
    EXPECT_TRUE(state->saved_at);
    EXPECT_EQ(app.saving.saved_fingerprint,
              session::fingerprint(app.tab_deck, app.saving, app.views.presence.has_value()));
}

TEST(AppPersist, UnchangedStateWritesNothingAcrossFrames) {
    Headless h;
    App& app = h.make();
    const fs::path file = h.dir / "session.json";
    h.frame();  // the first frame is shown before anything is written
    EXPECT_FALSE(fs::exists(file));
    h.frame();  // the second saves: nothing was recorded yet
    ASSERT_TRUE(fs::exists(file));
    fs::remove(file);
    for (int i = 0; i < 5; ++i) h.frame();
    EXPECT_FALSE(fs::exists(file));
    // A change is written once the 2-second hold is over.
    app.tab_deck.tabs()[0].user_title = "renamed";
    h.frame();
    EXPECT_FALSE(fs::exists(file));
    app.saving.next_session_save = SteadyClock::now();
    h.frame();
    ASSERT_TRUE(fs::exists(file));
    EXPECT_NE(base::read_file(file)->find("\"renamed\""), std::string::npos);
}

// A write that failed leaves the change unsaved: it is written once the
// file can be, not forgotten as if it had been.
TEST(AppPersist, AFailedWriteIsTriedAgainLater) {
    Headless h;
    App& app = h.make();
    const fs::path file = h.dir / "session.json";
    fs::create_directories(file); // no file can replace a folder
    app.tab_deck.tabs()[0].user_title = "renamed";
    const auto before = SteadyClock::now();
    app.save_session();
    EXPECT_NE(app.saving.saved_fingerprint,
              session::fingerprint(app.tab_deck, app.saving, app.views.presence.has_value()));
    EXPECT_GE(app.saving.next_session_save, before + Bookkeeping::kSessionRetry);
    fs::remove(file);
    app.saving.next_session_save = SteadyClock::now();
    h.frame(); // the first frame is shown before anything is written
    h.frame();
    ASSERT_TRUE(fs::is_regular_file(file));
    EXPECT_NE(base::read_file(file)->find("\"renamed\""), std::string::npos);
}

TEST(AppPersist, FingerprintFollowsWhatIsSaved) {
    Headless h;
    App& app = h.make();
    const auto base = session::fingerprint(app.tab_deck, app.saving, app.views.presence.has_value());
    EXPECT_EQ(session::fingerprint(app.tab_deck, app.saving, app.views.presence.has_value()), base);
    app.tab_deck.tabs()[0].last_command = "ls";
    const auto with_command = session::fingerprint(app.tab_deck, app.saving, app.views.presence.has_value());
    EXPECT_NE(with_command, base);
    app.tab_deck.tabs()[0].title = "program title";  // not saved
    EXPECT_EQ(session::fingerprint(app.tab_deck, app.saving, app.views.presence.has_value()), with_command);
    app.saving.persist.window = session::WindowSnapshot{{1000.2f, 700}, session::Pair{10, 10}};
    const auto with_window = session::fingerprint(app.tab_deck, app.saving, app.views.presence.has_value());
    app.saving.persist.window->size[0] = 1000.4f;  // sub-point changes do not count
    EXPECT_EQ(session::fingerprint(app.tab_deck, app.saving, app.views.presence.has_value()), with_window);
    app.saving.persist.window->pixels_per_point = 2.0f;
    EXPECT_EQ(session::fingerprint(app.tab_deck, app.saving, app.views.presence.has_value()), with_window);
}

TEST(AppPersist, ScrollbackOfAShellIsItsRenderedOutput) {
    Headless h;
    AppDeps deps;
    deps.data_dir = h.dir / "data";
    App& app = h.make(std::move(deps));
    tab::Tab& t = app.tab_deck.tabs()[0];
    t.terminal()->write("printf '\\033[1;31mred\\033[0m plain\\n'\n");
    // A shell that starts after the line arrives prints the output after its prompt, not on a line of its own.
    ASSERT_TRUE(wait_until([&] {
        t.pump();
        return screen_text(t).find("red plain\n") != std::string::npos;
    })) << screen_text(t);
    scrollback::save_all(app.saving.persist, app.tab_deck, app.prefs.config, true);
    app.saving.persist.saver->wait_idle();
    const auto file = scrollback::path(app.saving.persist.data_dir, t.key);
    ASSERT_TRUE(file && fs::exists(*file));
    struct stat st {};
    ASSERT_EQ(::stat(file->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto text = scrollback::load(app.saving.persist.data_dir, t.key);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\x1b[0;1;31mred\x1b[0m plain\r\n"), std::string::npos) << *text;

    // A full-screen program owns the alternate screen: the file keeps the shell's output.
    t.terminal()->write("printf '\\033[?1049hEDITOR'\n");
    ASSERT_TRUE(wait_until([&] {
        t.pump();
        return t.terminal()->term->modes().alt_screen;
    }));
    scrollback::save_all(app.saving.persist, app.tab_deck, app.prefs.config, true);
    app.saving.persist.saver->wait_idle();
    EXPECT_EQ(scrollback::load(app.saving.persist.data_dir, t.key), text);
}

TEST(AppPersist, APeriodicSaveWithNothingNewHandsTheSaverNothing) {
    Headless h;
    AppDeps deps;
    deps.data_dir = h.dir / "data";
    App& app = h.make(std::move(deps));
    const auto file = scrollback::path(app.saving.persist.data_dir, app.tab_deck.tabs()[0].key);
    ASSERT_TRUE(file);
    // This instance's list of the keys it keeps, rewritten by each job the saver is handed.
    const auto keys_list = [&]() -> std::optional<fs::path> {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(file->parent_path(), ec))
            if (entry.path().extension() == ".keys") return entry.path();
        return std::nullopt;
    };
    const auto periodic_save = [&] {
        scrollback::save_all(app.saving.persist, app.tab_deck, app.prefs.config, false);
        app.saving.persist.saver->wait_idle();
    };
    periodic_save();
    const std::optional<fs::path> list = keys_list();
    ASSERT_TRUE(list) << "the first save registered no keys";
    fs::remove(*list);
    periodic_save();
    EXPECT_FALSE(keys_list()) << "an unchanged save rewrote the list of keys";
    // A new tab is a new key to keep.
    app.new_shell_tab();
    periodic_save();
    EXPECT_TRUE(keys_list()) << "a save with a new key left the list as it was";
}

TEST(AppPersist, WindowTrackingKeepsTheNormalGeometry) {
    Headless h;
    App& app = h.make();
    h.host.headless_placement.outer_pos = Vec2f{10, 20};
    h.frame();
    ASSERT_TRUE(app.saving.persist.window);
    EXPECT_EQ(app.saving.persist.window->pos, (session::Pair{10, 20}));
    EXPECT_EQ(app.saving.persist.window->size, (session::Pair{1100, 720}));
    // Maximized: the flag is kept, the normal position and size stay.
    h.host.headless_placement = {Vec2f{0, 0}, false, true, false};
    h.host.headless_size = {1900, 1000};
    h.frame();
    EXPECT_TRUE(app.saving.persist.window->maximized);
    EXPECT_EQ(app.saving.persist.window->pos, (session::Pair{10, 20}));
    EXPECT_EQ(app.saving.persist.window->size, (session::Pair{1100, 720}));
    // Minimized: nothing changes.
    h.host.headless_placement = {Vec2f{-32000, -32000}, true, false, false};
    h.frame();
    EXPECT_TRUE(app.saving.persist.window->maximized);
    EXPECT_EQ(app.saving.persist.window->pos, (session::Pair{10, 20}));
    // Back to normal and moved: the new geometry is what the next save writes.
    h.host.headless_placement = {Vec2f{30, 40}, false, false, false};
    h.host.headless_size = {1000, 700};
    h.frame();
    app.save_session();
    auto state = session::SessionState::deserialize(*base::read_file(h.dir / "session.json"));
    ASSERT_TRUE(state && state->window);
    EXPECT_FALSE(state->window->maximized);
    EXPECT_EQ(state->window->pos, (session::Pair{30, 40}));
    EXPECT_EQ(state->window->size, (session::Pair{1000, 700}));
}

// Real time: a 5-second drag at about 30 frames a second, then quiet frames.
TEST(AppPersist, DraggingTheWindowIsWrittenAtMostEveryTwoSeconds) {
    Headless h;
    LogCapture log("debug");
    App& app = h.make();
    h.frame();
    const int before = log.count("session: saved");
    const auto start = SteadyClock::now();
    float x = 100;
    while (SteadyClock::now() - start < std::chrono::seconds(5)) {
        h.host.headless_placement.outer_pos = Vec2f{x += 3, 50};
        h.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
    const int during = log.count("session: saved") - before;
    EXPECT_LE(during, 3);
    const auto last_move = SteadyClock::now();
    while (SteadyClock::now() - last_move < std::chrono::milliseconds(2100)) {
        h.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(log.count("session: saved") - before, during + 1);
    EXPECT_EQ(app.saving.saved_fingerprint,
              session::fingerprint(app.tab_deck, app.saving, app.views.presence.has_value()));
    auto state = session::SessionState::deserialize(*base::read_file(h.dir / "session.json"));
    ASSERT_TRUE(state && state->window && state->window->pos);
    EXPECT_EQ((*state->window->pos)[0], x);
}

TEST(AppPersist, ExitWaitsForTheFleetGoodbyeAtMostTwoAndAHalfSeconds) {
    Headless h;
    LogCapture log;
    App& app = h.make();
    auto timed_exit = [&] {
        const auto start = SteadyClock::now();
        app.on_exit();
        return SteadyClock::now() - start;
    };
    // Before the first frame there is no worker yet to wait for.
    EXPECT_LT(timed_exit(), std::chrono::seconds(1));
    h.frame();
    h.frame();
    ASSERT_TRUE(app.workers.agents.fleet_thread.joinable());
    // The app's own worker, signed out, has nobody to tell: it answers at once,
    // and once gone it is not waited for.
    EXPECT_LT(timed_exit(), std::chrono::seconds(1));
    EXPECT_TRUE(log.has("on_exit: persisting session (1 tabs)"));
    EXPECT_LT(timed_exit(), std::chrono::seconds(1));
    // A worker that answers.
    app.workers.agents.fleet = base::make_channel<fleet::FleetMessage>(fleet::kFleetInboxSlots);
    std::jthread worker([channel = app.workers.agents.fleet] {
        if (auto message = fleet::next_message(channel, std::chrono::seconds(30)))
            if (auto* quit = std::get_if<fleet::FleetMessage::Quit>(&message->body))
                (void)quit->reply->try_send(fleet::QuitReply{});
    });
    EXPECT_LT(timed_exit(), std::chrono::seconds(1));
    worker.join();
    // A worker that never answers.
    const auto waited = timed_exit();
    EXPECT_GE(waited, std::chrono::milliseconds(2400));
    EXPECT_LT(waited, std::chrono::milliseconds(2600));
}
