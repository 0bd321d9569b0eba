// The command palette in the real window: a plural finds the command that
// names its singular ("agents" the agent panel), and Enter runs it.

#include "live_window.hpp"

#include <gtest/gtest.h>

using namespace tallowin::gui_test;
using namespace std::chrono_literals;

namespace {

class PaletteWindowTest : public LiveShellTest {};

TEST_F(PaletteWindowTest, AgentsFindsTheAgentPanelAndEnterShowsIt) {
    start_shell();
    ASSERT_FALSE(HasFailure());
    const fs::path config = config_dir() / "config.toml";
    ASSERT_NE(read_text(config).find("agents_panel = false"), std::string::npos) << read_text(config);
    key("ctrl+shift+k");
    std::this_thread::sleep_for(300ms);
    type("agents");
    // The palette draws the rows it found; Enter runs the first.
    (void)settled_picture("palette-agents.png");
    key("Return");
    EXPECT_TRUE(wait_for([&] { return read_text(config).find("agents_panel = true") != std::string::npos; }))
        << read_text(config) << "\n" << read_text(home / "log");
}

} // namespace
