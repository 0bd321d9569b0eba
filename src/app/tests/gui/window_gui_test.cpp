// The real window under Xvfb: opened by the real program, pictured through
// snapshot mode.

#include "face_pictures.hpp"
#include "live_window.hpp"

#include "deck/layout.hpp"
#include "session/file.hpp"
#include "testing/http_server.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tallowin::gui_test;

namespace {

const auto* const kDisplay = ::testing::AddGlobalTestEnvironment(new Display);

TEST_F(WindowTest, SnapshotOnRequestShowsTheWindow) {
    const fs::path shot = home / "shot.png";
    start(shot);
    std::ofstream(shot.string() + ".request").close();
    ASSERT_TRUE(wait_for([&] { return !fs::exists(shot.string() + ".request"); }));
    ASSERT_TRUE(wait_for([&] { return read_text(home / "log").find("snapshot :: saved") != std::string::npos; }))
        << read_text(home / "log");
    const std::string log = read_text(home / "log");
    EXPECT_NE(log.find("snapshot :: saved " + shot.string() + " (1100x720 px, 1 px/pt"), std::string::npos) << log;

    auto png = read_png(shot);
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->width, 1100);
    EXPECT_EQ(png->height, 720);
    // The far corner is the command bar's background (obrix bg_bar 0a0f12).
    const std::uint8_t* corner = &png->rgba[(static_cast<std::size_t>(719) * 1100 + 1099) * 4];
    EXPECT_EQ(corner[0], 0x0a);
    EXPECT_EQ(corner[1], 0x0f);
    EXPECT_EQ(corner[2], 0x12);
}

// The meters' sampler runs in the real program once the meters are shown: its
// thread wakes again and again (a parked one would switch once and sleep).
TEST_F(WindowTest, ShownMetersAreSampled) {
    std::ofstream(config_dir() / "config.toml") << "[app]\nonboarded = true\nmetrics_panel = true\nagents_panel = false\n";
    start(home / "shot.png");
    auto sampler_wakes = [&]() -> long {
        const fs::path tasks = fs::path("/proc") / std::to_string(app.pid) / "task";
        std::error_code ec;
        for (const auto& task : fs::directory_iterator(tasks, ec)) {
            if (read_text(task.path() / "comm") != "metrics-sampler\n") continue;
            const std::string status = read_text(task.path() / "status");
            const auto at = status.find("voluntary_ctxt_switches:");
            if (at != std::string::npos) return std::stol(status.substr(at + 24));
        }
        return -1;
    };
    ASSERT_TRUE(wait_for([&] { return sampler_wakes() >= 0; })) << "no metrics-sampler thread";
    EXPECT_TRUE(wait_for([&] { return sampler_wakes() >= 4; })) << sampler_wakes();
}

// Without EGL the window opens through GLX, and shows the same picture.
TEST_F(WindowTest, WithoutEglTheWindowOpensThroughGlx) {
    const fs::path shot = home / "shot.png";
    start(shot, {}, {"SDL_VIDEO_EGL_DRIVER=/nonexistent/libEGL.so.1", "TALLOWIN_LOG=info,tallowin=debug"});
    std::ofstream(shot.string() + ".request").close();
    ASSERT_TRUE(wait_for([&] { return read_text(home / "log").find("snapshot :: saved") != std::string::npos; }))
        << read_text(home / "log");
    const std::string log = read_text(home / "log");
    EXPECT_NE(log.find("could not be loaded through EGL"), std::string::npos) << log;
    auto png = read_png(shot);
    ASSERT_TRUE(png.has_value());
    const std::uint8_t* corner = &png->rgba[(static_cast<std::size_t>(719) * 1100 + 1099) * 4];
    EXPECT_EQ(corner[0], 0x0a);
    EXPECT_EQ(corner[1], 0x0f);
    EXPECT_EQ(corner[2], 0x12);
}

// The saved geometry comes back: the size, and no position that is on no display.
TEST_F(WindowTest, SavedGeometryOpensTheWindowAtItsSize) {
    tallowin::session::SessionState saved;
    saved.window = tallowin::session::WindowSnapshot{{900, 600}, tallowin::session::Pair{-90000, -90000}, false,
                                                     false, 1.0f};
    tallowin::session::write(config_dir(), saved);
    ASSERT_TRUE(fs::exists(config_dir() / "session.json"));
    const fs::path shot = home / "shot.png";
    start(shot);
    std::ofstream(shot.string() + ".request").close();
    ASSERT_TRUE(wait_for([&] { return read_text(home / "log").find("snapshot :: saved") != std::string::npos; }))
        << read_text(home / "log");
    const std::string log = read_text(home / "log");
    EXPECT_NE(log.find("window :: restoring 900x600 at None"), std::string::npos) << log;
    auto png = read_png(shot);
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->width, 900);
    EXPECT_EQ(png->height, 600);
}

// SIGTERM and SIGHUP end the program as an ordinary exit does: the session is
// saved, no dialog waits for an answer, and the process is gone promptly.
TEST_F(WindowTest, TerminationSignalsSaveTheSessionAndExit) {
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGHUP");
        fs::remove(config_dir() / "session.json");
        start(home / "shot.png");
        ASSERT_FALSE(fs::exists(config_dir() / "session.json"));
        ASSERT_EQ(::kill(app.pid, signal), 0);
        int status = -1;
        // A signal during a slow start ends the program at its first frame:
        // on a loaded machine that is seconds away, so the ceiling is the usual one.
        const bool gone = wait_for([&] { return ::waitpid(app.pid, &status, WNOHANG) == app.pid; });
        if (gone) app.pid = -1;
        ASSERT_TRUE(gone) << read_text(home / "log");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_TRUE(fs::exists(config_dir() / "session.json")) << read_text(home / "log");
        const std::string log = read_text(home / "log");
        EXPECT_NE(log.find("on_exit: persisting session"), std::string::npos) << log;
        EXPECT_EQ(log.find("popping confirmation modal"), std::string::npos) << log;
    }
}

// Named pipes where config.toml and session.json belong: the window opens all
// the same, says why it did not read them, and leaves them in place or aside.
TEST_F(WindowTest, NamedPipesAtTheSettingsFilesNeitherHoldTheStartNorGetReplaced) {
    fs::remove(config_dir() / "config.toml");
    for (const char* name : {"config.toml", "session.json"})
        ASSERT_EQ(::mkfifo((config_dir() / name).c_str(), 0600), 0) << name;
    start(home / "shot.png");
    ASSERT_EQ(::kill(app.pid, SIGTERM), 0);
    int status = -1;
    const bool gone = wait_for([&] { return ::waitpid(app.pid, &status, WNOHANG) == app.pid; });
    if (gone) app.pid = -1;
    ASSERT_TRUE(gone) << read_text(home / "log");
    const std::string log = read_text(home / "log");
    for (const char* name : {"config.toml", "session.json"})
        EXPECT_NE(log.find((config_dir() / name).string() + "`: it is a named pipe, not a file"), std::string::npos)
            << name << "\n" << log;
    EXPECT_TRUE(fs::is_fifo(config_dir() / "config.toml"));
    bool session_kept = false;
    for (const auto& entry : fs::directory_iterator(config_dir()))
        session_kept |= entry.path().filename().string().starts_with("session.json.unreadable") &&
                        fs::is_fifo(entry.symlink_status());
    EXPECT_TRUE(session_kept) << log;
}

// What the warning check of the live start looks for is what the logger
// writes: a start that warns (a theme that does not exist) is caught.
TEST_F(WindowTest, TheWarningCheckCatchesAWarningTheLoggerWrote) {
    start(home / "shot.png", {"--theme", "no-such-theme"});
    const auto found = warnings_and_errors(read_text(home / "log"));
    ASSERT_FALSE(found.empty()) << read_text(home / "log");
    EXPECT_NE(found.front().find("theme load failed"), std::string::npos) << found.front();
}

// With no display to open, the program says so, first and alone, and ends
// instead of running on with no window anyone can see.
TEST_F(WindowTest, NoDisplayEndsTheProgramWithAnError) {
    int n = 5000;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) ++n;
    const std::vector<std::vector<std::string>> starts{
        {"DISPLAY=:" + std::to_string(n), "WAYLAND_DISPLAY=none", "XDG_RUNTIME_DIR=" + home.string()},
        {"DISPLAY=", "WAYLAND_DISPLAY=", "XDG_RUNTIME_DIR="},  // nothing set at all, as on a console
    };
    for (std::vector<std::string> env : starts) {
        SCOPED_TRACE(env[0]);
        env.push_back("TALLOWIN_HOME=" + home.string());
        app = Child({binary, "--some-unknown-flag"}, env, home / "log");
        int status = -1;
        const bool ended = wait_for([&] { return ::waitpid(app.pid, &status, WNOHANG) == app.pid; });
        if (ended) app.pid = -1;
        ASSERT_TRUE(ended) << read_text(home / "log");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_EQ(read_text(home / "log"),
                  "tallowin: the window system could not be started: no display answered (is DISPLAY or "
                  "WAYLAND_DISPLAY set to a running one?)\n");
    }
}

TEST_F(WindowTest, UnsupportedEndingWritesNothing) {
    const fs::path shot = home / "shot.tga";
    start(shot);
    std::ofstream(shot.string() + ".request").close();
    ASSERT_TRUE(wait_for([&] { return read_text(home / "log").find("snapshot :: could not save") != std::string::npos; }))
        << read_text(home / "log");
    EXPECT_FALSE(fs::exists(shot));
    EXPECT_FALSE(fs::exists(shot.string() + ".request"));
}

} // namespace

namespace {

TEST_F(LiveShellTest, OneShellTabAndTheCommandBarShellAndAPromptOnScreen) {
    ASSERT_TRUE(wait_for([&] { return children().size() == 2; })) << children().size();
    // Both shells live in the test's home, never the person's own.
    for (const std::string& shell : children()) {
        std::error_code error;
        EXPECT_EQ(fs::read_symlink("/proc/" + shell + "/cwd", error), fs::canonical(user_home())) << error.message();
        std::istringstream variables(read_text("/proc/" + shell + "/environ"));
        std::string home_variable;
        for (std::string entry; std::getline(variables, entry, '\0');)
            if (entry.starts_with("HOME=")) home_variable = entry;
        EXPECT_EQ(home_variable, "HOME=" + user_home().string());
    }
    std::this_thread::sleep_for(500ms);
    std::ofstream(shot.string() + ".request").close();
    ASSERT_TRUE(wait_for([&] { return read_text(home / "log").find("snapshot :: saved") != std::string::npos; }));
    const std::string log = read_text(home / "log");
    EXPECT_EQ(log.find("session: restored"), std::string::npos) << log;
    EXPECT_EQ(warnings_and_errors(log), std::vector<std::string>{}) << log;
    // The prompt's glyphs stand in the tile's first cells: bright pixels in the
    // body's top-left corner (under the top strip, the deck's margin 14/12 plus
    // the body's 10/14).
    auto png = read_png(shot);
    ASSERT_TRUE(png.has_value());
    int bright = 0;
    for (int y = static_cast<int>(kTopStrip) + 26; y < static_cast<int>(kTopStrip) + 50; ++y)
        for (int x = 24; x < 140; ++x) {
            const std::uint8_t* p = &png->rgba[(static_cast<std::size_t>(y) * png->width + x) * 4];
            if (p[0] + p[1] + p[2] > 300) ++bright;
        }
    EXPECT_GT(bright, 20);
}

// HOME names a folder that is gone: the shells start at the root, where the
// window used to close for want of a tab it could start.
class GoneHomeTest : public LiveShellTest {
protected:
    void SetUp() override { WindowTest::SetUp(); }
};

TEST_F(GoneHomeTest, ShellsStartAtTheRoot) {
    ASSERT_NO_FATAL_FAILURE(start_shell({"HOME=" + (home / "gone").string()}));
    const fs::path where = home / "where";
    type("pwd > " + where.string());
    key("Return");
    ASSERT_TRUE(wait_for([&] { return !read_text(where).empty(); })) << read_text(home / "log");
    EXPECT_EQ(read_text(where), "/\n");
    EXPECT_FALSE(fs::exists(home / "gone"));
}

// Whether the grid after the resize is the one the tile's new size gives: the
// deck is the window less 14 points left and right and 12 top and bottom, the
// body is the tile less 10/14/10/10 and the grid leaves 8 points, so the cell
// count scales with that length (within a cell for rounding).
bool scaled_within_a_cell(int cells_a, float length_a, int cells_b, float length_b) {
    const float want = static_cast<float>(cells_a) * length_b / length_a;
    return std::abs(static_cast<float>(cells_b) - want) <= 1.0f;
}

TEST_F(LiveShellTest, SttySizeFollowsTheTileAfterAResize) {
    const fs::path size1 = home / "size1", size2 = home / "size2";
    std::this_thread::sleep_for(500ms);
    type("stty size > " + size1.string());
    key("Return");
    ASSERT_TRUE(wait_for([&] { return !read_text(size1).empty(); })) << read_text(home / "log").substr(0, 6000);
    run("xdotool windowsize --sync " + window + " 900 600");
    std::this_thread::sleep_for(500ms);
    type("stty size > " + size2.string());
    key("Return");
    ASSERT_TRUE(wait_for([&] { return !read_text(size2).empty(); }));
    int rows1 = 0, cols1 = 0, rows2 = 0, cols2 = 0;
    std::istringstream(read_text(size1)) >> rows1 >> cols1;
    std::istringstream(read_text(size2)) >> rows2 >> cols2;
    EXPECT_LT(cols2, cols1);
    EXPECT_LT(rows2, rows1);
    // Besides the deck's margins, the top strip and the command bar take height.
    constexpr int kAcross = 28 + 20 + 8, kDown = 24 + 24 + 8 + static_cast<int>(kTopStrip + kCommandBar);
    EXPECT_TRUE(scaled_within_a_cell(cols1, 1100 - kAcross, cols2, 900 - kAcross)) << cols1 << " " << cols2;
    EXPECT_TRUE(scaled_within_a_cell(rows1, 720 - kDown, rows2, 600 - kDown)) << rows1 << " " << rows2;
}

// The runs of one near-white colour (the shell's text, not the accent) at
// least `least` pixels long along the pixel row of the band [y0, y1) whose
// runs are longest together, left to right.
std::vector<int> bright_runs(const Png& png, int y0, int y1, int least) {
    std::vector<int> best;
    int best_total = 0;
    for (int y = std::max(0, y0); y < std::min(png.height, y1); ++y) {
        std::vector<int> runs;
        int run = 0;
        const std::uint8_t* last = nullptr;
        for (int x = 0; x <= png.width; ++x) {
            const std::uint8_t* p = x < png.width ? &png.rgba[(static_cast<std::size_t>(y) * png.width + x) * 4] : nullptr;
            const bool bright = p && p[0] > 180 && p[1] > 180 && p[2] > 180;
            if (bright && last && std::equal(p, p + 3, last)) {
                ++run;
            } else {
                if (run >= least) runs.push_back(run);
                run = bright ? 1 : 0;
            }
            last = bright ? p : nullptr;
        }
        const int total = std::accumulate(runs.begin(), runs.end(), 0);
        if (total > best_total) best_total = total, best = std::move(runs);
    }
    return best;
}

// One to eight shells side by side: in every tile the shell's `stty size`
// gives as many columns as the tile draws, and the shells opened with
// Ctrl+Shift+T share the row evenly with the first. Each shell fills its top row with
// block characters, one a column it was told of: that row is drawn whole, as
// long as that many of the lone tile's columns, not cut at its tile's edge.
TEST_F(LiveShellTest, ShellsInARowAreToldTheColumnsTheirTilesDraw) {
    app.stop();
    std::ofstream(config_dir() / "config.toml", std::ios::app) << "face_floats = false\n";
    start_shell();
    const fs::path fill = home / "fill.sh";
    std::ofstream(fill) << "c=$(stty size | cut -d' ' -f2)\n"
                           "printf '\\033[H\\033[2J'\n"
                           "i=0; while [ \"$i\" -lt \"$c\" ]; do printf '\\342\\226\\210'; i=$((i+1)); done\n"
                           "printf '\\n'\n"
                           "echo \"$c\" > \"$1\"\n";
    float cell = 0;
    for (std::size_t n = 1; n <= 8; ++n) {
        if (n > 1) {
            key("ctrl+shift+t");
            ASSERT_TRUE(wait_for([&] { return children().size() == n + 1; })) << children().size();
            std::this_thread::sleep_for(500ms);
        }
        std::vector<int> cols(n, 0);
        for (std::size_t k = 1; k <= n; ++k) {
            const fs::path told = home / ("cols-" + std::to_string(n) + "-" + std::to_string(k));
            key("alt+" + std::to_string(k));
            std::this_thread::sleep_for(200ms);
            type("sh " + fill.string() + " " + told.string());
            key("Return");
            ASSERT_TRUE(wait_for([&] { return !read_text(told).empty(); })) << n << " tiles, tile " << k;
            std::istringstream(read_text(told)) >> cols[k - 1];
        }
        const auto [narrowest, widest] = std::ranges::minmax(cols);
        EXPECT_LE(widest - narrowest, 1) << n << " tiles: from " << narrowest << " to " << widest << " columns";
        run("xdotool mousemove --window " + window + " 1 1");
        const auto png = settled_picture("tiles-in-a-row-" + std::to_string(n) + ".png");
        ASSERT_TRUE(png.has_value());
        // The bodies' first rows, under the tiles' titles (from seven tabs on
        // the tabs stand in a sidebar, and the deck goes up to the top).
        const std::vector<int> drawn = bright_runs(*png, 0, 200, 12);
        ASSERT_EQ(drawn.size(), n) << "one row of blocks a tile";
        for (std::size_t k = 0; k < n; ++k) {
            ASSERT_GT(cols[k], 0);
            if (n == 1) cell = static_cast<float>(drawn[k]) / static_cast<float>(cols[k]);
            EXPECT_NEAR(static_cast<float>(drawn[k]), cell * static_cast<float>(cols[k]), 2.0f)
                << n << " tiles: tile " << k + 1 << " was told " << cols[k] << " columns and draws "
                << static_cast<float>(drawn[k]) / cell;
        }
    }
    EXPECT_GT(cell, 4.0f);
}

} // namespace

namespace {

bool is_deck_background(const Png& png, int x, int y) {
    const std::uint8_t* p = &png.rgba[(static_cast<std::size_t>(y) * png.width + x) * 4];
    return p[0] == 0x06 && p[1] == 0x0a && p[2] == 0x0c;  // obrix bg_deep
}

// Whether the point lies in a tile, more than `slack` pixels from its edges
// (+1), or outside every tile by more than `slack` (-1), or near an edge (0).
int side_of_tiles(const std::vector<tallowin::deck::TilePlacement>& tiles, float x, float y, float slack) {
    bool near = false;
    for (const auto& t : tiles) {
        const auto& r = t.rect;
        if (x > r.min_x + slack && x < r.max_x - slack && y > r.min_y + slack && y < r.max_y - slack) return 1;
        if (x > r.min_x - slack && x < r.max_x + slack && y > r.min_y - slack && y < r.max_y + slack) near = true;
    }
    return near ? 0 : -1;
}

// Four shells dealt with the "even" preset: the picture has the deck's
// background exactly in the margins and gutters the layout leaves, and tile
// paint everywhere the layout puts a tile, each with its shell's prompt.
TEST_F(LiveShellTest, TwoByTwoDeckOfShellsSitsWhereTheLayoutSays) {
    // The floating face would stand over a gutter.
    app.stop();
    std::ofstream(config_dir() / "config.toml", std::ios::app) << "face_floats = false\n";
    start_shell();
    // One press at a time: presses that land in one frame open one tab.
    for (std::size_t shells = 3; shells <= 5; ++shells) {
        key("ctrl+shift+t");  // ⌘T
        ASSERT_TRUE(wait_for([&] { return children().size() == shells; })) << children().size();
    }
    // ⌘⇧L deals the next preset and saves its name; ops → focus → even.
    const fs::path config = home / "config" / "tallowin" / "config.toml";
    for (const char* preset : {"\"focus\"", "\"even\""}) {
        key("alt+shift+l");
        ASSERT_TRUE(wait_for([&] { return read_text(config).find(preset) != std::string::npos; })) << preset;
    }
    run("xdotool mousemove --window " + window + " 1 1");
    std::this_thread::sleep_for(1s);
    std::ofstream(shot.string() + ".request").close();
    ASSERT_TRUE(wait_for([&] { return read_text(home / "log").find("snapshot :: saved") != std::string::npos; }));
    // Kept in the build tree for a look.
    std::error_code ec;
    fs::copy_file(shot, output_dir() / "deck-2x2.png", fs::copy_options::overwrite_existing, ec);

    auto png = read_png(shot);
    ASSERT_TRUE(png.has_value());
    ASSERT_EQ(png->width, 1100);
    ASSERT_EQ(png->height, 720);
    // The central panel's margins are 14 points across and 12 down, at 1 px/pt,
    // between the top strip and the command bar.
    const std::vector<tallowin::deck::TabId> ids{1, 2, 3, 4};
    const auto tiles = tallowin::deck::Deck::preset_layout(tallowin::deck::kPresetEven, ids)
                           .layout_cells({14.0f, kTopStrip + 12.0f, 1086.0f, 720.0f - kCommandBar - 12.0f});
    ASSERT_EQ(tiles.size(), 4u);

    auto check = [&](int x, int y) {
        const int expected = side_of_tiles(tiles, static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, 3.0f);
        if (expected == 0) return true;
        return is_deck_background(*png, x, y) == (expected < 0);
    };
    int wrong = 0;
    std::string first_wrong;
    auto scan = [&](int x0, int y0, int dx, int dy, int n) {
        for (int i = 0; i < n; ++i) {
            const int x = x0 + dx * i, y = y0 + dy * i;
            if (check(x, y)) continue;
            if (wrong++ == 0) first_wrong = std::to_string(x) + "," + std::to_string(y);
        }
    };
    for (const auto& t : tiles) {
        // Across the tile's middle, and down a line clear of the title, the
        // top ticks and the header buttons.
        scan(0, static_cast<int>(t.rect.center().y), 1, 0, png->width);
        scan(static_cast<int>(t.rect.max_x - 28.0f), static_cast<int>(kTopStrip), 0, 1,
             static_cast<int>(720.0f - kTopStrip - kCommandBar));
        // The prompt in the body's first line (the body starts 10/14 in).
        int bright = 0;
        for (int y = static_cast<int>(t.rect.min_y) + 16; y < static_cast<int>(t.rect.min_y) + 40; ++y)
            for (int x = static_cast<int>(t.rect.min_x) + 12; x < static_cast<int>(t.rect.min_x) + 120; ++x) {
                const std::uint8_t* p = &png->rgba[(static_cast<std::size_t>(y) * png->width + x) * 4];
                if (p[0] + p[1] + p[2] > 300) ++bright;
            }
        EXPECT_GT(bright, 20) << "no prompt in the tile at " << t.rect.min_x << "," << t.rect.min_y;
    }
    EXPECT_EQ(wrong, 0) << "first pixel off the layout at " << first_wrong;
}

} // namespace

namespace {

// Drag-selects output in the live tile, copies it with Ctrl+C and pastes it
// back. xdotool warps the pointer, so this also checks that ImGui follows the
// motion events rather than SDL's global pointer state, which warps do not
// refresh. The steps pause between them: a press, move and release inside one
// frame is a click to ImGui 1.86, which has no event queue. The pauses are
// several frames long even on a loaded machine, whose frames can take a few
// hundred milliseconds.
TEST_F(LiveShellTest, DragSelectionAndCtrlCCopyTheOutputWithoutInterrupting) {
    ASSERT_EQ(run("command -v xclip"), 0) << "xclip is not installed (scripts/setup installs it)";
    const fs::path size = home / "size", kept = home / "kept";
    type("stty size > " + size.string() + "; echo abcdef-marker");
    key("Return");
    ASSERT_TRUE(wait_for([&] { return !read_text(size).empty(); })) << read_text(home / "log").substr(0, 6000);
    // A command typed but not sent: an interrupt would throw it away.
    type("echo kept");
    std::this_thread::sleep_for(1s);

    // Cell size from the grid the shell sees. The grid starts inside the deck's
    // margins (14 across, 12 down, under the top strip), the tile body's inset
    // (10, 14) and the terminal's own 4; it spans the body less 8.
    int rows = 0, cols = 0;
    std::istringstream(read_text(size)) >> rows >> cols;
    ASSERT_GT(rows, 0);
    ASSERT_GT(cols, 0);
    const float x0 = 14 + 10 + 4, y0 = kTopStrip + 12 + 14 + 4;
    const float body_w = 1100.0f - 28 - 20, body_h = 720.0f - kTopStrip - kCommandBar - 24 - 24;
    const float cw = (body_w - 8) / static_cast<float>(cols), ch = (body_h - 8) / static_cast<float>(rows);
    const auto at = [&](float col, float row) {
        return std::to_string(static_cast<int>(x0 + col * cw)) + " " + std::to_string(static_cast<int>(y0 + row * ch));
    };
    // Row 0 is the command, row 1 its output; the drag runs past the end of it.
    const std::string w = " --window " + window + " ";
    ASSERT_EQ(run("xdotool mousemove" + w + at(0.2f, 1.5f) + " sleep 0.5 mousedown 1 sleep 0.5 mousemove" + w +
                  at(6, 1.5f) + " sleep 0.3 mousemove" + w + at(12, 1.5f) + " sleep 0.3 mousemove" + w +
                  at(20, 1.5f) + " sleep 0.5 mouseup 1"),
              0);
    std::this_thread::sleep_for(500ms);
    key("ctrl+c");
    EXPECT_TRUE(wait_for([&] { return run_out("timeout 5 xclip -o -selection clipboard") == "abcdef-marker"; }))
        << run_out("timeout 5 xclip -o -selection clipboard");

    // Pasted back from the window's own clipboard, after the typed command.
    key("ctrl+shift+v");
    type(" > " + kept.string());
    key("Return");
    EXPECT_TRUE(wait_for([&] { return read_text(kept) == "keptabcdef-marker\n"; })) << read_text(kept);
}

// Every new-tab chord that reaches the window opens a tab, even while every
// tab floods the window with output, and what is typed after a chord lands in
// the tab that chord opened.
TEST_F(LiveShellTest, NewTabChordsUnderFloodingOutputAreNeverLost) {
    constexpr int kChords = 40;
    // Every tab floods until the last chord is sent: a flood of a fixed size
    // goes on long after it, and the window spends minutes reading output
    // that no chord meets. What each tab runs is a short script, sourced so
    // that `$$` stays the tab's own shell: every key typed under the floods
    // costs the window frames, and long paths are thousands of keys. The
    // floods run at the lowest priority: they still write faster than the
    // window reads, but the keys' sender and the X server are not starved by
    // their eighty processes. Each tab's shell leads a session of its own,
    // which Linux's scheduler gives an equal share whatever its processes'
    // niceness: the session is made the least one too.
    const fs::path stop = home / "stop-flooding";
    const fs::path flood = fs::temp_directory_path() / ("tf" + std::to_string(::getpid()));
    std::ofstream{flood} << "echo tab-$n $$ >> " << (home / "marks").string()
                         << "; (echo 19 > /proc/self/autogroup) 2>/dev/null; nice -n 19 sh -c 'until [ -e "
                         << stop.string() << " ]; do yes | head -c 1000000; done'\n";
    for (int n = 0; n < kChords; ++n) {
        // Each tab marks itself, then floods; the mark shows which tab got the
        // text. Few xdotools a chord, as each one started costs seconds under
        // the floods (nothing can follow `type` in one, so Return has its own).
        ASSERT_EQ(run("xdotool windowfocus --sync " + window + " key ctrl+shift+t type --delay 5 'n=" +
                      std::to_string(n) + " . " + flood.string() + "'"),
                  0);
        ASSERT_EQ(run("xdotool key Return"), 0);
        std::this_thread::sleep_for(400ms);
    }
    std::ofstream{stop}.put('\n');
    // The first tab's shell, the command bar's and one per chord. (The
    // children file of /proc misses some while the program runs: every
    // process's parent is read instead.)
    auto children_by_parent = [&] {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator("/proc")) {
            const std::string stat = read_text(e.path() / "stat");
            const auto close = stat.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(stat.substr(close + 2));
            std::string state;
            pid_t parent = 0;
            rest >> state >> parent;
            if (parent == app.pid) ++n;
        }
        return n;
    };
    // The floods make every frame slow: the last chords are applied late, never lost.
    EXPECT_TRUE(wait_for([&] { return children_by_parent() == 2 + kChords; })) << children_by_parent();
    EXPECT_TRUE(wait_for([&] {
        const std::string marks = read_text(home / "marks");
        return std::count(marks.begin(), marks.end(), '\n') == kChords;
    })) << read_text(home / "marks");
    // Each line names its tab and the shell that ran it: one shell per tab.
    std::istringstream marks(read_text(home / "marks"));
    std::set<std::string> tabs, shells;
    for (std::string tab, shell; marks >> tab >> shell;) {
        tabs.insert(tab);
        shells.insert(shell);
    }
    EXPECT_EQ(tabs.size(), static_cast<std::size_t>(kChords)) << read_text(home / "marks");
    EXPECT_EQ(shells.size(), static_cast<std::size_t>(kChords)) << read_text(home / "marks");
    fs::remove(flood);
}

// A second instance on the same folders says in its title and, once, in its
// log that its tabs are not kept.
// Three hundred saved shells do not hold the first frame back: it is drawn
// while most of them are still starting, each tile saying so.
TEST_F(WindowTest, ThreeHundredSavedShellsDoNotHoldTheFirstFrame) {
    tallowin::session::SessionState saved;
    for (int i = 0; i < 300; ++i) {
        tallowin::session::TabSnapshot shell;
        shell.kind = tallowin::session::TabKind::Shell;
        saved.tabs.push_back(shell);
    }
    tallowin::session::write(config_dir(), saved);
    app = Child({binary}, own_env({"SHELL=/bin/sh", "TALLOWIN_LOG=info,tallowin::app=debug,tallowin::startup=debug"}),
                home / "log");
    ASSERT_TRUE(wait_for([&] { return read_text(home / "log").find("first frame presented") != std::string::npos; }))
        << read_text(home / "log");
    const std::string log = read_text(home / "log");
    const std::string built = "startup :: first frame built with 300 tab(s), ";
    const auto at = log.find(built);
    ASSERT_NE(at, std::string::npos) << log;
    const int starting = std::atoi(log.c_str() + at + built.size());
    EXPECT_GT(starting, 0) << log.substr(at, 80);
}

// A start bakes the faces its first frame draws before that frame, once; the
// next start loads them from the cache folder. Neither bakes again before a
// frame has asked for no new face.
TEST_F(WindowTest, TheFirstFramesFindEveryFaceTheyDrawAlreadyBaked) {
    constexpr std::string_view kSettled = "first frames drawn with every face baked";
    auto atlas_lines = [&](const std::string& log) {
        std::vector<std::string> lines;
        std::istringstream in(log);
        for (std::string line; std::getline(in, line) && line.find(kSettled) == std::string::npos;)
            if (line.find("startup :: font atlas") != std::string::npos) lines.push_back(line.substr(line.find("font atlas")));
        return lines;
    };
    const fs::path faces = home / "cache" / "tallowin" / "fonts" / "start-faces";
    for (const std::string start : {"cold", "warm", "damaged list"}) {
        // A list this program did not write is set aside for the first frame's
        // usual faces, and written anew.
        if (start == "damaged list") std::ofstream(faces) << "1 12\nnot a face\n9 9999\n";
        // The earlier run's log would answer the waits below.
        fs::remove(home / "log");
        app = Child({binary},
                    own_env({"SHELL=/bin/sh", "PS1=ready$ ",
                             "TALLOWIN_LOG=info,tallowin::app=debug,tallowin::startup=debug"}),
                    home / "log");
        ASSERT_TRUE(wait_for([&] {
            const std::string log = read_text(home / "log");
            return log.find("first shell output drawn") != std::string::npos &&
                   log.find(kSettled) != std::string::npos;
        })) << start << "\n" << read_text(home / "log");
        EXPECT_NE(read_text(faces).find("1 12\n"), std::string::npos) << start;
        EXPECT_EQ(read_text(faces).find("not a face"), std::string::npos) << start;
        app.stop();
        const std::string log = read_text(home / "log");
        const auto lines = atlas_lines(log);
        ASSERT_EQ(lines.size(), 1u) << start << "\n" << log;
        EXPECT_TRUE(lines[0].starts_with(start == "cold" ? "font atlas baked" : "font atlas loaded")) << start << "\n" << log;
        if (start == "damaged list") {
            EXPECT_NE(log.find("is not a list of faces"), std::string::npos) << log;
        }
        EXPECT_LT(log.find("font atlas"), log.find("first frame presented")) << start;
    }
}

TEST_F(WindowTest, ASecondWindowSaysItsTabsAreNotKept) {
    start(home / "shot.png");
    Child second({binary}, own_env(), home / "second.log");
    EXPECT_TRUE(wait_for([&] { return !run_out("xdotool search --name 'second window' | head -1").empty(); }, 30s))
        << read_text(home / "second.log");
    EXPECT_EQ(run_out("xdotool search --name 'second window' getwindowname | head -1"),
              "tallowin — second window (its tabs are not kept)");
    const std::string log = read_text(home / "second.log");
    const auto said = log.find("this is a second window");
    EXPECT_NE(said, std::string::npos) << log;
    EXPECT_EQ(log.find("this is a second window", said + 1), std::string::npos) << log;
    EXPECT_EQ(read_text(home / "log").find("second window"), std::string::npos);
}

} // namespace

namespace {

bool write_png(const fs::path& p, const Png& png) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = static_cast<png_uint_32>(png.width);
    img.height = static_cast<png_uint_32>(png.height);
    img.format = PNG_FORMAT_RGBA;
    return png_image_write_to_file(&img, p.c_str(), 0, png.rgba.data(), 0, nullptr) != 0;
}

Png crop(const Png& from, int x0, int y0, int w, int h) {
    Png out{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
    for (int y = 0; y < h; ++y)
        std::copy_n(&from.rgba[(static_cast<std::size_t>(y0 + y) * from.width + x0) * 4], static_cast<std::size_t>(w) * 4,
                    &out.rgba[static_cast<std::size_t>(y) * w * 4]);
    return out;
}

// Pixels whose channels differ by more than the tolerance: anti-aliasing may
// move by a step between builds, a misplaced glyph moves whole strokes.
int differing_pixels(const Png& a, const Png& b, int tolerance) {
    int n = 0;
    for (std::size_t i = 0; i < a.rgba.size(); i += 4)
        for (std::size_t k = 0; k < 3; ++k)
            if (std::abs(a.rgba[i + k] - b.rgba[i + k]) > tolerance) {
                ++n;
                break;
            }
    return n;
}

// The tile drawing a fixed screen (ruler, attributes, CJK, a composed mark,
// an emoji, boxes, a powerline prompt) at two font sizes, against pictures
// kept in the repository. TALLOWIN_UPDATE_PICTURES=1 writes them anew.
class TerminalPictureTest : public WindowTest, public ::testing::WithParamInterface<int> {};

TEST_P(TerminalPictureTest, TheTileMatchesItsReferencePicture) {
    const int size = GetParam();
    const fs::path data = TALLOWIN_GUI_DATA;
    const fs::path reference = data / ("terminal_picture_" + std::to_string(size) + ".png");
    const fs::path config = home / "config" / "tallowin";
    fs::create_directories(config);
    std::ofstream(config / "config.toml") << "[app]\nfont_size = " << size << ".0\nonboarded = true\ncommand_bar = false\nagents_panel = false\n";
    const fs::path shot = home / "shot.png";
    app = Child({binary},
                own_env({"TALLOWIN_SNAPSHOT=" + shot.string(), "SHELL=" + (data / "terminal_picture.sh").string()}),
                home / "log");
    ASSERT_TRUE(wait_for([&] { return fs::exists(home / "printed"); }, 30s)) << read_text(home / "log");
    // Faces and fallback characters a frame asks for first are baked for the
    // frame after it, and an idle window may draw the output first in the
    // picture's own frame: the second picture is the one compared.
    for (int picture = 1; picture <= 2; ++picture) {
        std::this_thread::sleep_for(1s);
        std::ofstream(shot.string() + ".request").close();
        ASSERT_TRUE(wait_for([&] { return read_text(home / "log").find("snapshot :: saved") != std::string::npos &&
                                          !fs::exists(shot.string() + ".request"); }, 30s))
            << read_text(home / "log");
        if (picture == 1) {
            // Wait for the first to be written, then start the log's search afresh.
            ASSERT_TRUE(wait_for([&] { return fs::exists(shot); }, 30s));
            std::ofstream(home / "log", std::ios::trunc).close();
        }
    }
    auto png = read_png(shot);
    ASSERT_TRUE(png.has_value());
    // The grid's first rows, inside the tile's frame and below its header.
    const int top = static_cast<int>(kTopStrip) + 24;
    const Png got = crop(*png, 22, top, 540, size * 11);
    const fs::path kept = output_dir() / reference.filename();
    write_png(kept, got);
    if (const char* update = std::getenv("TALLOWIN_UPDATE_PICTURES"); update && std::string(update) == "1") {
        ASSERT_TRUE(write_png(reference, got));
        return;
    }
    // The SGR 58 underline is drawn in its own colour, not the text's.
    int magenta = 0;
    for (std::size_t i = 0; i < got.rgba.size(); i += 4)
        if (got.rgba[i] > 200 && got.rgba[i + 1] < 60 && got.rgba[i + 2] > 200) ++magenta;
    EXPECT_GE(magenta, size) << "no underline in its own colour in " << kept;
    // The emoji is drawn in its own colours (a yellow thumb), not in the text's.
    int yellow = 0;
    for (std::size_t i = 0; i < got.rgba.size(); i += 4)
        if (got.rgba[i] > 200 && got.rgba[i + 1] > 140 && got.rgba[i + 2] < 100) ++yellow;
    EXPECT_GE(yellow, size * 3) << "no emoji in colour in " << kept << " (scripts/setup installs fonts-noto-color-emoji)";
    auto want = read_png(reference);
    ASSERT_TRUE(want.has_value()) << reference << " is missing";
    ASSERT_EQ(want->width, got.width);
    ASSERT_EQ(want->height, got.height);
    EXPECT_LE(differing_pixels(got, *want, 40), got.width * got.height / 500)
        << "the tile differs from " << reference << "; this run's picture is " << kept;
}

INSTANTIATE_TEST_SUITE_P(FontSizes, TerminalPictureTest, ::testing::Values(16, 20));

} // namespace

namespace {

// At each font size the grid the shell is told of is the grid drawn: a line of
// as many digits as `stty size` gives columns fills one row, every digit in
// its own cell and the last in the last cell, and a drag over columns 10–19
// copies exactly the ten characters there.
class GridAtSizeTest : public LiveShellTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        fs::create_directories(config_dir());
        std::ofstream(config_dir() / "config.toml") << "[app]\nfont_size = " << GetParam()
                                                    << ".0\nonboarded = true\nactivity_panel = false\nmetrics_panel = false\nagents_panel = false\n";
        // LiveShellTest starts the program once the configuration is in place.
        LiveShellTest::start_shell();
    }
};

// A busy loop on each core this process may run on, for as long as it lives.
class BusyCores {
public:
    BusyCores() {
        cpu_set_t cores;
        CPU_ZERO(&cores);
        const int n = ::sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 2;
        for (int i = 0; i < n; ++i)
            spinners_.emplace_back([this] {
                while (!stop_.load(std::memory_order_relaxed)) {}
            });
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;
    ~BusyCores() { stop_ = true; }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::jthread> spinners_;
};

// Columns of the row band [y0, y1) with bright ink, as runs [start, end).
std::vector<std::pair<int, int>> ink_runs(const Png& png, int x0, int x1, int y0, int y1) {
    std::vector<std::pair<int, int>> runs;
    bool in = false;
    for (int x = x0; x < x1; ++x) {
        bool ink = false;
        for (int y = y0; y < y1 && !ink; ++y) {
            const std::uint8_t* p = &png.rgba[(static_cast<std::size_t>(y) * png.width + x) * 4];
            ink = p[0] + p[1] + p[2] > 300;
        }
        if (ink && !in) runs.emplace_back(x, x + 1);
        if (ink) runs.back().second = x + 1;
        in = ink;
    }
    return runs;
}

TEST_P(GridAtSizeTest, AFullLineFillsTheRowAndADragCopiesTheColumnsUnderIt) {
    ASSERT_EQ(run("command -v xclip"), 0) << "xclip is not installed (scripts/setup installs it)";
    const fs::path script = home / "fill.sh", size = home / "size", printed = home / "printed";
    std::ofstream(script) << "stty size > " << size.string() << "\n"
                          << "cols=$(cut -d' ' -f2 < " << size.string() << ")\n"
                          << "printf '\\033[2J\\033[H\\033[?25l'\n"
                          << "printf \"%0${cols}d\" 0\n"
                          << "printf '\\r\\nabcdefghij0123456789klmnopqrst\\r\\n'\n"
                          << ": > " << printed.string() << "\n"
                          << "exec sleep 600\n";
    type("sh " + script.string());
    key("Return");
    ASSERT_TRUE(wait_for([&] { return fs::exists(printed); })) << read_text(home / "log").substr(0, 6000);
    int rows = 0, cols = 0;
    std::istringstream(read_text(size)) >> rows >> cols;
    ASSERT_GT(cols, 40);

    std::this_thread::sleep_for(500ms);
    std::ofstream(shot.string() + ".request").close();
    ASSERT_TRUE(wait_for([&] { return read_text(home / "log").find("snapshot :: saved") != std::string::npos &&
                                      !fs::exists(shot.string() + ".request"); }))
        << read_text(home / "log");
    ASSERT_TRUE(wait_for([&] { return read_png(shot).has_value(); }));
    const Png png = *read_png(shot);

    // The grid starts inside the deck's margins, the body's inset and the
    // terminal's own 4 points; the body less 8 is the room for cells.
    const int x0 = 14 + 10 + 4, y0 = static_cast<int>(kTopStrip) + 12 + 14 + 4;
    const float room = 1100.0f - 28 - 20 - 8;
    const int band = GetParam();  // the first row's glyphs lie within a font size of its top
    const auto digits = ink_runs(png, x0 - 2, static_cast<int>(x0 + room + 2), y0 + 1, y0 + band - 1);
    ASSERT_EQ(digits.size(), static_cast<std::size_t>(cols)) << "a digit per column at size " << GetParam();
    // Cells sit at column × cell width: the last digit starts where the first
    // does plus cols − 1 cells, and the cell is the one the column count allows.
    const float cw = static_cast<float>(digits.back().first - digits.front().first) / static_cast<float>(cols - 1);
    EXPECT_LE(cw * static_cast<float>(cols), room + 1) << "cells wider than the tile";
    EXPECT_GT(cw * static_cast<float>(cols + 1), room - 1) << "a column more would fit";
    for (int c = 0; c < cols; ++c) {
        const float left = static_cast<float>(x0) + static_cast<float>(c) * cw;
        EXPECT_GE(digits[static_cast<std::size_t>(c)].first, std::floor(left)) << "column " << c;
        EXPECT_LE(digits[static_cast<std::size_t>(c)].second, std::ceil(left + cw)) << "column " << c;
    }

    // Drag over columns 10–19 of the second row, from the first one's left
    // half to the last one's right half, then copy.
    const float ch = static_cast<float>(band) * 1.1f;  // the row's middle is well inside either way
    const auto at = [&](float col) {
        return std::to_string(static_cast<int>(static_cast<float>(x0) + col * cw)) + " " +
               std::to_string(static_cast<int>(static_cast<float>(y0) + 1.5f * ch));
    };
    // With every core busy frames are slow, and the last move and the
    // release, sent together, reach the window in one frame as well.
    const BusyCores load;
    const std::string w = " --window " + window + " ";
    const fs::path none = home / "none";
    std::ofstream(none) << "none";
    for (int attempt = 0; attempt < 20; ++attempt) {
        ASSERT_EQ(run("xclip -selection clipboard " + none.string()), 0);
        ASSERT_EQ(run("xdotool mousemove" + w + at(10.2f) + " sleep 0.2 mousedown 1 sleep 0.2 mousemove" + w +
                      at(14) + " sleep 0.1 mousemove" + w + at(19.7f) + " mouseup 1"),
                  0);
        key("ctrl+c");
        ASSERT_TRUE(wait_for([&] { return run_out("timeout 5 xclip -o -selection clipboard") == "0123456789"; }))
            << "drag " << attempt << " copied " << run_out("timeout 5 xclip -o -selection clipboard");
    }
}

INSTANTIATE_TEST_SUITE_P(FontSizes, GridAtSizeTest, ::testing::Values(12, 20));

} // namespace

namespace {

// Average brightness of a rectangle of the picture.
double mean_brightness(const Png& png, int x0, int y0, int x1, int y1) {
    double sum = 0;
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const std::uint8_t* p = &png.rgba[(static_cast<std::size_t>(y) * png.width + x) * 4];
            sum += p[0] + p[1] + p[2];
            ++n;
        }
    return n ? sum / n : 0;
}

// The face gallery opened from the palette: the deck dimmed behind it and the
// six faces drawn in colour inside it. The picture stays in the working
// folder as face_gallery.png for a person to look at.
TEST_F(LiveShellTest, TheFaceGalleryShowsSixFacesOverADimmedDeck) {
    std::this_thread::sleep_for(500ms);
    const auto earlier = picture("face_gallery_before.png");
    ASSERT_TRUE(earlier);
    key("ctrl+shift+k");
    std::this_thread::sleep_for(300ms);
    type("choose the daemon");
    std::this_thread::sleep_for(300ms);
    key("Return");
    // The window is 444 × 560 in the middle of 1100 × 720: left of it the deck is dimmed.
    const auto deck = [](const Png& p) { return mean_brightness(p, 10, 200, 300, 500); };
    const auto coloured = [](const Png& p) {
        int n = 0;
        for (int y = 80; y < 640; ++y)
            for (int x = 328; x < 772; ++x) {
                const std::uint8_t* c = &p.rgba[(static_cast<std::size_t>(y) * p.width + x) * 4];
                const int hi = std::max({c[0], c[1], c[2]}), lo = std::min({c[0], c[1], c[2]});
                if (hi - lo > 80) ++n;
            }
        return n;
    };
    // A loaded machine opens the gallery some frames later: pictures are
    // taken until it shows, and the last one is judged.
    std::optional<Png> shown;
    wait_for([&] {
        shown = picture("face_gallery.png");
        return shown && deck(*shown) < deck(*earlier) * 0.75 + 1 && coloured(*shown) > 3000;
    });
    ASSERT_TRUE(shown) << read_text(home / "log");
    EXPECT_LT(deck(*shown), deck(*earlier) * 0.75 + 1);
    EXPECT_GT(coloured(*shown), 3000) << "the faces are not drawn";
    EXPECT_EQ(warnings_and_errors(read_text(home / "log")), std::vector<std::string>{}) << read_text(home / "log");
}

} // namespace

namespace {

// The Daemon is off: its face floats by the settings, but there is no face
// without a Daemon; the deck under its corner is the shell's. The picture
// stays in the build tree as no_daemon_no_face.png.
TEST_F(LiveShellTest, WithTheDaemonOffNoFaceIsDrawn) {
    std::this_thread::sleep_for(500ms);
    const auto first = picture("no_daemon_no_face.png");
    ASSERT_TRUE(first);
    const int deck_bottom = 720 - static_cast<int>(kCommandBar);
    const int deck_top = static_cast<int>(kTopStrip) + 30;
    EXPECT_LT(light_grey_in(*first, 550, deck_top, 1100, deck_bottom).count, 20) << "a face in the deck's right half";
}

} // namespace

namespace {

// A Daemon on a fake model at the far end of a loopback socket: its gate
// always lets the user's line through, its first answer proposes writing a
// file (a button with the tool, one without) and every later one says "Done.".
class FaceTalkTest : public LiveShellTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        if (IsSkipped()) return;
        // Only now is `home` this test's own folder.
        written = home / "written.txt";
        model.set_handler([this](const testing_support::RecordedRequest& r) { return answer(r); });
        std::ofstream(config_dir() / "config.toml")
            << "[app]\nonboarded = true\nactivity_panel = false\nmetrics_panel = false\nagents_panel = false\n\n[daemon]\nenabled = "
               "true\nreflect_cadence_min = 0\n\n[ai]\nprovider = \"ollama\"\nmodel = \"face-test\"\nollama_endpoint = \""
            << model.base_url() << "\"\n\n[ai.roles.gate]\nprovider = \"none\"\n";
        start_shell();
    }

    static std::string quoted(std::string_view text) {
        std::string out = "\"";
        for (const char c : text) {
            if (c == '"' || c == '\\') out += '\\';
            if (c == '\n') {
                out += "\\n";
                continue;
            }
            out += c;
        }
        return out + "\"";
    }

    testing_support::Response answer(const testing_support::RecordedRequest& r) {
        std::string content;
        if (r.body.find("strict yes/no gate") != std::string::npos) {
            content = R"({"force": true, "reason": "asked"})";
        } else if (brain_calls++ == 0) {
            // A slow model: the test says when its first answer may go.
            for (int waited = 0; holding && waited < 300; ++waited) std::this_thread::sleep_for(100ms);
            if (first_answer) return reply(*first_answer, r);
            content = R"({"speak": true, "body": "I can note that down.", "actions": [)"
                      R"({"label": "Write it", "kind": "affirm", "tool": {"kind": "write_file", "path": )" +
                      quoted(written.string()) + R"(, "contents": "from the face"}},)"
                      R"({"label": "Leave it", "kind": "dismiss"}]})";
        } else {
            content = R"({"speak": true, "body": "Done."})";
        }
        return reply(content, r);
    }

    testing_support::Response reply(const std::string& content, const testing_support::RecordedRequest& r) const {
        if (r.body.find("\"stream\":true") != std::string::npos)
            return testing_support::Response::ndjson(
                {R"({"model":"face-test","message":{"role":"assistant","content":)" + quoted(content) + "}}",
                 R"({"model":"face-test","done":true,"prompt_eval_count":1,"eval_count":1})"});
        return testing_support::Response::json(
            200, R"({"model":"face-test","message":{"role":"assistant","content":)" + quoted(content) +
                     R"(},"done":true,"prompt_eval_count":1,"eval_count":1})");
    }

    // Once the Daemon is up: a picture in which its face stands in the deck's
    // right half, and the face's pixels; none when it never shows.
    std::optional<std::pair<Png, Found>> face_in_picture(const std::string& keep) {
        if (!wait_for([&] { return read_text(home / "log").find("daemon observer ::") != std::string::npos; }))
            return std::nullopt;
        const int deck_bottom = 720 - static_cast<int>(kCommandBar);
        const int deck_top = static_cast<int>(kTopStrip) + 30;  // below the tile's title row
        std::optional<std::pair<Png, Found>> seen;
        wait_for([&] {
            auto shot = picture(keep);
            if (!shot) return false;
            const Found face = light_grey_in(*shot, 550, deck_top, 1100, deck_bottom);
            if (face.count <= 400) return false;
            seen.emplace(std::move(*shot), face);
            return true;
        });
        return seen;
    }

    void pointer(int x, int y) {
        run("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y));
        std::this_thread::sleep_for(250ms);
    }

    testing_support::HttpServer model;
    std::atomic<int> brain_calls{0};
    std::atomic<bool> holding{false};
    // The first answer in place of the one proposing the file, set before `holding`.
    std::optional<std::string> first_answer;
    fs::path written;
};

// Pixels that differ between two pictures within a region.
int changed(const Png& a, const Png& b, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(a.height, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(a.width, x1); ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * a.width + x) * 4;
            if (std::abs(a.rgba[i] - b.rgba[i]) + std::abs(a.rgba[i + 1] - b.rgba[i + 1]) +
                    std::abs(a.rgba[i + 2] - b.rgba[i + 2]) >
                30)
                ++n;
        }
    return n;
}

// Pixels near a colour within a region (thin text blends into its ground:
// `within` says how near), and the box around them.
Found near_colour(const Png& png, int r, int g, int b, int x0, int y0, int x1, int y1, int within = 60) {
    Found c;
    for (int y = std::max(0, y0); y < std::min(png.height, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(png.width, x1); ++x) {
            const std::uint8_t* p = &png.rgba[(static_cast<std::size_t>(y) * png.width + x) * 4];
            if (std::abs(p[0] - r) + std::abs(p[1] - g) + std::abs(p[2] - b) > within) continue;
            ++c.count;
            c.x0 = std::min(c.x0, x), c.y0 = std::min(c.y0, y), c.x1 = std::max(c.x1, x), c.y1 = std::max(c.y1, y);
        }
    return c;
}

// The running Daemon's face stands at the deck's lower right, the pointer
// drags it, and its place is in presence.json once the program has ended.
// The pictures stay in the build tree as floating_face.png and
// floating_face_dragged.png for a person to look at.
TEST_F(FaceTalkTest, TheFloatingFaceStandsAtTheLowerRightAndIsDraggedAndRemembered) {
    const auto shown = face_in_picture("floating_face.png");
    ASSERT_TRUE(shown) << "no face in the deck's right half\n" << read_text(home / "log");
    const auto& [first, right] = *shown;
    const int deck_bottom = 720 - static_cast<int>(kCommandBar);
    const int deck_top = static_cast<int>(kTopStrip) + 30;  // below the tile's title row
    EXPECT_LT(light_grey_in(first, 200, deck_top, 550, deck_bottom).count, 20);
    EXPECT_GT(right.x1, 1100 - 14 - 40) << "near the deck's right edge";
    EXPECT_LE(right.x1 - right.x0, 144);
    EXPECT_LE(right.y1 - right.y0, 144);

    const int cx = right.cx(), cy = right.cy();
    const std::string to_window = " --window " + window + " ";
    ASSERT_EQ(run("xdotool mousemove" + to_window + std::to_string(cx) + " " + std::to_string(cy)), 0);
    std::this_thread::sleep_for(200ms);
    run("xdotool mousedown 1");
    for (int step = 1; step <= 10; ++step) {
        run("xdotool mousemove" + to_window + std::to_string(cx - 60 * step) + " " + std::to_string(cy - 20 * step));
        std::this_thread::sleep_for(50ms);
    }
    run("xdotool mouseup 1");
    run("xdotool mousemove" + to_window + "20 20");
    std::this_thread::sleep_for(500ms);
    const auto dragged = picture("floating_face_dragged.png");
    ASSERT_TRUE(dragged);
    const Found moved = light_grey_in(*dragged, 200, deck_top, 1100, deck_bottom);
    EXPECT_NEAR(moved.cx(), cx - 600, 12);
    EXPECT_NEAR(moved.cy(), cy - 200, 12);

    ASSERT_EQ(::kill(app.pid, SIGTERM), 0);
    int status = -1;
    ASSERT_TRUE(wait_for([&] { return ::waitpid(app.pid, &status, WNOHANG) == app.pid; }));
    app.pid = -1;
    const std::string text = read_text(home / "data" / "tallowin" / "daemon" / "presence.json");
    EXPECT_TRUE(text.starts_with("{\n  \"pos\": [\n    0.")) << text;
    EXPECT_TRUE(text.ends_with("\"hushed\": []\n}")) << text;
}

// With the Daemon's tile open beside the shell, its portrait is the face: the
// floating one goes, even while the shell is the tile in front. The picture
// stays in the build tree as face_beside_its_tile.png.
// The green pixels of a picture (the shells' prompt bars), and their box.
Found green_in(const Png& png) {
    Found c;
    for (int y = 0; y < png.height; ++y)
        for (int x = 0; x < png.width; ++x) {
            const std::uint8_t* p = &png.rgba[(static_cast<std::size_t>(y) * png.width + x) * 4];
            if (p[1] < 100 || p[1] < p[0] + 50 || p[1] < p[2] + 20) continue;
            ++c.count;
            c.x0 = std::min(c.x0, x), c.y0 = std::min(c.y0, y), c.x1 = std::max(c.x1, x), c.y1 = std::max(c.y1, y);
        }
    return c;
}

// Four shells in a row, the right-most focused, its prompt a green bar
// across the tile: on the first row, in the middle, on the last, and the
// last again after a restart, the bar and what is typed after it are drawn
// whole, as on the first row, below which the face cannot stand; the face
// is still in the tile.
TEST_F(FaceTalkTest, TheFaceKeepsClearOfTheFocusedShellsTypedLine) {
    ASSERT_TRUE(face_in_picture("face_clear_start.png")) << read_text(home / "log");
    const fs::path prompt = home / "prompt.sh", size = home / "size";
    std::ofstream(prompt) << "c=$(stty size | cut -d' ' -f2)\n"
                             "echo \"$(stty size | cut -d' ' -f1) $1\" > \"$2\"\n"
                             "bar=$(i=0; while [ \"$i\" -lt $((c - 4)) ]; do printf ' '; i=$((i+1)); done)\n"
                             "PS1=\"$(printf '\\033[42m')$bar$(printf '\\033[0m') \"\n"
                             "printf '\\033[H\\033[2J'\n"
                             "i=1; while [ \"$i\" -lt \"$1\" ]; do echo; i=$((i+1)); done\n";
    for (std::size_t shells = 3; shells <= 5; ++shells) {
        key("ctrl+shift+t");
        ASSERT_TRUE(wait_for([&] { return children().size() == shells; })) << children().size();
    }
    std::this_thread::sleep_for(500ms);
    int rows = 0;
    std::optional<int> whole;
    const auto typed_on_row = [&](int row, const std::string& keep) {
        fs::remove(size);
        key("ctrl+u");  // what was typed on the last row
        // The shell's own `.` takes no arguments: they are set before.
        type("set -- " + std::to_string(row) + " " + size.string() + "; . " + prompt.string());
        key("Return");
        ASSERT_TRUE(wait_for([&] { return !read_text(size).empty(); }));
        int prompt_row = 0;
        std::istringstream(read_text(size)) >> rows >> prompt_row;
        EXPECT_EQ(prompt_row, row) << "the prompt's row";
        type("ab");
        run("xdotool mousemove --window " + window + " 1 1");
        const auto png = settled_picture(keep);
        ASSERT_TRUE(png);
        const Found bar = green_in(*png);
        if (!whole) whole = bar.count;
        EXPECT_GT(bar.count, 1000) << keep;
        EXPECT_NEAR(bar.count, *whole, *whole / 50) << keep << ": the face covers the typed line";
        // The face stands at the tile's lower right, above or below the bar:
        // there, inside the tile's frame, the shell draws nothing else (its frame
        // and underline come to some 280 pixels).
        const int deck_bottom = 720 - static_cast<int>(kCommandBar);
        const auto drawn = [&](int y0, int y1) {
            int n = 0;
            for (int y = std::max(0, y0); y < std::min(png->height, y1); ++y)
                for (int x = 940; x < 1078; ++x) {
                    const std::uint8_t* p = &png->rgba[(static_cast<std::size_t>(y) * png->width + x) * 4];
                    if (std::max({p[0], p[1], p[2]}) > 60) ++n;
                }
            return n;
        };
        EXPECT_GT(drawn(static_cast<int>(kTopStrip) + 30, bar.y0 - 2) + drawn(bar.y1 + 2, deck_bottom), 600)
            << keep << ": no face";
    };
    typed_on_row(1, "face_clear_row_first.png");
    ASSERT_FALSE(HasFailure());
    ASSERT_GT(rows, 4);
    typed_on_row(rows / 2, "face_clear_row_middle.png");
    typed_on_row(rows, "face_clear_row_last.png");

    app.stop();
    start_shell({}, 5);
    ASSERT_TRUE(face_in_picture("face_clear_restarted.png")) << read_text(home / "log");
    key("alt+4");
    std::this_thread::sleep_for(300ms);
    typed_on_row(rows, "face_clear_row_last_restarted.png");
}

TEST_F(FaceTalkTest, WithTheDaemonsTileOnScreenOnlyItsPortraitIsDrawn) {
    const auto shown = face_in_picture("face_before_its_tile.png");
    ASSERT_TRUE(shown) << "no face in the deck's right half\n" << read_text(home / "log");
    const Found face = shown->second;
    key("ctrl+shift+e");
    // The tile's portrait, at the top of the deck's right half.
    const int deck_top = static_cast<int>(kTopStrip) + 30;
    ASSERT_TRUE(wait_for([&] {
        const auto shot = picture("face_and_its_tile.png");
        return shot && light_grey_in(*shot, 550, deck_top, 1100, 360).count > 400;
    })) << "the Daemon's tile never showed\n" << read_text(home / "log");
    // The shell back in front, the Daemon's tile still beside it.
    pointer(200, 300);
    run("xdotool click 1");
    int left = -1;
    EXPECT_TRUE(wait_for([&] {
        const auto shot = picture("face_beside_its_tile.png");
        if (!shot) return false;
        // Below the portrait, where a floating face would stand clear of the tile's composer.
        left = light_grey_in(*shot, 930, 482, 1100, 720).count;
        return left < face.count / 8;
    })) << left << " light grey pixels below the portrait (the floating face had " << face.count << ")\n"
        << read_text(home / "log");
}

// A second window runs no Daemon of its own: closed, it leaves the first
// window's presence.json as the first window last wrote it.
TEST_F(FaceTalkTest, ASecondWindowLeavesTheFirstWindowsFaceFileAlone) {
    ASSERT_TRUE(wait_for([&] { return read_text(home / "log").find("daemon observer ::") != std::string::npos; }))
        << read_text(home / "log");
    const fs::path file = home / "data" / "tallowin" / "daemon" / "presence.json";
    std::ofstream(file) << "{\n  \"pos\": [\n    0.25,\n    0.5\n  ],\n  \"hushed\": []\n}";
    const fs::path log = home / "second-log";
    Child second({binary},
                 own_env({"TALLOWIN_SNAPSHOT=" + (home / "second.png").string(), "SHELL=/bin/sh",
                          "TALLOWIN_LOG=info"}),
                 log);
    ASSERT_TRUE(wait_for([&] {
        const std::string text = read_text(log);
        return text.find("snapshot :: touch") != std::string::npos &&
               text.find("daemon :: not started here") != std::string::npos;
    })) << read_text(log);
    // The first window moves its face meanwhile.
    const std::string kept = "{\n  \"pos\": [\n    0.75,\n    0.5\n  ],\n  \"hushed\": []\n}";
    std::ofstream(file) << kept;
    ASSERT_EQ(::kill(second.pid, SIGTERM), 0);
    int status = -1;
    ASSERT_TRUE(wait_for([&] { return ::waitpid(second.pid, &status, WNOHANG) == second.pid; })) << read_text(log);
    second.pid = -1;
    ASSERT_NE(read_text(log).find("on_exit: persisting"), std::string::npos) << "it ended as a window does\n"
                                                                             << read_text(log);
    EXPECT_EQ(read_text(file), kept) << read_text(log);
}

// A line to the Daemon from the shell: its reply, followed as every reply is
// by the line of what it used, shows as a bubble above the face. The
// pictures stay in the build tree as face_bubble*.png.
TEST_F(FaceTalkTest, TheReplyToALineBecomesABubbleAboveTheFace) {
    const auto before = face_in_picture("face_bubble_before.png");
    ASSERT_TRUE(before) << "no face in the deck's right half\n" << read_text(home / "log");
    const auto& [first, face] = *before;
    const int fx1 = face.cx() + 72, fy0 = face.cy() - 72;
    const fs::path chat = home / "data" / "tallowin" / "daemon" / "chat.jsonl";
    type("# @daemon can you note something?");
    key("Return");
    ASSERT_TRUE(wait_for([&] {
        const std::string text = read_text(chat);
        return text.find("I can note that down.") != std::string::npos && text.find("in:1 out:1") != std::string::npos;
    })) << read_text(chat) << read_text(home / "log");
    EXPECT_TRUE(wait_for([&] {
        const auto shown = picture("face_bubble.png");
        return shown && changed(first, *shown, fx1 - 300, fy0 - 90, fx1, fy0 - 4) > 800;
    })) << "no bubble above the face\n" << read_text(home / "log");
}

// The running Daemon and its face: hovering shows the card, a right click the
// menu, whose "Talk" opens the talk box; a line typed there reaches the model
// (and not the shell), the Daemon's answer shows its two buttons, and the one
// with the tool writes the file. The pictures stay in the build tree as
// face_card.png, face_menu.png and face_talk_box.png.
TEST_F(FaceTalkTest, TheFaceShowsItsCardAndMenuAndItsTalkBoxTalksToTheDaemonWhoseButtonActs) {
    // The Daemon comes up on a worker while the window opens.
    ASSERT_TRUE(wait_for([&] { return read_text(home / "log").find("daemon observer ::") != std::string::npos; }))
        << read_text(home / "log");
    std::this_thread::sleep_for(500ms);
    const auto first = picture("face_talk_start.png");
    ASSERT_TRUE(first);
    const int deck_bottom = 720 - static_cast<int>(kCommandBar);
    const int deck_top = static_cast<int>(kTopStrip) + 30;
    const Found face = light_grey_in(*first, 550, deck_top, 1100, deck_bottom);
    ASSERT_GT(face.count, 400) << "no face in the deck's right half";
    const int cx = face.cx(), cy = face.cy();
    // The face's square, as drawn: 144 points around its centre.
    const int fx0 = cx - 72, fy0 = cy - 72, fy1 = cy + 72;

    pointer(cx, cy);
    EXPECT_TRUE(wait_for([&] {
        const auto card = picture("face_card.png");
        return card && changed(*first, *card, fx0 - 276, fy0 - 40, fx0 - 10, fy0 + 60) > 1500;
    })) << "no card left of the face";

    run("xdotool click 3");
    std::optional<Png> menu;
    ASSERT_TRUE(wait_for([&] {
        menu = picture("face_menu.png");
        return menu && changed(*first, *menu, cx, cy, cx + 200, cy + 130) > 2000;
    })) << "no menu at the pointer";
    EXPECT_LT(changed(*first, *menu, fx0 - 276, fy0 - 40, fx0 - 10, fy0 + 20), 100) << "the card hides for the menu";

    // "Talk", the menu's first entry; the line is typed once its box is there.
    const int bx0 = fx0 - 12 - 380, bx1 = fx0 - 12;
    pointer(cx + 30, cy + 16);
    run("xdotool click 1");
    pointer(20, 20);
    ASSERT_TRUE(wait_for([&] {
        const auto open = picture("face_talk_open.png");
        return open && changed(*first, *open, bx0, fy1 - 120, bx1, fy1) > 1500;
    })) << "no talk box left of the face";
    type("please write it");
    key("Return");
    ASSERT_TRUE(wait_for([&] {
        const auto asked = model.requests();
        return std::ranges::any_of(asked, [](const auto& r) {
            return r.body.find("please write it") != std::string::npos &&
                   r.body.find("strict yes/no gate") == std::string::npos;
        });
    })) << read_text(home / "log");

    // The box stands left of the face, bottoms level; the answer's consent
    // note is amber and its buttons neon under it.
    // The box grows to the answer over a few frames, showing it clipped
    // meanwhile: the buttons are where they stay once two pictures agree.
    std::optional<Png> box;
    Found note, buttons;
    std::array<int, 4> placed{}, placed_before{};
    ASSERT_TRUE(wait_for([&] {
        box = picture("face_talk_box.png");
        if (!box) return false;
        note = near_colour(*box, 0xfb, 0xbf, 0x24, bx0, deck_top, bx1, fy1);
        // Inside the box's neon frame.
        buttons = near_colour(*box, 0x4d, 0xdc, 0xdc, bx0 + 14, note.y1 + 2, bx1 - 14, note.y1 + 40, 200);
        placed_before = std::exchange(placed, {note.y0, note.y1, buttons.x0, buttons.y1});
        return note.count > 200 && buttons.count > 30 && placed == placed_before;
    })) << "no note with buttons under it that stays put\n" << read_text(home / "log");
    EXPECT_GT(changed(*first, *box, bx0, fy1 - 120, bx1, fy1), 5000) << "no box left of the face";

    // On the first button's label: a long one puts the second on a row of its own.
    pointer(buttons.x0 + 8, buttons.y0 + 5);
    run("xdotool click 1");
    EXPECT_TRUE(wait_for([&] { return read_text(written) == "from the face"; })) << read_text(home / "log");
    EXPECT_TRUE(wait_for([&] {
        const auto after = picture("face_talk_decided.png");
        return after && near_colour(*after, 0xfb, 0xbf, 0x24, bx0, deck_top, bx1, fy1).count < 20;
    })) << "the decided line keeps its note\n" << read_text(home / "log");

    // The field let go of nothing: typing after Escape goes to the shell, whole.
    pointer(bx0 + 40, fy1 - 20);
    run("xdotool click 1");
    key("Escape");
    pointer(200, 300);
    run("xdotool click 1");
    const fs::path typed = home / "typed";
    type("echo typed > " + typed.string());
    key("Return");
    EXPECT_TRUE(wait_for([&] { return read_text(typed) == "typed\n"; })) << read_text(home / "log");
    // A Daemon without the agent service keeps its memories for this run only, and says so.
    for (const auto& line : warnings_and_errors(read_text(home / "log")))
        if (line.find("no [torvane].pat") == std::string::npos) ADD_FAILURE() << line;
}

// A Return pressed and let go while the window is busy still sends the talk
// box's line: the program is stopped while the key goes down and up, so both
// reach it between the same two frames.
TEST_F(FaceTalkTest, AReturnTappedBetweenTwoFramesStillSendsTheTalkBoxLine) {
    ASSERT_TRUE(wait_for([&] { return read_text(home / "log").find("daemon observer ::") != std::string::npos; }))
        << read_text(home / "log");
    const int deck_top = static_cast<int>(kTopStrip) + 30, deck_bottom = 720 - static_cast<int>(kCommandBar);
    std::optional<Png> first;
    Found face;
    ASSERT_TRUE(wait_for([&] {
        first = picture("face_tap_start.png");
        face = first ? light_grey_in(*first, 550, deck_top, 1100, deck_bottom) : Found{};
        return face.count > 400;
    })) << "no face in the deck's right half";
    const int fx0 = face.cx() - 72, fy1 = face.cy() + 72;
    click_window_at(window, face.cx(), face.cy());
    pointer(20, 20);
    ASSERT_TRUE(wait_for([&] {
        const auto open = picture("face_tap_open.png");
        return open && changed(*first, *open, fx0 - 392, fy1 - 120, fx0 - 12, fy1) > 1500;
    })) << "no talk box left of the face";
    type("a tapped line");

    focus();
    ASSERT_EQ(::kill(app.pid, SIGSTOP), 0);
    run("xdotool key Return");
    ASSERT_EQ(::kill(app.pid, SIGCONT), 0);
    EXPECT_TRUE(wait_for([&] {
        return std::ranges::any_of(model.requests(), [](const auto& r) {
            return r.body.find("a tapped line") != std::string::npos;
        });
    })) << (picture("face_tap_lost.png"), read_text(home / "log"));
}

// A line sent from the talk box whose answer comes only after the box was
// closed: the answer, the Daemon's or the system's word that the reply did
// not read, shows as a bubble above the face. The pictures stay in the build
// tree as face_late_answer*.png.
struct LateAnswer {
    const char* name;
    const char* model_says;  // none: the answer proposing the file
    const char* chat_says;
};

void PrintTo(const LateAnswer& answer, std::ostream* out) { *out << answer.name; }

class FaceTalkLateAnswerTest : public FaceTalkTest, public ::testing::WithParamInterface<LateAnswer> {};

TEST_P(FaceTalkLateAnswerTest, AnAnswerThatComesAfterTheTalkBoxClosedBecomesABubble) {
    if (GetParam().model_says) first_answer = GetParam().model_says;
    holding = true;
    const std::string shots = std::string("face_late_answer_") + GetParam().name;
    // Off the face, wherever the last test left it: the card would stand in every picture.
    pointer(20, 20);
    const auto before = face_in_picture(shots + "_start.png");
    ASSERT_TRUE(before) << "no face in the deck's right half\n" << read_text(home / "log");
    const auto& [first, face] = *before;
    const int fx0 = face.cx() - 72, fx1 = face.cx() + 72, fy0 = face.cy() - 72, fy1 = face.cy() + 72;
    const int bx0 = fx0 - 392, bx1 = fx0 - 12;
    // By its chord: a pointer on the face would bring its card up where the box shows.
    key("alt+shift+e");
    ASSERT_TRUE(wait_for([&] {
        const auto open = picture(shots + "_open.png");
        return open && changed(first, *open, bx0, fy1 - 120, bx1, fy1) > 1500;
    })) << "no talk box left of the face";
    type("are you still there");
    key("Return");
    ASSERT_TRUE(wait_for([&] {
        return std::ranges::any_of(model.requests(), [](const auto& r) {
            return r.body.find("are you still there") != std::string::npos &&
                   r.body.find("strict yes/no gate") == std::string::npos;
        });
    })) << read_text(home / "log");
    key("Escape");
    ASSERT_TRUE(wait_for([&] {
        const auto closed = picture(shots + "_closed.png");
        return closed && changed(first, *closed, bx0, fy0 - 120, bx1, fy1) < 200;
    })) << "the talk box stays open";
    holding = false;
    const fs::path chat = home / "data" / "tallowin" / "daemon" / "chat.jsonl";
    ASSERT_TRUE(wait_for([&] { return read_text(chat).find(GetParam().chat_says) != std::string::npos; }))
        << read_text(chat) << read_text(home / "log");
    EXPECT_TRUE(wait_for([&] {
        const auto shown = picture(shots + ".png");
        return shown && changed(first, *shown, fx1 - 300, fy0 - 90, fx1, fy0 - 4) > 800;
    })) << "no bubble above the face\n" << read_text(chat) << read_text(home / "log");
}

INSTANTIATE_TEST_SUITE_P(Answers, FaceTalkLateAnswerTest,
                         ::testing::Values(LateAnswer{"reply", nullptr, "I can note that down."},
                                           LateAnswer{"unread", R"({"speak": true, "body": "cut off)",
                                                      "its reply could not be read"}),
                         [](const ::testing::TestParamInfo<LateAnswer>& info) { return std::string(info.param.name); });

} // namespace
