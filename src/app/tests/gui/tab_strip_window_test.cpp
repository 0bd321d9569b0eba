// Eight tabs in the top strip of the 1100-point window: more pills than fit.
// Whichever tab is made active, its pill is shown whole, and the strip has
// no scroll bar under the pills. Six and seven fit it, the first one whole.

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

// Six and then seven tabs in the strip of the 1100 × 720 window, the newest
// active: the pills fit the row, so the first one's title starts where the
// lone tab's pill did, not scrolled off the left, and the active pill is whole.
TEST_F(TabStripWindowTest, SixAndSevenTabsShowTheFirstTabAndTheActiveOneWhole) {
    if (HasFatalFailure()) return;
    ASSERT_EQ(run("xdotool windowsize --sync " + window + " 1100 720"), 0);
    const int pill_row = 16;
    std::optional<std::pair<int, int>> lone;
    ASSERT_TRUE(wait_for([&] {
        const auto png = picture("tab-strip-1.png");
        lone = png ? active_pill(*png, pill_row) : std::nullopt;
        return lone.has_value() && png->width == 1100;
    }));
    // The first pill's title, in the bright ink of a pill that is not active
    // (the hints left of the row are dimmer): its leftmost pixel.
    const auto first_text = [&](const Png& png) {
        for (int x = std::max(0, lone->first - 30); x < png.width; ++x)
            for (int y = pill_row - 6; y <= pill_row + 6; ++y) {
                const std::uint8_t* p = &png.rgba[(static_cast<std::size_t>(y) * png.width + x) * 4];
                if (p[0] > 180 && p[1] > 180 && p[2] > 180) return x;
            }
        return -1;
    };
    for (std::size_t tabs = 2; tabs <= 7; ++tabs) {
        const std::size_t before = children().size();
        key("ctrl+shift+t");
        ASSERT_TRUE(wait_for([&] { return children().size() == before + 1; })) << read_text(home / "log");
        if (tabs < 6) continue;
        std::optional<std::pair<int, int>> pill;
        int text = -1;
        EXPECT_TRUE(wait_for([&] {
            const auto png = picture("tab-strip-" + std::to_string(tabs) + ".png");
            if (!png) return false;
            pill = active_pill(*png, pill_row);
            text = first_text(*png);
            return pill && pill->first > lone->first + 300 && pill->second < png->width - 2 &&
                   text >= lone->first + 8 && text <= lone->first + 14;
        })) << tabs << " tabs: the first title starts at " << text << " (the lone pill at " << lone->first
            << "), the active pill " << (pill ? std::to_string(pill->first) + ".." + std::to_string(pill->second) : "none");
    }
}

} // namespace
