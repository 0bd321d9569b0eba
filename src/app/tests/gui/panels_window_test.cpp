// The deck between the agents panel on the left and the dock on the right in
// the real program under Xvfb, at a large and a small window size: the three
// do not overlap, each keeps its width, and none of them is cut — the deck's
// tile shows both its borders, the panel its sessions and the ends of its
// rows, the dock its header's ends and the stream's rows.

#include "live_window.hpp"
#include "picture_marks.hpp"

#include "agents/claude/tests/claude_folder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>

namespace tallowin::gui_test {
namespace {

// A stretch of one colour along a row of the picture, six pixels or longer: a background.
struct FlatRun {
    int x0 = 0, x1 = 0;
    std::uint32_t rgb = 0;
};
std::vector<FlatRun> flat_runs(const Png& png, int y) {
    const auto rgb = [&](int x) {
        const std::uint8_t* p = &png.rgba[(static_cast<std::size_t>(y) * png.width + x) * 4];
        return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
    };
    std::vector<FlatRun> runs;
    for (int x = 0, start = 0; x <= png.width; ++x) {
        if (x < png.width && rgb(x) == rgb(start)) continue;
        if (x - start >= 6) runs.push_back({start, x, rgb(start)});
        start = x;
    }
    return runs;
}
std::string runs_text(const std::vector<FlatRun>& runs) {
    std::string text;
    for (const auto& r : runs) text += fmt::format("[{}..{} {:06x}] ", r.x0, r.x1, r.rgb);
    return text;
}

// A column of [y0, y1) that is colourful in nine rows of ten or more: a border's line.
bool border_column(const Png& png, int x, int y0, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y) n += colourful(png, x, y);
    return n * 10 >= (y1 - y0) * 9;
}

class PanelsWindowTest : public LiveShellTest {
protected:
    void SetUp() override { WindowTest::SetUp(); }
    claude::testing::ClaudeFolder claude;
    claude::testing::SleepChild working, waiting;
};

TEST_F(PanelsWindowTest, DeckDockAndAgentsPanelShareTheWindowWithoutCuts) {
    std::ofstream(config_dir() / "config.toml")
        << "[app]\nonboarded = true\nactivity_panel = true\nmetrics_panel = true\nagents_panel = true\n"
           "face_floats = false\nagents_collapsed = false\ndock_collapsed = false\ncommand_bar = true\n";
    ASSERT_GT(working.pid(), 0);
    ASSERT_GT(waiting.pid(), 0);
    const auto now_ms = claude::testing::ms_of(std::chrono::system_clock::now());
    claude.status(working.pid(), "s-working", "busy", R"(,"cwd":"/tmp/a","name":"a long name for the first job")");
    claude.status(waiting.pid(), "s-waiting", "idle",
                  R"(,"cwd":"/tmp/b","name":"second job","statusUpdatedAt":)" + std::to_string(now_ms));
    const fs::path feed = home / "activity.txt";
    std::ofstream(feed) << "builder\tran the build\tmake -j5\nreviewer\tread the diff\tgit diff\tlooks fine\n";
    start_shell({"CLAUDE_CONFIG_DIR=" + claude.path().string(), "TALLOWIN_ACTIVITY_REPLAY=" + feed.string()});

    for (const auto& [w, h] : {std::pair{1600, 1000}, std::pair{1100, 720}}) {
        const std::string size = fmt::format("{}x{}", w, h);
        SCOPED_TRACE(size);
        ASSERT_EQ(run(fmt::format("xdotool windowsize --sync {} {} {}", window, w, h)), 0);
        run("xdotool mousemove --window " + window + " 700 5");  // no hover card, no tooltip
        std::optional<Png> png;
        std::vector<int> sessions, stream;
        int dock_left = 0;
        // The panel lists both sessions and the dock both entries once the
        // watchers have read them.
        ASSERT_TRUE(wait_for([&] {
            png = picture("panels-" + size + ".png");
            if (!png || png->width != w || png->height != h) return false;
            sessions = colourful_bands(*png, 12, 40, 70, h / 2, {.spread = 60, .run = 8, .rows = 6});
            const auto runs = flat_runs(*png, h / 2 + 40);
            dock_left = runs.empty() ? 0 : runs.back().x0;
            // The dots of the meters' bars come first, then the stream's.
            stream = colourful_bands(*png, dock_left + 36, dock_left + 56, 100, h - 200, {.spread = 24, .run = 6, .rows = 6});
            return sessions.size() == 2 && stream.size() >= 2;
        })) << sessions.size() << " sessions, " << stream.size() << " stream dots\n" << read_text(home / "log");

        // Along the deck's middle row: the panel's background, the deck's
        // room with the tile inside, then the dock's background to the edge.
        const int y = h / 2 + 40;
        const std::vector<FlatRun> runs = flat_runs(*png, y);
        ASSERT_GE(runs.size(), 5u) << runs_text(runs);
        const std::uint32_t panel = runs.front().rgb;
        EXPECT_EQ(runs.front().x0, 0) << runs_text(runs);
        EXPECT_EQ(runs.back().rgb, panel) << "the dock has the agents panel's background\n" << runs_text(runs);
        EXPECT_EQ(runs.back().x1, w) << runs_text(runs);
        const auto room = std::ranges::find_if(runs, [&](const FlatRun& r) { return r.rgb != panel; });
        ASSERT_NE(room, runs.end());
        const auto room_end = std::ranges::find_if(runs.rbegin(), runs.rend(), [&](const FlatRun& r) { return r.rgb == room->rgb; });
        const int deck_left = room->x0, deck_right = room_end->x1;
        dock_left = runs.back().x0;
        // Each keeps its saved width, the edge between a panel and the room a few pixels wide.
        EXPECT_NEAR(deck_left, 300, 8) << runs_text(runs);
        EXPECT_NEAR(w - deck_right, 340, 8) << runs_text(runs);
        EXPECT_LE(deck_right, dock_left) << runs_text(runs);
        EXPECT_GE(deck_right - deck_left, 260) << runs_text(runs);

        // The tile's two borders stand inside the room, from the top of the deck to the bottom.
        const int tile_top = 120, tile_bottom = h - 240;
        std::vector<int> borders;
        for (int x = runs.front().x1; x < dock_left; ++x)
            if (border_column(*png, x, tile_top, tile_bottom)) borders.push_back(x);
        ASSERT_FALSE(borders.empty()) << "no border of the deck's tile";
        EXPECT_GT(borders.front(), deck_left);
        EXPECT_LT(borders.front(), deck_left + 30);
        EXPECT_LT(borders.back(), deck_right);
        EXPECT_GT(borders.back(), deck_right - 30);

        // The panel's rows reach their right-hand state ("waiting 3s", "working")
        // and its header its «, short of the deck.
        for (const int row : sessions)
            EXPECT_GT(colourful_pixels(*png, deck_left - 90, deck_left - 6, row - 6, row + 6), 20) << "row " << row;
        EXPECT_GT(colourful_pixels(*png, deck_left - 40, deck_left - 6, 64, 84), 5) << "the panel's «";
        // The dock's header reaches its », and both entries of the stream show
        // their agent after the dot, a row apart.
        EXPECT_GT(colourful_pixels(*png, w - 40, w - 4, 64, 84), 5) << "the dock's »";
        const int first = stream[stream.size() - 2], second = stream.back();
        EXPECT_NEAR(second - first, 19, 4);
        for (const int row : {first, second})
            EXPECT_GT(colourful_pixels(*png, dock_left + 56, dock_left + 130, row - 5, row + 5), 20) << "row " << row;
    }
    EXPECT_TRUE(warnings_and_errors(read_text(home / "log")).empty()) << read_text(home / "log");
}

} // namespace
} // namespace tallowin::gui_test
