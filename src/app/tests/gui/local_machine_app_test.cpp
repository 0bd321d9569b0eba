// A local machine opened the way the app opens one boots in its console
// tile, shows what the machine writes, and hands it what is typed there; the
// settings window shows the update record of the folders it keeps machines in.

#include "app_fixture.hpp"
#include "machine_data_home.hpp"
#include "damaged_disk.hpp"

#include "machines/leaving_drivers.hpp"
#include "machines/local_machine.hpp"
#include "machines/releases.hpp"
#include "machines/tests/console_machine.hpp"
#include "hub/tests/support.hpp"
#include "machines/updates/updates_state.hpp"
#include "paths.hpp"
#include "session/file.hpp"
#include "views/terminal_tile/terminal_tile.hpp"
#include "testing/temp_dir.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include "base/file_lock.hpp"
#include "base/log.hpp"

#include <atomic>
#include <chrono>
#include <map>
#include <cstdlib>
#include <memory>

using namespace tallowin;
using namespace tallowin::app;
using namespace tallowin::app::testing;

namespace {

// The echo machine as a component file in `data`.
std::filesystem::path write_echo_image(const testing_support::TempDir& data) {
    const auto image = machines::console_machine::echo_machine();
    return data.write("echo.wasm", std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
}

// `script` as the desktop's opener, first on PATH while the value lives.
hub_test::EnvGuard opener_on_path(const testing_support::TempDir& data, std::string_view script) {
    const auto opener = data.write("bin/xdg-open", script);
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    const char* was_path = std::getenv("PATH");
    return {"PATH", (data.path() / "bin").string() + ":" + (was_path ? was_path : "/usr/bin:/bin")};
}

// The app with machine "lab" opened on `image` the way the user opens it.
App& open_lab_machine(Headless& h, const std::filesystem::path& image) {
    App& app = h.make(no_command_bar());
    app.prefs.config.machine_image = image.string();
    app.open_local_machine_tab("lab");
    return app;
}

TEST(LocalMachineApp, AMachineOpensInItsTileShowsItsConsoleAndGetsWhatIsTyped) {
    testing_support::TempDir data{"machine-app"};
    MachineDataHome home(data.path());
    ASSERT_EQ(paths::machines_dir().string().rfind(data.path().string(), 0), 0u)
        << "the machines folder is not under the test's folder: TALLOWIN_HOME is set";
    const auto image_path = write_echo_image(data);

    Headless h;
    App& app = open_lab_machine(h, image_path);
    ASSERT_EQ(app.tab_deck.tabs().size(), 2u);
    const tab::Tab& tile = app.tab_deck.tabs()[1];
    ASSERT_TRUE(tile.terminal() && tile.terminal()->console());
    EXPECT_TRUE(tile.terminal()->console()->is_local_machine());
    EXPECT_EQ(app.tab_deck.active(), 1u);

    // The machine's first words and its echo of the clock command reach the tile.
    ASSERT_TRUE(h.frames_until([&] {
        std::string text = screen_text(tile);
        // The tile is narrow: the notice wraps.
        std::erase(text, '\n');
        return text.find("this machine runs on this computer only") != std::string::npos &&
               text.find("date -s ") != std::string::npos;
    })) << screen_text(tile);
    ASSERT_TRUE(h.frames_until([&] { return tile.terminal()->console()->status().state == pty::LinkState::Ok; }));

    // A line typed into the tile reaches the machine, which echoes it back.
    h.frame({ev::Text{"hello-lab"}, ev::Key{Key::Enter, true, false, {}, Key::Enter}});
    EXPECT_TRUE(h.frames_until([&] { return screen_text(tile).find("hello-lab") != std::string::npos; }))
        << screen_text(tile);
}

TEST(LocalMachineApp, ADamagedDiskIsToldInTheTileAndItsCopyHoldsTheFileAsItWasRead) {
    testing_support::TempDir data{"machine-damaged"};
    MachineDataHome home(data.path());
    const auto image_path = write_echo_image(data);
    const std::string damaged = gui_test::disk_damaged_after_52_bytes();
    const auto disk = data.write("tallowin/machines/lab.disk", damaged);
    Headless h;
    App& app = open_lab_machine(h, image_path);
    ASSERT_EQ(app.tab_deck.tabs().size(), 2u);
    const tab::Tab& tile = app.tab_deck.tabs()[1];
    std::optional<std::filesystem::path> copy;
    for (const auto& e : std::filesystem::directory_iterator(disk.parent_path()))
        if (e.path().filename().string().starts_with("lab.disk.damaged-")) copy = e.path();
    const auto said = [&] {
        return copy ? "its disk file was damaged, so its last 2 changes are lost: the machine starts from what it "
                      "held before them. The file as it was is kept at " +
                          copy->string() + " for inspection."
                    : std::string("<no copy>");
    };
    ASSERT_TRUE(h.frames_until([&] {
        if (!copy)
            for (const auto& e : std::filesystem::directory_iterator(disk.parent_path()))
                if (e.path().filename().string().starts_with("lab.disk.damaged-")) copy = e.path();
        // A row that wraps at a blank drops it: the sentence is compared without blanks.
        const auto squeezed = [](std::string text) {
            std::erase_if(text, [](char c) { return c == '\n' || c == ' '; });
            return text;
        };
        return squeezed(screen_text(tile)).find(squeezed(said())) != std::string::npos;
    })) << said()
        << "\n"
        << screen_text(tile);
    EXPECT_EQ(data.read(std::filesystem::relative(*copy, data.path()).string()), damaged);
}

TEST(LocalMachineApp, ATrapIsToldInTheTileTheMachineComesBackAndQuittingWaitsForItsDisk) {
    testing_support::TempDir data{"machine-trap"};
    MachineDataHome home(data.path());
    const auto image_path = write_echo_image(data);
    Headless h;
    App& app = open_lab_machine(h, image_path);
    ASSERT_EQ(app.tab_deck.tabs().size(), 2u);
    const tab::Tab& tile = app.tab_deck.tabs()[1];
    const auto text_of = [&] {
        std::string text = screen_text(tile);
        std::erase(text, '\n');
        return text;
    };
    ASSERT_TRUE(h.frames_until([&] { return text_of().find("date -s ") != std::string::npos; })) << text_of();

    // The machine traps on a "t": the tile tells it, and the new instance sets its clock again.
    h.frame({ev::Text{"t"}});
    ASSERT_TRUE(h.frames_until([&] {
        const std::string text = text_of();
        const auto told = text.find("lab  the machine trapped (");
        return told != std::string::npos && text.find("); rebooting", told) != std::string::npos &&
               text.find("date -s ", told) != std::string::npos;
    })) << text_of();
    ASSERT_TRUE(h.frames_until([&] { return tile.terminal()->console()->status().state == pty::LinkState::Ok; }));
    h.frame({ev::Text{"up-again"}, ev::Key{Key::Enter, true, false, {}, Key::Enter}});
    EXPECT_TRUE(h.frames_until([&] { return text_of().find("up-again") != std::string::npos; })) << text_of();

    // Quitting waits for the machine to stop and its disk to be flushed.
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    base::log::set_filter("info");
    const int listener = base::log::add_listener([stopped](base::log::Level, std::string_view, std::string_view text) {
        if (text.starts_with("machine lab :: stopped, disk kept at ")) *stopped = true;
    });
    h.app.reset();
    EXPECT_TRUE(machines::wait_for_drivers(std::chrono::seconds(30)));
    EXPECT_TRUE(stopped->load());
    base::log::remove_listener(listener);
}

// A closed machine tab is held with its machine: opened again from the
// machines window within the hold it is the same machine, and once the hold
// is over its disk is let go, even while the machine computes.
TEST(LocalMachineApp, AClosedMachineComesBackWithinItsHoldAndLetsGoOfItsDiskAfter) {
    testing_support::TempDir data{"machine-hold"};
    MachineDataHome home(data.path());
    const auto image_path = write_echo_image(data);
    Headless h;
    App& app = open_lab_machine(h, image_path);
    auto now = SteadyClock::now();
    app.tab_deck.closed.now = [&now] { return now; };
    ASSERT_EQ(app.tab_deck.tabs().size(), 2u);
    const TabId id = app.tab_deck.tabs()[1].id;
    const auto console = [&]() -> const pty::ConsoleLink* {
        const tab::Tab* t = app.tab_deck.find_tab(id);
        return t && t->terminal() ? t->terminal()->console() : nullptr;
    };
    ASSERT_TRUE(h.frames_until([&] { return console() && console()->status().state == pty::LinkState::Ok; }));
    const auto lock = paths::machines_dir() / "lab.disk.lock";
    ASSERT_TRUE(base::lock_held(lock));

    app.close_tab(1);
    h.frame();
    app.open_local_machine_tab("lab");
    ASSERT_EQ(app.tab_deck.tabs().size(), 2u);
    EXPECT_EQ(app.tab_deck.tabs()[1].id, id) << "a second machine was opened instead of the held one";
    ASSERT_TRUE(console());
    EXPECT_EQ(console()->status().state, pty::LinkState::Ok) << console()->status().detail.value_or("");

    h.frame({ev::Text{"s"}}); // computes until its call is stopped
    app.close_tab(1);
    h.frame();
    EXPECT_TRUE(base::lock_held(lock)) << "let go while it could still be reopened";
    now += std::chrono::minutes(static_cast<std::int64_t>(app.tab_deck.closed.window_min)) + std::chrono::seconds(1);
    h.frame();
    EXPECT_TRUE(app.tab_deck.closed.empty());
    EXPECT_TRUE(h.frames_until([&] { return !base::lock_held(lock); }));
}

TEST(LocalMachineApp, OpeningTheMachinesPageServesItOnLoopbackBehindItsKeyAndHandsItToTheBrowser) {
    testing_support::TempDir data{"machine-page"};
    MachineDataHome home(data.path());
    // The desktop's opener, a stand-in that writes down what it was given.
    const hub_test::EnvGuard path = opener_on_path(data, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$0.got\"\n");
    const auto image_path = write_echo_image(data);
    Headless h;
    App& app = open_lab_machine(h, image_path);
    const tab::Tab& tile = app.tab_deck.tabs()[1];
    const auto state_of = [&] { return tile.terminal()->console()->status(); };
    ASSERT_TRUE(h.frames_until([&] { return state_of().state == pty::LinkState::Ok; }));

    Frame f = h.frame_handle();
    app.run_command(f, CommandId::OpenMachinePage);
    const std::string prefix = "its pages are at http://127.0.0.1:";
    ASSERT_TRUE(h.frames_until([&] { return state_of().detail.value_or("").starts_with(prefix); }));
    EXPECT_TRUE(h.frames_until([&] {
        std::string text = screen_text(tile);
        std::erase(text, '\n');
        return text.find(prefix) != std::string::npos;
    })) << screen_text(tile);

    // The header and the console name the pages without their key; the
    // browser is handed the address with it, which the key is exchanged for the page cookie.
    const std::string shown = *state_of().detail;
    const std::string port = shown.substr(prefix.size(), shown.size() - prefix.size() - 1);
    EXPECT_EQ(shown, prefix + port + "/");
    const std::string header = console_status_text(state_of(), std::string("lab"), 2000.0f, 8.0f);
    EXPECT_EQ(header.find("tallowin_key"), std::string::npos) << header;
    EXPECT_EQ(screen_text(tile).find("tallowin_key"), std::string::npos) << screen_text(tile);
    const std::string key_prefix = "http://127.0.0.1:" + port + "/?tallowin_key=";
    EXPECT_TRUE(wait_until([&] { return data.read("bin/xdg-open.got").starts_with(key_prefix); }))
        << data.read("bin/xdg-open.got");
    const std::string address = data.read("bin/xdg-open.got").substr(0, key_prefix.size() + 64);
    const auto key_at = address.find("/?tallowin_key=");
    asio::io_context io;
    asio::ip::tcp::socket browser(io);
    browser.connect({asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(std::stoi(port))});
    const std::string request = "GET " + address.substr(key_at) + " HTTP/1.1\r\nhost: 127.0.0.1:" + port + "\r\n\r\n";
    asio::write(browser, asio::buffer(request));
    std::string answer;
    std::error_code ec;
    asio::read(browser, asio::dynamic_buffer(answer), ec);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 303 See Other\r\n")) << answer;
    EXPECT_NE(answer.find("set-cookie: tallowin_page_" + port + "="), std::string::npos) << answer;
}

// An opener that is there and fails: the tile says so, and shows the whole
// address there, the owner's way in.
TEST(LocalMachineApp, ABrowserThatCouldNotBeOpenedIsToldWithTheAddressToPaste) {
    testing_support::TempDir data{"machine-page-fails"};
    MachineDataHome home(data.path());
    const hub_test::EnvGuard path = opener_on_path(data, "#!/bin/sh\nexit 4\n");
    Headless h;
    App& app = open_lab_machine(h, write_echo_image(data));
    const tab::Tab& tile = app.tab_deck.tabs()[1];
    ASSERT_TRUE(h.frames_until([&] { return tile.terminal()->console()->status().state == pty::LinkState::Ok; }));
    Frame f = h.frame_handle();
    app.run_command(f, CommandId::OpenMachinePage);
    // Read across the tile's wrapped rows, which keep no blank at a wrap.
    std::string said = "its pages could not be opened in your browser (xdg-open exited with status 4); paste this "
                       "address into a browser: http://127.0.0.1:";
    std::erase(said, ' ');
    std::string text;
    EXPECT_TRUE(h.frames_until([&] {
        text = screen_text(tile);
        std::erase(text, '\n');
        std::erase(text, ' ');
        const auto at = text.find(said);
        return at != std::string::npos && text.find("/?tallowin_key=", at) != std::string::npos;
    })) << text;
}

TEST(LocalMachineApp, WithoutAChosenImageABuildThatNamesNoReleaseBootsTheBuiltInMachine) {
    if (machines::VortelLock::pinned().pins_release()) GTEST_SKIP() << "this build pins a vortel release";
    testing_support::TempDir data{"machine-no-release"};
    MachineDataHome home(data.path());
    Headless h;
    App& app = open_lab_machine(h, {});
    const tab::Tab& tile = app.tab_deck.tabs()[1];
    const auto state_of = [&] { return tile.terminal()->console()->status(); };
    ASSERT_TRUE(h.frames_until([&] { return state_of().state == pty::LinkState::Ok; })) << state_of().detail.value_or("");
    EXPECT_EQ(state_of().detail, "built-in machine 0.1");
    ASSERT_TRUE(h.frames_until([&] { return screen_text(tile).find("lab:") != std::string::npos; }))
        << screen_text(tile);
}

TEST(LocalMachineApp, APageAskedOfAMachineThatDidNotStartSaysWhyThereIsNone) {
    testing_support::TempDir data{"machine-no-page"};
    MachineDataHome home(data.path());
    const auto notes = data.write("notes.txt", "not a machine\n");
    Headless h;
    App& app = open_lab_machine(h, notes);
    const tab::Tab& tile = app.tab_deck.tabs()[1];
    ASSERT_TRUE(h.frames_until([&] { return tile.terminal()->console()->status().state == pty::LinkState::Refused; }));
    auto said = std::make_shared<std::string>();
    base::log::set_filter("info");
    const int listener = base::log::add_listener([said](base::log::Level, std::string_view, std::string_view text) {
        if (text.starts_with("machines :: lab has no page: ")) *said = std::string(text);
    });
    app.open_machine_page();
    base::log::remove_listener(listener);
    const std::string why = tile.terminal()->console()->status().detail.value_or("");
    EXPECT_TRUE(why.starts_with(notes.string() + " is not a machine component (that image could not be read: "))
        << why;
    EXPECT_EQ(*said, "machines :: lab has no page: it is not running (" + why + ")");
}

// A restored machine whose start marker says its last start never finished
// waits for a key; an empty marker is a write a full folder stopped, not such
// a start: the machine boots at once, and the first key typed reaches it.
TEST(LocalMachineApp, ARestoredMachineWaitsForAKeyOnlyWhenItsLastStartNeverFinished) {
    for (const std::string marker : {"pid 1 started this machine at unix time 1\n", ""}) {
        SCOPED_TRACE(marker.empty() ? "an empty marker" : "a marker");
        testing_support::TempDir data{"machine-restore"};
        MachineDataHome home(data.path());
        const auto image_path = write_echo_image(data);
        session::SessionState state;
        session::TabSnapshot saved;
        saved.kind = session::TabKind::LocalMachine;
        saved.machine_name = "lab";
        state.tabs = {saved};
        data.write("config/session.json", session::SessionState::serialize(state));
        data.write("config/config.toml", "[app]\nmachine_image = \"" + image_path.string() + "\"\n");
        (void)data.write((paths::machines_dir() / "lab.starting").string().substr(data.path().string().size() + 1),
                         marker);

        Headless h;
        AppDeps deps = no_command_bar();
        deps.config_dir = data / "config";
        App& app = h.make(std::move(deps));
        ASSERT_EQ(app.tab_deck.tabs().size(), 1u);
        const tab::Tab& tile = app.tab_deck.tabs()[0];
        ASSERT_TRUE(tile.terminal() && tile.terminal()->console());
        const auto state_of = [&] { return tile.terminal()->console()->status(); };
        if (!marker.empty()) {
            ASSERT_TRUE(h.frames_until([&] { return state_of().state == pty::LinkState::Paused; }));
            EXPECT_EQ(state_of().detail, "tallowin closed while it was starting last time. Press any key to start it.");
            h.frame({ev::Text{"x"}});
        }
        ASSERT_TRUE(h.frames_until([&] { return state_of().state == pty::LinkState::Ok; }))
            << state_of().detail.value_or("");
        EXPECT_TRUE(h.frames_until([&] { return screen_text(tile).find("date -s ") != std::string::npos; }));
        h.frame({ev::Text{"xyz"}, ev::Key{Key::Enter, true, false, {}, Key::Enter}});
        EXPECT_TRUE(h.frames_until([&] { return screen_text(tile).find("xyz") != std::string::npos; }))
            << screen_text(tile);
    }
}

// The settings window's machines page reads the vortel update record for
// the folders where the app keeps machines.
// The text the last frame drew, read back from its glyphs' places in the
// font atlas; blanks draw nothing, so they are not in it.
std::u32string glyphs_drawn_last() {
    std::map<std::pair<float, float>, char32_t> by_place;
    for (const ImFont* font : ImGui::GetIO().Fonts->Fonts)
        for (const ImFontGlyph& g : font->Glyphs) by_place.try_emplace({g.U0, g.V0}, static_cast<char32_t>(g.Codepoint));
    std::u32string out;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; data && l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        for (int i = 0; i + 3 < list->VtxBuffer.Size; ++i) {
            const ImVec2 uv = list->VtxBuffer[i].uv;
            const ImVec2 far = list->VtxBuffer[i + 2].uv;
            if (far.x <= uv.x || far.y <= uv.y) continue; // not the top-left corner of a glyph
            if (auto found = by_place.find({uv.x, uv.y}); found != by_place.end()) {
                out += found->second;
                i += 3;
            }
        }
    }
    return out;
}

std::u32string glyphs_without_blanks(std::string_view utf8) {
    std::u32string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        if (cp != U' ') out += cp;
        i += static_cast<std::size_t>(n);
    }
    return out;
}

TEST(MachineUpdatesWindow, TheMachinesPageShowsTheLastLookOfTheAppsFolders) {
    testing_support::TempDir data{"updates-window"};
    MachineDataHome home(data.path());
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const auto images = paths::machine_store_dirs().first;
    ASSERT_EQ(images.string().rfind(data.path().string(), 0), 0u) << images;
    ASSERT_TRUE((machines::UpdateState{static_cast<std::uint64_t>(now - 7200), false,
                                       "the list of releases did not read as one"}
                     .save(images)));

    Headless h;
    App& app = h.make(h.fakes());
    h.frame();
    app.open_settings();
    app.prefs.draft.page = settings::SettingsPage::Machines;
    const std::string pinned = [] {
        const auto v = machines::VortelLock::pinned().pinned_version;
        return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
    }();
    // A build that pins no release boots the built-in machine, and its line says so instead.
    const std::u32string line = glyphs_without_blanks(
        machines::VortelLock::pinned().pins_release()
            ? "vortel " + pinned +
                  " — could not look for a newer one 2 h ago (the list of releases did not read as one); it tries "
                  "again later"
            : std::string("local machines boot the built-in machine (built-in machine 0.1), which comes with tallowin"));
    EXPECT_TRUE(h.frames_until([&] { return glyphs_drawn_last().find(line) != std::u32string::npos; }, std::chrono::seconds(5)));
}

} // namespace
