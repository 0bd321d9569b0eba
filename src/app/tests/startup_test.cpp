/*
 * Checks the choices made before the first window exists: the title strip in screen pixels, which
 * saved position is kept, and the options used with no saved session. The geometry tests read the
 * logged line through a listener, and the last test goes through a real session file, written by
 * session::write and read back by startup_window_options. TALLOWIN_SNAPSHOT belongs to the whole
 * process, so the test that sets it clears it again.
 */
#include "app/startup.hpp"
#include "base/log.hpp"
#include "session/file.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

namespace tallowin::app {
namespace {

TEST(Startup, TitleStrip) {
    // Left is (100 + 48) * 2 = 296, right is (100 + 1100 - 48) * 2 = 2304, and the 40-point height
    // gives a bottom of (50 + 40) * 2 = 180. With no scale the factor is 1.
    EXPECT_EQ(title_strip({100, 50}, 1100, 2.0f), (ScreenRect{296, 100, 2304, 180}));
    EXPECT_EQ(title_strip({100, 50}, 1100, std::nullopt), (ScreenRect{148, 50, 1152, 90}));
    // Narrow windows keep a strip 48 points wide.
    EXPECT_EQ(title_strip({0, 0}, 100, 1.0f), (ScreenRect{48, 0, 96, 40}));
    EXPECT_EQ(title_strip({std::nanf(""), 0}, 400, 1.0f).left, 0);
    // 3e9 does not fit an int, and a plain cast would be undefined, so the edge is held at the
    // largest int.
    EXPECT_EQ(title_strip({3e9f, 0}, 400, 1.0f).left, std::numeric_limits<int>::max());
}

struct StartupLog {
    std::vector<std::string> lines;
    int id;
    StartupLog() {
        // The listener keeps this object's address, so the destructor has to remove it before
        // `lines` goes.
        id = base::log::add_listener([this](base::log::Level, std::string_view, std::string_view m) {
            lines.emplace_back(m);
        });
    }
    ~StartupLog() { base::log::remove_listener(id); }
};

TEST(Startup, SavedGeometry) {
    const auto on_primary = [](const ScreenRect& r) { return r.left < 1920 && r.right > 0 && r.top < 1080 && r.bottom > 0; };
    struct Case {
        WindowGeometry saved;
        std::optional<Vec2f> position;
        const char* line;
    };
    // At 1850 with scale 1 the strip starts at 1898, 22 pixels inside the 1920-wide display, so
    // the position stays. The one at 3000 lies wholly outside and is dropped.
    const Case cases[] = {
        {{{1100, 720}, Vec2f{3000, 100}, std::nullopt, false, false}, std::nullopt,
         "window :: restoring 1100x720 at None"},
        {{{800, 600}, Vec2f{1850, 10}, 1.0f, true, false}, Vec2f{1850, 10},  // strip overlaps by a little
         "window :: restoring 800x600 at Some([1850.0 10.0]), maximized"},
        {{{1000.4f, 700.6f}, std::nullopt, std::nullopt, false, true}, std::nullopt,
         "window :: restoring 1000x701 at None, fullscreen"},
    };
    for (const Case& c : cases) {
        StartupLog log;
        WindowOptions options;
        apply_saved_geometry(options, c.saved, on_primary);
        EXPECT_EQ(options.position, c.position);
        // The size is applied unrounded; 1000.4 becomes 1000 in the log line alone.
        EXPECT_EQ(options.inner_size, c.saved.size);
        EXPECT_EQ(options.maximized, c.saved.maximized);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0], c.line);
    }
}

TEST(Startup, DefaultOptionsAndIcon) {
    ::unsetenv("TALLOWIN_SNAPSHOT");
    WindowOptions options = startup_window_options(std::nullopt);
    EXPECT_EQ(options.title, "tallowin");
    EXPECT_EQ(options.inner_size, (Vec2f{1100, 720}));
    EXPECT_EQ(options.min_inner_size, (Vec2f{400, 240}));
    EXPECT_TRUE(options.active);
    ASSERT_TRUE(options.icon.has_value());
    EXPECT_EQ(options.icon->width, 256);
    EXPECT_EQ(options.icon->rgba.size(), 256u * 256u * 4u);
    // Snapshot mode: any non-empty value, even "0"; the empty text is not.
    ::setenv("TALLOWIN_SNAPSHOT", "0", 1);
    EXPECT_FALSE(startup_window_options(std::nullopt).active);
    ::setenv("TALLOWIN_SNAPSHOT", "", 1);
    EXPECT_TRUE(startup_window_options(std::nullopt).active);
    ::unsetenv("TALLOWIN_SNAPSHOT");
}

// The start-up options read the geometry the last run saved: its size, and a
// position only when it lies on a display.
TEST(Startup, OptionsTakeTheGeometryOfTheSavedSession) {
    const auto dir = std::filesystem::temp_directory_path() / ("tallowin-startup-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    session::SessionState state;
    state.window = session::WindowSnapshot{{900, 600}, session::Pair{-50000, -50000}, false, false, 1.0f};
    session::write(dir, state);
    ASSERT_TRUE(std::filesystem::exists(dir / "session.json"));

    StartupLog log;
    const WindowOptions options = startup_window_options(dir);
    EXPECT_EQ(options.inner_size, (Vec2f{900, 600}));
    EXPECT_EQ(options.position, std::nullopt);
    // Searched for among all lines, so other messages logged during the read do not matter.
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "window :: restoring 900x600 at None"), log.lines.end());
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace tallowin::app
