// The pointer leaving the real window under Xvfb takes its hover and its
// tooltip along: a tab's pill hovered shows both, and once the pointer is out
// of the window the top strip is drawn as it is with the pointer elsewhere.

#include "live_window.hpp"

#include <gtest/gtest.h>

namespace tallowin::gui_test {
namespace {

// The window opens at 1100 by 720 in the middle of the suite's 1920 by 1080
// screen; the first tab's pill starts the top strip's pills.
constexpr int kWindowLeft = (1920 - 1100) / 2, kWindowTop = (1080 - 720) / 2;
constexpr int kPillX = 350, kPillY = 16;

// The top strip, rows 0 to kTopStrip of the window's picture.
Png top_strip(const Png& window) {
    const auto rows = static_cast<std::size_t>(kTopStrip);
    const auto row_bytes = static_cast<std::size_t>(window.width) * 4;
    return {window.width, static_cast<int>(rows),
            {window.rgba.begin(), window.rgba.begin() + static_cast<std::ptrdiff_t>(rows * row_bytes)}};
}

// Light pixels below the pills and above the deck, where only a tooltip's words are drawn.
int tooltip_pixels(const Png& strip) {
    int n = 0;
    for (int y = 28; y < strip.height; ++y)
        for (int x = 0; x < strip.width; ++x) {
            const std::uint8_t* p = &strip.rgba[(static_cast<std::size_t>(y) * strip.width + x) * 4];
            if (p[0] + p[1] + p[2] > 300) ++n;
        }
    return n;
}

class PointerLeaveTest : public LiveShellTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        if (IsSkipped()) return;
        // Xvfb brings SDL no raw motion for XTEST's moves, so SDL's global
        // pointer state stays where the window first found the pointer: here
        // the pill's spot, as on a desktop that stops reporting a pointer
        // gone to another program's window.
        run("xdotool mousemove " + std::to_string(kWindowLeft + kPillX) + " " + std::to_string(kWindowTop + kPillY));
        start_shell();
    }
    std::optional<Png> strip(const std::string& keep) {
        auto png = screen_picture(window, home / "screen.xwd", keep);
        if (!png) return std::nullopt;
        return top_strip(*png);
    }
    void move_in_window(int x, int y) {
        run("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y));
    }
};

TEST_F(PointerLeaveTest, LeavingTheWindowTakesTheHoverAndTheTooltipAlong) {
    if (HasFatalFailure()) return;
    const std::string geometry = run_out("xdotool getwindowgeometry --shell " + window);
    ASSERT_NE(geometry.find("X=" + std::to_string(kWindowLeft) + "\nY=" + std::to_string(kWindowTop) + "\n"),
              std::string::npos)
        << "the window did not open where the pointer was put for it:\n" << geometry;

    // A second tab, so that the first pill shows a hover of its own when not active.
    key("ctrl+shift+t");
    ASSERT_TRUE(wait_for([&] { return children().size() == 3; })) << read_text(home / "log");
    move_in_window(500, 300);
    const std::optional<Png> unhovered = settled([&] { return strip("pointer-leave-unhovered.png"); });
    ASSERT_TRUE(unhovered) << "the strip never came to rest";
    ASSERT_EQ(tooltip_pixels(*unhovered), 0) << "a tooltip with the pointer over the terminal";

    move_in_window(kPillX, kPillY);
    std::optional<Png> hovered;
    ASSERT_TRUE(wait_for([&] {
        hovered = strip("pointer-leave-hovered.png");
        return hovered && tooltip_pixels(*hovered) > 100;
    })) << "the pill's tooltip never showed";
    EXPECT_NE(hovered->rgba, unhovered->rgba);

    // Out of the window, below and right of it on the larger screen.
    run("xdotool mousemove " + std::to_string(kWindowLeft + 1100 + 100) + " " + std::to_string(kWindowTop + 720 + 60));
    std::optional<Png> left;
    EXPECT_TRUE(wait_for([&] {
        left = strip("pointer-leave-left.png");
        return left && left->rgba == unhovered->rgba;
    })) << "the hover or the tooltip stayed after the pointer left: "
        << (left ? std::to_string(tooltip_pixels(*left)) + " tooltip pixels" : "no picture");
}

} // namespace
} // namespace tallowin::gui_test
