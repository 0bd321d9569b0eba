// Frames of the real program while nothing happens, read from its frame log
// (one line a frame, with what asked for it and how much it drew): a window
// that shows nothing new draws nothing, the meters' samples redraw the meters
// alone, which the screen then shows as the frame drew them, and a key's echo
// redraws its own cells.

#include "frame_log.hpp"
#include "live_window.hpp"
#include "picture_marks.hpp"

#include "agents/claude/tests/claude_folder.hpp"

#include <algorithm>

namespace tallowin::gui_test {
namespace {

class IdleFramesTest : public LiveShellTest {
protected:
    void SetUp() override { WindowTest::SetUp(); }

    // The frames the window built over `quiet` once its start has settled.
    std::vector<FrameLine> idle_frames(const std::string& app_lines, std::chrono::seconds quiet) {
        std::ofstream(config_dir() / "config.toml") << "[app]\nonboarded = true\n" << app_lines;
        // No snapshot watcher: it looks for its request twice a second.
        start_shell({"TALLOWIN_SNAPSHOT=", "TALLOWIN_LOG=info,tallowin::frames=trace"});
        // Past the start's own frames: the first prompts, and the timer that
        // hands back the start's memory three seconds after the first frame,
        // which a loaded machine may bring late.
        std::string log;
        EXPECT_TRUE(wait_for([&] {
            log = read_text(home / "log");
            return log.find("frame :: the start has settled") != std::string::npos;
        })) << "the start never settled: " << log;
        const std::size_t before = frames_in(log).size();
        std::this_thread::sleep_for(quiet);
        const std::vector<FrameLine> all = frames_in(read_text(home / "log"));
        EXPECT_GE(all.size(), before);
        EXPECT_GT(before, 0u) << "the frame log names no frame at all: " << read_text(home / "log");
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end()};
    }

    void expect_samples_shown_as_drawn(const std::string& way, const std::string& name);
};

TEST_F(IdleFramesTest, WithoutTheDockAnIdleWindowDrawsNoFrame) {
    // The command bar shown, the side panels hidden.
    const auto frames = idle_frames("activity_panel = false\nmetrics_panel = false\nagents_panel = false\n"
                                    "command_bar = true\n",
                                    10s);
    EXPECT_TRUE(frames.empty()) << frames.size() << " frames in 10 s of quiet:\n" << listed(frames);
}

TEST_F(IdleFramesTest, WithTheFaceShownOnlyItsAnimationIsDrawn) {
    // The Daemon on with nothing to do, its face floating over the deck; the
    // command bar shown, the side panels hidden.
    const auto frames = idle_frames("activity_panel = false\nmetrics_panel = false\nagents_panel = false\n"
                                    "command_bar = true\nface_floats = true\n"
                                    "[daemon]\nenabled = true\nambient_enabled = false\nheartbeat_min = 0\n"
                                    "reflect_cadence_min = 0\n",
                                    10s);
    ASSERT_TRUE(read_text(home / "log").find("installed preset `glyph`") != std::string::npos)
        << "the Daemon never put its face up: " << read_text(home / "log");
    // The face's idle loop changes its picture a few times in ten seconds; nothing else draws.
    EXPECT_LE(frames.size(), 20u) << listed(frames);
    std::size_t drawn = 0;
    for (const FrameLine& f : frames) {
        EXPECT_EQ(f.asked_by, "a timed repaint") << listed(frames);
        // The face is a small square in a corner; the command bar spans the window.
        EXPECT_LE(f.width * f.height, 200 * 200) << listed(frames);
        drawn += f.width * f.height > 0;
    }
    EXPECT_GE(drawn, 1u) << "the face's idle loop drew nothing in ten seconds:\n" << listed(frames);
}

TEST_F(IdleFramesTest, TheMetersSamplesRedrawTheMetersAlone) {
    const auto frames = idle_frames("agents_collapsed = false\ndock_collapsed = false\ncommand_bar = true\n", 10s);
    // A sample a second while the window has the focus, one in four seconds
    // while it has not; each one frame.
    EXPECT_GE(frames.size(), 2u) << listed(frames);
    EXPECT_LE(frames.size(), 12u) << listed(frames);
    for (const FrameLine& f : frames) {
        // Nothing but the sample asked for it, so the other panels stood as drawn.
        EXPECT_EQ(f.asked_by, "a new reading") << listed(frames) << read_text(home / "log");
        // The meters are a corner of the dock, far less than a tenth of the 1100x720 window.
        EXPECT_LT(f.width * f.height, 1100 * 720 / 10) << listed(frames);
    }
}

TEST_F(IdleFramesTest, AFloodIsDrawnAtTheDisplaysPaceWithoutThePanels) {
    std::ofstream(config_dir() / "config.toml")
        << "[app]\nonboarded = true\nagents_collapsed = false\ndock_collapsed = false\ncommand_bar = true\n";
    start_shell({"TALLOWIN_SNAPSHOT=", "TALLOWIN_LOG=info,tallowin::frames=trace"});
    // A loaded machine may still be drawing the start's whole-window frames.
    ASSERT_TRUE(wait_for([&] {
        return read_text(home / "log").find("frame :: the start has settled") != std::string::npos;
    })) << "the start never settled: " << read_text(home / "log");
    const auto frames_stop = [&] {
        return wait_for([&] {
            const auto now = frames_in(read_text(home / "log"));
            std::this_thread::sleep_for(500ms);
            return frames_in(read_text(home / "log")).size() == now.size();
        });
    };
    const fs::path done = home / "flood-done";
    // Each typed key's echo is drawn at once, not at the display's pace, so the
    // count starts after the typing.
    type("seq 1 4000000; echo flood over; touch " + done.string());
    ASSERT_TRUE(frames_stop());
    const std::size_t before = frames_in(read_text(home / "log")).size();
    key("Return");
    ASSERT_TRUE(wait_for([&] { return fs::exists(done); })) << read_text(home / "log");
    // Until the frames that draw what the flood left have come.
    ASSERT_TRUE(frames_stop());
    const std::vector<FrameLine> all = frames_in(read_text(home / "log"));
    std::vector<FrameLine> flood;
    for (std::size_t i = before; i < all.size(); ++i)
        if (all[i].asked_by == "a worker's repaint" || all[i].asked_by == "a timed repaint" ||
            all[i].asked_by == "a new reading")
            flood.push_back(all[i]);
    ASSERT_GE(flood.size(), 2u) << listed(flood);
    const double seconds = flood.back().at - flood.front().at;
    const double per_second = static_cast<double>(flood.size() - 1) / std::max(seconds, 1e-3);
    std::printf("flood: %zu frames in %.2f s, %.1f a second\n", flood.size(), seconds, per_second);
    // At most one a display refresh (60 Hz here), however fast the bytes come.
    EXPECT_LE(per_second, 66) << listed(flood);
    // The terminal is in the middle; the agents panel (300 points on the left) and the dock beside
    // it keep their pixels, so no frame of the flood spans the window.
    for (const FrameLine& f : flood) EXPECT_LE(f.width, 1100 - 300) << listed(flood);
}

TEST_F(IdleFramesTest, AKeysEchoRedrawsItsCellsAndTheCursorAlone) {
    // Nothing but the keys asks for frames: the panels that sample are hidden.
    const auto quiet = idle_frames("activity_panel = false\nmetrics_panel = false\nagents_panel = false\n"
                                   "command_bar = true\n",
                                   1s);
    ASSERT_TRUE(quiet.empty()) << listed(quiet);
    const std::size_t before = frames_in(read_text(home / "log")).size();
    // Typed without the focus call, whose window events would redraw everything.
    ASSERT_EQ(run("xdotool type --delay 100 'echo'"), 0);
    // Until the frames stop: each letter's echo drew something.
    std::vector<FrameLine> typed;
    ASSERT_TRUE(wait_for([&] {
        const std::size_t seen = frames_in(read_text(home / "log")).size();
        std::this_thread::sleep_for(500ms);
        const auto all = frames_in(read_text(home / "log"));
        typed.assign(all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end());
        return all.size() == seen && std::ranges::count_if(typed, [](const FrameLine& f) { return f.width > 0; }) >= 4;
    })) << "fewer than four echoes were drawn:\n" << listed(typed);
    for (const FrameLine& f : typed) {
        // A letter and the cursor's old and new cells: a few cells of one row,
        // where the tile alone is hundreds of pixels each way.
        EXPECT_LE(f.width, 48) << listed(typed);
        EXPECT_LE(f.height, 32) << listed(typed);
    }
}

// The box around the pixels whose colours differ between two pictures of one size.
struct Changed {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int pixels = 0;
};

Changed changed_between(const Png& a, const Png& b) {
    Changed c{a.width, a.height, 0, 0, 0};
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * a.width + x) * 4;
            if (a.rgba[i] == b.rgba[i] && a.rgba[i + 1] == b.rgba[i + 1] && a.rgba[i + 2] == b.rgba[i + 2]) continue;
            c = {std::min(c.x0, x), std::min(c.y0, y), std::max(c.x1, x + 1), std::max(c.y1, y + 1), c.pixels + 1};
        }
    return c;
}

// Each sample's frame reaches the X server as the frame drew it, by the way
// the log names: through shared memory where the server offers it, else
// through the connection.
void IdleFramesTest::expect_samples_shown_as_drawn(const std::string& way, const std::string& name) {
    ASSERT_EQ(run("command -v xwd"), 0) << "xwd is not installed (scripts/setup installs it)";
    std::ofstream(config_dir() / "config.toml")
        << "[app]\nonboarded = true\nagents_collapsed = false\ndock_collapsed = false\ncommand_bar = true\n";
    start_shell({"TALLOWIN_LOG=info,tallowin=debug"});
    const fs::path log = home / "log";
    ASSERT_NE(read_text(log).find("frames draw only the region they change and show only that region, through " + way),
              std::string::npos)
        << read_text(log);
    std::this_thread::sleep_for(4s);
    // Read from the X server, so that nothing but the samples asks for frames.
    const auto shown = [&](const std::string& keep) {
        return screen_picture(window, home / "screen.xwd", name + "-" + keep);
    };
    const std::optional<Png> before = shown("sample-before.png");
    ASSERT_TRUE(before) << "xwd could not read the window";
    std::optional<Png> after;
    ASSERT_TRUE(wait_for([&] {
        after = shown("sample-after.png");
        return after && after->width == before->width && after->height == before->height &&
               changed_between(*before, *after).pixels > 0;
    })) << "no sample of the meters reached the screen";
    // The meters sit in the dock on the right; the terminal and the other panels stay as they were.
    const Changed sample = changed_between(*before, *after);
    EXPECT_GE(sample.x0, before->width - 340) << sample.x0 << "," << sample.y0 << " to " << sample.x1 << "," << sample.y1;
    EXPECT_LT((sample.x1 - sample.x0) * (sample.y1 - sample.y0), before->width * before->height / 10);

    // What the samples put on the screen is the frame's own picture, to the
    // pixel. A picture asked of the program draws the window whole, so the
    // screen is read after a sample has drawn over the last picture and
    // before the next; a second sample landing in between spoils one attempt.
    int least = -1;
    std::optional<Png> drawn = picture(name + "-sample-drawn.png");
    ASSERT_TRUE(drawn);
    const bool matched = wait_for([&] {
        std::optional<Png> screen;
        const bool sampled = wait_for(
            [&] {
                screen = shown("sample-shown.png");
                return screen && screen->width == drawn->width && screen->height == drawn->height &&
                       changed_between(*drawn, *screen).pixels > 0;
            },
            5s);
        if (!sampled) return false;
        std::optional<Png> next = picture(name + "-sample-drawn.png");
        if (!next || next->width != screen->width || next->height != screen->height) return false;
        const int differ = changed_between(*next, *screen).pixels;
        least = least < 0 ? differ : std::min(least, differ);
        drawn = std::move(next);
        return differ == 0;
    });
    EXPECT_TRUE(matched) << "the screen never showed the picture its frames drew; at best " << least
                         << " pixels differed";
    EXPECT_EQ(read_text(log).find("no memory could be shared"), std::string::npos) << read_text(log);
}

TEST_F(IdleFramesTest, ASessionThatComesBetweenSamplesReachesTheScreenInTheAgentsPanel) {
    ASSERT_EQ(run("command -v xwd"), 0) << "xwd is not installed (scripts/setup installs it)";
    const claude::testing::ClaudeFolder claude;
    claude::testing::SleepChild session;
    ASSERT_GT(session.pid(), 0);
    std::ofstream(config_dir() / "config.toml")
        << "[app]\nonboarded = true\nagents_collapsed = false\ndock_collapsed = false\ncommand_bar = true\n";
    start_shell({"TALLOWIN_SNAPSHOT=", "TALLOWIN_LOG=info,tallowin::frames=trace",
                 "CLAUDE_CONFIG_DIR=" + claude.path().string()});
    ASSERT_TRUE(wait_for([&] {
        return read_text(home / "log").find("frame :: built for a new reading") != std::string::npos;
    })) << "no frame was asked for by a sample alone: " << read_text(home / "log");
    // Read from the X server: a picture asked of the window would be a frame built whole.
    const auto session_dots = [&](const std::string& keep) {
        const std::optional<Png> shown = screen_picture(window, home / "screen.xwd", keep);
        return shown ? colourful_bands(*shown, 12, 40, 70, 600, {.spread = 60, .run = 8, .rows = 6})
                     : std::vector<int>{};
    };
    ASSERT_TRUE(session_dots("agents-panel-empty.png").empty());
    claude.status(session.pid(), "s-between", "busy", R"(,"cwd":"/tmp/between","name":"between samples")");
    std::vector<int> dots;
    EXPECT_TRUE(wait_for([&] { return (dots = session_dots("agents-panel-session.png")).size() == 1; }))
        << dots.size() << " rows\n" << read_text(home / "log");
    // The samples still redraw the meters alone, and the session stays.
    const std::size_t seen = frames_in(read_text(home / "log")).size();
    ASSERT_TRUE(wait_for([&] {
        const auto all = frames_in(read_text(home / "log"));
        return std::any_of(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen, all.size())), all.end(),
                           [](const FrameLine& f) { return f.asked_by == "a new reading"; });
    }));
    EXPECT_EQ(session_dots("agents-panel-after-sample.png").size(), 1u);
}

TEST_F(IdleFramesTest, ATabTitleThatChangesBetweenSamplesStaysInTheTabStrip) {
    ASSERT_EQ(run("command -v xwd"), 0) << "xwd is not installed (scripts/setup installs it)";
    std::ofstream(config_dir() / "config.toml")
        << "[app]\nonboarded = true\nagents_collapsed = false\ndock_collapsed = false\ncommand_bar = true\n";
    start_shell({"TALLOWIN_SNAPSHOT=", "TALLOWIN_LOG=info,tallowin::frames=trace"});
    const auto readings = [&] {
        const auto all = frames_in(read_text(home / "log"));
        return std::count_if(all.begin(), all.end(), [](const FrameLine& f) { return f.asked_by == "a new reading"; });
    };
    ASSERT_TRUE(wait_for([&] { return readings() > 0; })) << "no frame was asked for by a sample alone: "
                                                          << read_text(home / "log");
    // The strip's row, left of the dock: the pills and the hints.
    const auto strip_differs = [](const Png& a, const Png& b) {
        int differ = 0;
        for (int y = 0; y < 40 && y < a.height; ++y)
            for (int x = 0; x < a.width - 340; ++x) {
                const std::size_t at = (static_cast<std::size_t>(y) * a.width + x) * 4;
                differ += !std::equal(&a.rgba[at], &a.rgba[at] + 3, &b.rgba[at]);
            }
        return differ;
    };
    // Read from the X server: a picture asked of the window would be a frame built whole.
    const auto shown = [&](const std::string& keep) { return screen_picture(window, home / "screen.xwd", keep); };
    const std::optional<Png> before = shown("strip-before.png");
    ASSERT_TRUE(before) << "xwd could not read the window";
    // Typed keys lose quotes and backslashes: the title comes from a script.
    std::ofstream(home / "title.sh") << "printf '\\033]0;a title between samples\\007'\n";
    type("sh " + (home / "title.sh").string());
    key("Return");
    std::optional<Png> titled;
    ASSERT_TRUE(wait_for([&] {
        titled = shown("strip-titled.png");
        return titled && titled->width == before->width && titled->height == before->height &&
               strip_differs(*before, *titled) > 0;
    })) << "the new title never reached the strip\n" << read_text(home / "log");
    // The title's own frames are over once a sample alone asks for one: a
    // frame asked for by anything else as well is not a sample's alone.
    const auto titled_at = readings();
    ASSERT_TRUE(wait_for([&] { return readings() > titled_at; })) << read_text(home / "log");
    titled = shown("strip-titled.png");
    ASSERT_TRUE(titled);
    // The samples that follow redraw the meters alone, and the strip keeps the new title.
    const auto seen = readings();
    ASSERT_TRUE(wait_for([&] { return readings() >= seen + 2; })) << read_text(home / "log");
    const std::optional<Png> after = shown("strip-after-samples.png");
    ASSERT_TRUE(after && after->width == titled->width && after->height == titled->height);
    EXPECT_EQ(strip_differs(*titled, *after), 0);
}

TEST_F(IdleFramesTest, TheScreenShowsEachSampleWhereItsFrameDrewIt) {
    expect_samples_shown_as_drawn("memory shared with the display", "shared");
}

TEST_F(IdleFramesTest, WithoutSharedMemoryTheSamplesGoThroughTheConnection) {
    const Xvfb own({"-extension", "MIT-SHM"});
    ASSERT_FALSE(own.name().empty()) << "an Xvfb without MIT-SHM could not be started";
    // The suite's display names this server while the test runs: the program and xdotool both go to it.
    const std::string suites = std::exchange(Display::name, own.name());
    expect_samples_shown_as_drawn("the display's connection", "connection");
    // The program leaves before its server does.
    app.stop();
    Display::name = suites;
}

} // namespace
} // namespace tallowin::gui_test
