// The interface scale, the font-size steps, the start-up settings beyond
// [app], and the worker flags' wake-ups.

#include "app/app_settings.hpp"
#include "ui/scale.hpp"
#include "app/workers.hpp"
#include "agents/fleet/worker.hpp" // the inbox's message type

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <unistd.h>

namespace tallowin::app {
namespace {

// The scale is the font size divided by 16, held between 0.5 and 3: 64 would give 4 and 4 would
// give 0.25. A size that is not finite counts as 1, so it cannot spread into the layout.
TEST(Scale, FollowsTheFontSize) {
    EXPECT_EQ(ui_scale_for(16), 1.0f);
    EXPECT_EQ(ui_scale_for(8), 0.5f);
    EXPECT_EQ(ui_scale_for(64), 3.0f);
    EXPECT_EQ(ui_scale_for(4), 0.5f);
    EXPECT_EQ(ui_scale_for(20), 1.25f);
    EXPECT_EQ(ui_scale_for(std::numeric_limits<float>::quiet_NaN()), 1.0f);
    EXPECT_EQ(ui_scale_for(std::numeric_limits<float>::infinity()), 1.0f);
    // Heading 18 and Small 10 at 1.25: halves away from zero.
    EXPECT_EQ(scaled_text_size(18, 1.25f), 23.0f);
    // 12.5 becomes 13; rounding halves to even would give 12.
    EXPECT_EQ(scaled_text_size(10, 1.25f), 13.0f);
    EXPECT_EQ(scaled_text_size(12, 1.25f), 15.0f);
}

TEST(Scale, FontSizeStepsStayIn8To40) {
    EXPECT_EQ(font_size_up(40), 40);
    // The step is cut at the limit: 40.5 becomes 40.
    EXPECT_EQ(font_size_up(39.5f), 40);
    EXPECT_EQ(font_size_up(16), 17);
    EXPECT_EQ(font_size_down(8), 8);
    EXPECT_EQ(font_size_down(8.5f), 8);
    EXPECT_EQ(font_size_down(16), 15);
}

class SettingsDir : public ::testing::Test {
protected:
    // The process id and the test's name keep tests that run in parallel out of each other's
    // files.
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("tallowin-appset-" + std::to_string(::getpid()) + "-" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // The temporary stream replaces the old file and closes at the end of the statement, so the
    // text is on disk before a test reads it.
    void write(const std::string& text) { std::ofstream(dir / "config.toml") << text; }
};

TEST_F(SettingsDir, FleetTable) {
    struct Case {
        const char* toml;
        FleetSettings want;
    };
    // A value of the wrong type leaves just its own default in place: `share = 0` is no boolean
    // and `show = "no"` is a string, so both stay true. The word for `detail` is trimmed and its
    // case ignored.
    const Case cases[] = {
        {"", {true, true, false}},
        {"[fleet]\nshare = false\nshow = false\ndetail = \" Brief \"\n", {false, false, true}},
        {"[fleet]\nshare = 0\nshow = \"no\"\ndetail = \"full\"\n", {true, true, false}},
        {"fleet = 3\n", {true, true, false}},
        {"[fleet\nshare = false", {true, true, false}},  // broken file: defaults
    };
    for (const auto& c : cases) {
        write(c.toml);
        EXPECT_EQ(read_fleet(dir), c.want) << c.toml;
    }
    EXPECT_EQ(read_fleet(std::nullopt), (FleetSettings{}));
}

TEST_F(SettingsDir, DeckPresetAndStartup) {
    EXPECT_EQ(deck_preset_index("ops"), 0);
    EXPECT_EQ(deck_preset_index(" Focus "), 1);
    EXPECT_EQ(deck_preset_index("EVEN"), 2);
    // An unknown name falls back to the first preset.
    EXPECT_EQ(deck_preset_index("grid"), 0);

    write("[app]\ndeck_preset = \"even\"\nshell = \" /bin/sh \"\n[fleet]\ndetail = \"brief\"\n");
    // One call gathers the settings of both tables.
    const StartupSettings s = load_startup_settings(dir);
    EXPECT_EQ(s.deck_preset, 2);
    EXPECT_TRUE(s.fleet.brief);
    EXPECT_EQ(s.config.shell, "/bin/sh");
}

TEST(Workers, PanelFlagsWakeOnlyWhenTheyShould) {
    // Empties the channel while counting, so each expectation sees only the wake-ups sent since
    // the one before.
    const auto drain = [](auto& channel) {
        int n = 0;
        while (channel->try_recv()) ++n;
        return n;
    };
    AgentsControl agents(true, true, true);
    agents.set_activity_visible(true);
    EXPECT_EQ(drain(agents.claude_wake), 1);
    EXPECT_EQ(drain(agents.torvane_wake), 1);
    // Setting the same value again is no change and wakes nobody.
    agents.set_activity_visible(true);
    EXPECT_EQ(drain(agents.claude_wake) + drain(agents.torvane_wake), 0);
    // Hiding wakes only the first of the two workers.
    agents.set_activity_visible(false);
    EXPECT_EQ(drain(agents.claude_wake), 1);
    EXPECT_EQ(drain(agents.torvane_wake), 0);

    agents.refresh();
    EXPECT_EQ(drain(agents.claude_wake), 1);
    EXPECT_EQ(drain(agents.torvane_wake), 1);
    EXPECT_EQ(agents.fleet->size(), 1U); // one wake-up for the fleet worker
    // A full channel drops the wake-up instead of blocking.
    for (int i = 0; i < 10; ++i) agents.refresh();
    // Holds only while kWakeSlots is at most ten, the number of refreshes above; the channel was
    // drained before them, so they alone fill it.
    EXPECT_EQ(drain(agents.claude_wake), static_cast<int>(kWakeSlots));
}

} // namespace
} // namespace tallowin::app
