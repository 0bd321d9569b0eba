// Eight tabs in the top strip of the 1100-point window: more pills than fit.
// Whichever tab is made active, its pill is shown whole, and the strip has
// no scroll bar under the pills.

#include "live_window.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace tallowin::gui_test;

namespace {

// The active pill's fill along the pill row: its first and last column, or
// none. The fill is the theme's neon, as bright a cyan as nothing else there.
std::optional<std::pair<int, int>> active_pill(const Png& png, int y) {
    std::optional<std::pair<int, int>> run;
    for (int x = 0; x < png.width; ++x) {
        const std::uint8_t* p = &png.rgba[(static_cast<std::size_t>(y) * png.width + x) * 4];
        if (p[0] < 120 && p[1] > 180 && p[2] > 180) {
            if (!run) run = std::pair{x, x};
            run->second = x;
        }
    }
    return run;
}

class TabStripWindowTest : public LiveShellTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        if (IsSkipped()) return;
        // The strip, not the sidebar, lists eight tabs.
        std::ofstream(config_dir() / "config.toml", std::ios::app) << "sidebar_threshold = 12\n";
        start_shell();
    }
};

TEST_F(TabStripWindowTest, EveryTabOfEightIsReachableWithoutAScrollBar) {
    if (HasFatalFailure()) return;
    for (int i = 1; i < 8; ++i) {
        const std::size_t before = children().size();
        key("ctrl+shift+t");
        ASSERT_TRUE(wait_for([&] { return children().size() == before + 1; })) << read_text(home / "log");
    }
    const int pill_row = 16;
    // The newest tab is active, then each of the first, the fourth and the last by its number.
    std::vector<int> lefts;
    // Where each chord's pill must start, against those before it.
    const auto placed = [&](int left) {
        switch (lefts.size()) {
        case 0: return true;
        case 1: return left < lefts[0];                      // the first tab, left of the newest
        case 2: return left > lefts[1] && left < lefts[0];  // the fourth, between them
        default: return left == lefts[0];                    // the eighth is the newest
        }
    };
    for (const char* chord : {"", "alt+1", "alt+4", "alt+8"}) {
        if (*chord) key(chord);
        std::optional<std::pair<int, int>> pill;
        ASSERT_TRUE(wait_for([&] {
            const auto png = picture(std::string("tab-strip-8") + (*chord ? chord : "") + ".png");
            if (!png) return false;
            pill = active_pill(*png, pill_row);
            // The whole pill: "shell n" and its close button, 60 points and more, clear of both edges.
            return pill && pill->second - pill->first > 60 && pill->first > 0 && pill->second < png->width - 2 &&
                   placed(pill->first);
        })) << chord << ": " << (pill ? std::to_string(pill->first) + ".." + std::to_string(pill->second) : "no pill");
        lefts.push_back(pill->first);
        // Below the pills the strip is bare: no scroll bar's track or grab.
        const auto png = read_png(shot);
        ASSERT_TRUE(png);
        const std::uint8_t* ref = &png->rgba[(static_cast<std::size_t>(kTopStrip) - 3) * png->width * 4];
        for (int x = 370; x < png->width - 10; x += 7) {
            const std::uint8_t* p = &png->rgba[((static_cast<std::size_t>(kTopStrip) - 3) * png->width + x) * 4];
            EXPECT_LE(std::abs(p[0] - ref[0]) + std::abs(p[1] - ref[1]) + std::abs(p[2] - ref[2]), 12)
                << chord << ": something is drawn under the pills at x " << x;
        }
    }
}

} // namespace
