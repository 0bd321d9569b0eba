// Emoji in the real window's terminal, counted in its picture: the colour
// font's forms where the presentation asks for them, the text face's after
// U+FE0E, and keycaps inside their own cells.

#include "live_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tallowin::gui_test {
namespace {

struct Rgb {
    int r = 0, g = 0, b = 0;
};

Rgb at(const Png& png, int x, int y) {
    const std::uint8_t* p = &png.rgba[(static_cast<std::size_t>(y) * png.width + x) * 4];
    return {p[0], p[1], p[2]};
}

class EmojiWindowTest : public WindowTest {
protected:
    Rgb bg;
    // Drawn over the background: text or emoji.
    bool lit(const Png& png, int x, int y) const {
        const Rgb c = at(png, x, y);
        return std::max({std::abs(c.r - bg.r), std::abs(c.g - bg.g), std::abs(c.b - bg.b)}) > 40;
    }
    // Not the text's pure green over the background, which lowers red and
    // blue: the colour font's.
    bool coloured(const Png& png, int x, int y) const {
        const Rgb c = at(png, x, y);
        return c.r > bg.r + 40 || c.b > bg.b + 40;
    }
};

// The cases as emoji_screen.sh prints them: down its left column, then its right.
enum class Form { Colour, Text, Keycap };
struct Case {
    const char* text;
    Form form;
};
constexpr Case kLeft[] = {
    {"☔", Form::Colour}, {"☕", Form::Colour}, {"♈", Form::Colour}, {"⚡", Form::Colour}, {"◽", Form::Colour},
    {"❤️", Form::Colour}, {"☝️", Form::Colour}, {"⚕️", Form::Colour}, {"✌️", Form::Colour},
    {"5️⃣", Form::Keycap}, {"#️⃣", Form::Keycap},
};
constexpr Case kRight[] = {
    {"☔︎", Form::Text}, {"☕︎", Form::Text}, {"♈︎", Form::Text}, {"⚡︎", Form::Text}, {"◽︎", Form::Text},
    {"❤︎", Form::Text}, {"☝︎", Form::Text}, {"⚕︎", Form::Text}, {"✌︎", Form::Text},
    {"5⃣", Form::Keycap}, {"*⃣", Form::Keycap},
};

TEST_F(EmojiWindowTest, EachCaseIsDrawnInTheFormItAsksForInsideItsCells) {
    const fs::path data = TALLOWIN_GUI_DATA;
    const fs::path shot = home / "shot.png";
    std::ofstream(config_dir() / "config.toml", std::ios::app) << "font_size = 16.0\ncommand_bar = false\n";
    start(shot, {}, {"SHELL=" + (data / "emoji_screen.sh").string()});
    ASSERT_TRUE(wait_for([&] { return fs::exists(home / "printed"); })) << read_text(home / "log");
    // Glyphs a frame first asks for are looked up and drawn a frame or two
    // later: the picture is the one that no longer changes.
    const auto png = settled([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return window_picture(shot, home / "log", "emoji_window.png");
    });
    ASSERT_TRUE(png.has_value()) << "the window never settled";

    // The grid, below the tile's header: bands of lit rows, one a printed line.
    // Right of the frame's corner, which reaches down to the first line.
    const int x0 = 28, x1 = std::min(png->width - 30, 700), top = static_cast<int>(kTopStrip) + 24;
    bg = at(*png, x1 - 1, top + 2);
    std::vector<std::pair<int, int>> bands;
    for (int y = top; y < png->height; ++y) {
        bool any = false;
        for (int x = x0; x < x1 && !any; ++x) any = lit(*png, x, y);
        if (any && (bands.empty() || bands.back().second != y)) bands.emplace_back(y, y + 1);
        else if (any) bands.back().second = y + 1;
    }
    ASSERT_GE(bands.size(), 1 + std::size(kLeft)) << "the screen's lines, in emoji_window.png";
    // The first line's bars, at columns 0 and 20, give the cells.
    std::vector<int> ink;
    for (int x = x0; x < x1; ++x)
        for (int y = bands[0].first; y < bands[0].second; ++y)
            if (lit(*png, x, y)) {
                ink.push_back(x);
                break;
            }
    ASSERT_FALSE(ink.empty());
    const auto gap = std::adjacent_find(ink.begin(), ink.end(), [](int a, int b) { return b - a > 3; });
    ASSERT_NE(gap, ink.end()) << "two bars on the first line";
    const double bar0 = (ink.front() + *gap) / 2.0, bar20 = (*std::next(gap) + ink.back()) / 2.0;
    const double cell = (bar20 - bar0) / 20, left = bar0 - cell / 2;
    const auto column = [&](double col) { return static_cast<int>(left + col * cell); };

    for (std::size_t line = 0; line < std::size(kLeft); ++line) {
        const auto [y0, y1] = bands[line + 1];
        for (const auto& [c, col] : {std::pair{kLeft[line], 0}, std::pair{kRight[line], 20}}) {
            int lit_count = 0, colour = 0, beside = 0;
            for (int y = y0; y < y1; ++y) {
                for (int x = column(col + 1); x < column(col + 4); ++x) {
                    lit_count += lit(*png, x, y);
                    colour += coloured(*png, x, y);
                }
                // A keycap's neighbours, the spaces at columns 1 and 3, by a pixel inside each.
                for (const double space : {col + 1.0, col + 3.0})
                    for (int x = column(space) + 1; x < column(space + 1) - 1; ++x) beside += lit(*png, x, y);
            }
            const std::string what = std::string(c.text) + " (emoji_window.png)";
            EXPECT_GT(lit_count, 15) << what << ": drawn";
            switch (c.form) {
            case Form::Colour: EXPECT_GT(colour, lit_count / 4) << what << ": in colour"; break;
            case Form::Text: EXPECT_EQ(colour, 0) << what << ": as text"; break;
            case Form::Keycap:
                EXPECT_GT(colour, lit_count / 4) << what << ": the colour font's keycap";
                EXPECT_EQ(beside, 0) << what << ": covers the spaces beside it";
                break;
            }
        }
    }
}

} // namespace
} // namespace tallowin::gui_test
