// The dock in the real program under Xvfb with the meters and the stream on:
// live meters from the sampler, the palette's commands hiding and showing it,
// a width dragged at its edge kept in config.toml, and pictures of it in a
// large and a small window for a person to look at.

#include "live_window.hpp"
#include "picture_marks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace tallowin::gui_test {
namespace {

// Pixels of an accent (chart lines, load colours, bars), not the greys of text and panels.
int accent_pixels(const Png& png, int x0, int x1, int y0, int y1) { return colourful_pixels(png, x0, x1, y0, y1, 40); }

class DockMetersGuiTest : public LiveShellTest {
protected:
    void SetUp() override { WindowTest::SetUp(); }
    fs::path config() const { return config_dir() / "config.toml"; }
    bool saved(const std::string& line) { return read_text(config()).find(line) != std::string::npos; }
    std::optional<float> saved_width() {
        const std::string text = read_text(config());
        const auto at = text.find("dock_width = ");
        if (at == std::string::npos) return std::nullopt;
        return std::stof(text.substr(at + 13));
    }
    void palette(const std::string& command) {
        key("ctrl+shift+k");
        std::this_thread::sleep_for(300ms);
        type(command);
        std::this_thread::sleep_for(200ms);
        key("Return");
    }
    // Accent pixels in the right-hand `width` points below the dock's header, within the deck tile's
    // border when there is no dock.
    int dock_accents(const std::string& keep, int width) {
        const auto png = picture(keep);
        if (!png) return -1;
        return accent_pixels(*png, png->width - width + 12, png->width - 30, 110, png->height * 3 / 4);
    }
};

TEST_F(DockMetersGuiTest, LiveMetersThePalettesCommandsAndADraggedWidth) {
    std::ofstream(config())
        << "[app]\nonboarded = true\nactivity_panel = true\nmetrics_panel = true\nface_floats = false\n"
           "agents_collapsed = false\ndock_collapsed = false\ncommand_bar = true\n";
    // A one-run override from the environment, which the dock's saves must not make permanent.
    start_shell({"TALLOWIN_IDLE_AFTER_MIN=99"});
    ASSERT_EQ(run("xdotool windowsize --sync " + window + " 1600 1000"), 0);
    std::optional<Png> png;
    ASSERT_TRUE(wait_for([&] {
        png = picture("dock-1600x1000.png");
        return png && png->width == 1600 && png->height == 1000;
    })) << read_text(home / "log");

    // The stream hidden, the dock holds only the meters: their charts and load colours come
    // from the sampler's readings (before the first there is one grey line).
    palette("Show / hide the activity stream");
    ASSERT_TRUE(wait_for([&] { return saved("activity_panel = false"); })) << read_text(config());
    int accents = 0;
    EXPECT_TRUE(wait_for([&] { return (accents = dock_accents("dock-meters-only.png", 340)) > 400; }))
        << accents << " accent pixels in the meters";

    // Both hidden: no dock; the deck's tile reaches the right edge again.
    palette("Show / hide the meters");
    ASSERT_TRUE(wait_for([&] { return saved("metrics_panel = false"); })) << read_text(config());
    EXPECT_TRUE(wait_for([&] { return (accents = dock_accents("dock-hidden.png", 340)) < 50; }))
        << accents << " accent pixels where the dock was";

    palette("Show / hide the meters");
    ASSERT_TRUE(wait_for([&] { return saved("metrics_panel = true"); })) << read_text(config());
    EXPECT_TRUE(wait_for([&] { return dock_accents("dock-meters-back.png", 340) > 400; }));
    palette("Show / hide the activity stream");
    ASSERT_TRUE(wait_for([&] { return saved("activity_panel = true"); })) << read_text(config());
    // The default width needs no line; the file has none or says 340.
    EXPECT_NEAR(saved_width().value_or(340), 340, 0.01) << read_text(config());

    // The grip on the dock's left edge, 5 points inside its window, whose width is measured to
    // 5 points inside its right edge: dragged to 500 points.
    const int grip_x = 1600 - 335, y = 600;
    run("xdotool mousemove --window " + window + " " + std::to_string(grip_x) + " " + std::to_string(y));
    std::this_thread::sleep_for(200ms);
    run("xdotool mousedown 1");
    for (int x = grip_x - 20; x >= grip_x - 170; x -= 30) {
        std::this_thread::sleep_for(120ms);
        run("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y));
    }
    run("xdotool mousemove --window " + window + " " + std::to_string(grip_x - 170) + " " + std::to_string(y));
    std::this_thread::sleep_for(200ms);
    run("xdotool mouseup 1");
    ASSERT_TRUE(wait_for([&] { return saved_width().value_or(340) != 340; })) << read_text(config());
    EXPECT_NEAR(*saved_width(), 500, 1) << read_text(config());
    EXPECT_FALSE(saved("dock_collapsed = true")) << read_text(config());
    // The file's value (the default, so no line), not the override.
    EXPECT_FALSE(saved("idle_after_min = 99")) << read_text(config());

    // Made small, the window keeps its deck beside the wider dock.
    run("xdotool mousemove --window " + window + " 200 300");
    ASSERT_EQ(run("xdotool windowsize --sync " + window + " 1100 720"), 0);
    EXPECT_TRUE(wait_for([&] {
        png = picture("dock-1100x720.png");
        return png && png->width == 1100 && png->height == 720;
    }));

    // Folded with the header's "»": the rail's CPU, GPU and MEM tiles show their levels.
    click_window_at(window, 1078, 73);
    run("xdotool mousemove --window " + window + " 200 300");
    ASSERT_TRUE(wait_for([&] { return saved("dock_collapsed = true"); })) << read_text(config());
    EXPECT_TRUE(wait_for([&] {
        png = picture("dock-rail-1100x720.png");
        return png && png->width == 1100 && accent_pixels(*png, 1100 - 48, 1100 - 2, 80, 260) > 40;
    }));
    EXPECT_TRUE(warnings_and_errors(read_text(home / "log")).empty()) << read_text(home / "log");
}

} // namespace
} // namespace tallowin::gui_test
