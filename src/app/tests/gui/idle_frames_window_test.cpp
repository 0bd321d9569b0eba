// Frames of the real program while nothing happens, read from its frame log
// (one line a frame, with what asked for it and how much it drew): a window
// that shows nothing new draws nothing, and the meters' samples redraw the
// meters alone.

#include "live_window.hpp"

#include <regex>

namespace tallowin::gui_test {
namespace {

struct FrameLine {
    std::string asked_by;
    int width = 0, height = 0;  // 0 when nothing was drawn
};

std::vector<FrameLine> frames_in(const std::string& log) {
    static const std::regex kLine(R"(frame :: built for ([^;]*); (?:drew (\d+)x(\d+) pixels|nothing changed))");
    std::vector<FrameLine> out;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), kLine); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        out.push_back({m[1], m[2].matched ? std::stoi(m[2]) : 0, m[3].matched ? std::stoi(m[3]) : 0});
    }
    return out;
}

class IdleFramesTest : public LiveShellTest {
protected:
    void SetUp() override { WindowTest::SetUp(); }

    // The frames the window built over `quiet` once its start has settled.
    std::vector<FrameLine> idle_frames(const std::string& app_lines, std::chrono::seconds quiet) {
        std::ofstream(config_dir() / "config.toml") << "[app]\nonboarded = true\n" << app_lines;
        // No snapshot watcher: it looks for its request twice a second.
        start_shell({"TALLOWIN_SNAPSHOT=", "TALLOWIN_LOG=info,tallowin::frames=trace"});
        // Past the start's own frames: the first prompts, and the timer that
        // hands back the start's memory three seconds after the first frame.
        std::this_thread::sleep_for(4s);
        const std::size_t before = frames_in(read_text(home / "log")).size();
        std::this_thread::sleep_for(quiet);
        const std::vector<FrameLine> all = frames_in(read_text(home / "log"));
        EXPECT_GE(all.size(), before);
        EXPECT_GT(before, 0u) << "the frame log names no frame at all: " << read_text(home / "log");
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end()};
    }
};

std::string listed(const std::vector<FrameLine>& frames) {
    std::string out;
    for (const FrameLine& f : frames) out += f.asked_by + " (" + std::to_string(f.width) + "x" + std::to_string(f.height) + ")\n";
    return out;
}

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
        EXPECT_EQ(f.asked_by, "a worker's repaint") << listed(frames);
        // The meters are a corner of the dock, far less than a tenth of the 1100x720 window.
        EXPECT_LT(f.width * f.height, 1100 * 720 / 10) << listed(frames);
    }
}

} // namespace
} // namespace tallowin::gui_test
