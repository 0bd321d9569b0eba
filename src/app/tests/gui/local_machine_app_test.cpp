// A local machine opened the way the app opens one boots in its console
// tile, shows what the machine writes, and hands it what is typed there.

#include "app_fixture.hpp"

#include "machines/local_machine.hpp"
#include "machines/tests/console_machine.hpp"
#include "paths.hpp"
#include "session/file.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tallowin;
using namespace tallowin::app;
using namespace tallowin::app::testing;

namespace {

// The machines' folder of this test: data kept under a folder of its own.
class MachineDataHome {
  public:
    explicit MachineDataHome(const std::filesystem::path& folder) {
        if (const char* was = std::getenv("XDG_DATA_HOME")) was_ = was;
        ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
    }
    ~MachineDataHome() {
        if (was_) ::setenv("XDG_DATA_HOME", was_->c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
    }
    MachineDataHome(const MachineDataHome&) = delete;
    MachineDataHome& operator=(const MachineDataHome&) = delete;

  private:
    std::optional<std::string> was_;
};

TEST(LocalMachineApp, AMachineOpensInItsTileShowsItsConsoleAndGetsWhatIsTyped) {
    testing_support::TempDir data{"machine-app"};
    MachineDataHome home(data.path());
    ASSERT_EQ(paths::machines_dir().string().rfind(data.path().string(), 0), 0u)
        << "the machines folder is not under the test's folder: TALLOWIN_HOME is set";
    const auto image = machines::console_machine::echo_machine();
    const auto image_path = data.write("echo.wasm", std::string_view(reinterpret_cast<const char*>(image.data()),
                                                                     image.size()));

    Headless h;
    App& app = h.make(no_command_bar());
    app.prefs.config.machine_image = image_path.string();
    app.open_local_machine_tab("lab");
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

TEST(LocalMachineApp, ARestoredMachineWhoseLastStartNeverFinishedWaitsForAKey) {
    testing_support::TempDir data{"machine-restore"};
    MachineDataHome home(data.path());
    const auto image = machines::console_machine::echo_machine();
    const auto image_path = data.write("echo.wasm", std::string_view(reinterpret_cast<const char*>(image.data()),
                                                                     image.size()));
    session::SessionState state;
    session::TabSnapshot saved;
    saved.kind = session::TabKind::LocalMachine;
    saved.machine_name = "lab";
    state.tabs = {saved};
    data.write("config/session.json", session::SessionState::serialize(state));
    data.write("config/config.toml", "[app]\nmachine_image = \"" + image_path.string() + "\"\n");
    (void)data.write((paths::machines_dir() / "lab.starting").string().substr(data.path().string().size() + 1),
                     "pid 1 started this machine at unix time 1\n");

    Headless h;
    AppDeps deps = no_command_bar();
    deps.config_dir = data / "config";
    App& app = h.make(std::move(deps));
    ASSERT_EQ(app.tab_deck.tabs().size(), 1u);
    const tab::Tab& tile = app.tab_deck.tabs()[0];
    ASSERT_TRUE(tile.terminal() && tile.terminal()->console());
    const auto state_of = [&] { return tile.terminal()->console()->status(); };
    ASSERT_TRUE(h.frames_until([&] { return state_of().state == pty::LinkState::Paused; }));
    EXPECT_EQ(state_of().detail, "tallowin closed while it was starting last time. Press any key to start it.");
    h.frame({ev::Text{"x"}});
    ASSERT_TRUE(h.frames_until([&] { return state_of().state == pty::LinkState::Ok; })) << state_of().detail.value_or("");
    EXPECT_TRUE(h.frames_until([&] { return screen_text(tile).find("date -s ") != std::string::npos; }));
}

} // namespace
