// Emoji in the terminal's cells, drawn with real OpenGL and counted by the
// colours of their pixels: which characters come from the colour font and
// which from a text face, keycaps inside their own cells, and colour glyphs
// still looked up once the table of looked-up characters is full.

#include "gl_frame.hpp"
#include "grid_rows.hpp"
#include "ui/atlas_texture.hpp"
#include "ui/cell_colors.hpp"
#include "ui/cell_painter.hpp"
#include "ui/emoji_presentation.hpp"
#include "ui/fonts.hpp"
#include "ui/theme_colors.hpp"
#include "vt/utf8.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::app {
namespace {

constexpr float kPx = 16;
constexpr std::uint16_t kCols = 30;
// The text's own colour: pure green, so that a pixel with any red or blue in
// it is the colour font's.
const std::string kGreen = "\x1b[38;2;0;255;0m";

std::string utf8(std::u32string_view text) {
    std::string out;
    for (const char32_t ch : text) vt::append_utf8(out, ch);
    return out;
}

class EmojiCells : public GlFrame {
protected:
    TermColors colors = term_colors_from(current_theme_colors());
    float px = kPx;
    cells::Metrics m;
    double now_ms = 0;

    void SetUp() override {
        GlFrame::SetUp();
        (void)frame([](ImDrawList*) {});  // the backend's objects
        use_size(kPx);
    }
    void use_size(float size) {
        px = size;
        ASSERT_TRUE(bake_built_in_faces({px}));
        m = cells::measure(px);
    }

    // One frame of the rows, as the window draws them: the atlas told a frame
    // begins, each row's characters told as drawn.
    std::vector<std::uint8_t> paint(std::vector<cells::Row>& rows) {
        now_ms += 16;
        (void)fonts::drop_unused_sizes(now_ms);
        return frame([&](ImDrawList* dl) {
            cells::Painter painter(dl, px, m);
            for (std::size_t r = 0; r < rows.size(); ++r) {
                fonts::drawn(rows[r].fallback_chars);
                (void)painter.glyphs(rows[r], {0, static_cast<float>(r) * m.cell_height});
            }
        });
    }

    // The rows painted until every glyph they ask for is in the atlas, and then
    // with the atlas's texture brought up to it.
    std::vector<std::uint8_t> settled(std::vector<cells::Row>& rows) {
        for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             std::chrono::steady_clock::now() < deadline;) {
            (void)paint(rows);
            fonts::wait_for_new_glyphs();
            if (!fonts::rebuild_if_needed() && fonts::at_rest() && built_in_faces_baked({px})) break;
        }
        AtlasTexture atlas;
        atlas.upload(*ImGui::GetIO().Fonts);
        auto picture = paint(rows);
        atlas.release();
        return picture;
    }

    // What the pixels of the cells from `col`, `cells` wide, on row `row` hold.
    struct Count {
        int lit = 0;      // not black
        int colour = 0;   // with red or blue: not the text's green
    };
    Count count(const std::vector<std::uint8_t>& picture, int row, int col, int cells) const {
        Count n;
        const int x0 = static_cast<int>(std::ceil(col * m.cell_width));
        const int x1 = static_cast<int>(std::floor((col + cells) * m.cell_width));
        const int y0 = static_cast<int>(std::ceil(row * m.cell_height));
        const int y1 = static_cast<int>(std::floor((row + 1) * m.cell_height));
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                // Read back from the bottom row up.
                const std::size_t i = (static_cast<std::size_t>(kHeight - 1 - y) * kWidth + static_cast<std::size_t>(x)) * 4;
                const std::uint8_t r = picture[i], g = picture[i + 1], b = picture[i + 2];
                n.lit += r > 16 || g > 16 || b > 16;
                n.colour += r > 48 || b > 48;
            }
        return n;
    }
    // The same region's pixels, to tell two drawings apart.
    std::vector<std::uint8_t> region(const std::vector<std::uint8_t>& picture, int row, int col, int cells) const {
        std::vector<std::uint8_t> out;
        for (int y = static_cast<int>(row * m.cell_height); y < static_cast<int>((row + 1) * m.cell_height); ++y)
            for (int x = static_cast<int>(col * m.cell_width); x < static_cast<int>((col + cells) * m.cell_width); ++x)
                out.push_back(picture[(static_cast<std::size_t>(kHeight - 1 - y) * kWidth + static_cast<std::size_t>(x)) * 4 + 1]);
        return out;
    }
};

// A character drawn as emoji by default or after U+FE0F comes from the colour
// font, though the built-in faces draw it; after U+FE0E, and a text-default
// character alone, from a text face. A skin-tone modifier after a hand asks
// for the hand's emoji form.
TEST_F(EmojiCells, EachCharacterTakesTheFormItsPresentationAsksFor) {
    struct Case {
        std::u32string text;
        bool colour;
    };
    const Case cases[] = {
        {U"☔", true},  {U"☕", true},  {U"♈", true},  {U"⚡", true},  {U"◽", true},
        {U"❤\uFE0F", true}, {U"☝\uFE0F", true}, {U"⚕\uFE0F", true}, {U"✌\uFE0F", true}, {U"☔\uFE0F", true},
        {U"☔\uFE0E", false}, {U"☕\uFE0E", false}, {U"♈\uFE0E", false}, {U"⚡\uFE0E", false}, {U"◽\uFE0E", false},
        {U"❤\uFE0E", false}, {U"☝\uFE0E", false}, {U"⚕\uFE0E", false}, {U"✌\uFE0E", false},
        {U"❤", false},  {U"☝", false},  {U"✌", false},
        {U"☝\U0001F3FD", true},
    };
    for (const Case& c : cases) {
        std::vector<cells::Row> rows = rows_of(kGreen + " " + utf8(c.text) + "   ", kCols, 1, colors);
        ASSERT_FALSE(rows[0].glyphs.empty());
        const int cells = rows[0].glyphs[0].cells;
        const auto picture = settled(rows);
        // The first character's own cells: a narrow one's colour glyph reaches
        // beyond them, and the modifier after the hand is in colour anyway.
        const Count n = count(picture, 0, 1, cells);
        const std::string what = utf8(c.text) + (c.colour ? " in colour" : " as text");
        EXPECT_GT(n.lit, 10) << what << ": drawn";
        if (c.colour) EXPECT_GT(n.colour, n.lit / 4) << what;
        else EXPECT_EQ(n.colour, 0) << what;
    }
}

// Every character of the arrows, symbols and dingbats that is drawn as emoji by
// default is drawn in colour, each inside its own two cells, at every size.
TEST_F(EmojiCells, EveryEmojiPresentationSymbolIsInColourAtEverySize) {
    std::vector<char32_t> all;
    for (char32_t ch = 0x2190; ch <= 0x27BF; ++ch)
        if (emoji::presented_as_emoji(ch)) all.push_back(ch);
    ASSERT_GT(all.size(), 50u) << "the table of Emoji_Presentation";
    for (const float size : {11.0f, 16.0f, 22.0f}) {
        use_size(size);
        const auto cols = static_cast<std::uint16_t>(kWidth / m.cell_width);
        const std::size_t per_row = cols / 3;
        const std::size_t rows_needed = (all.size() + per_row - 1) / per_row;
        ASSERT_LE(static_cast<float>(rows_needed) * m.cell_height, static_cast<float>(kHeight)) << size;
        std::string text = kGreen;
        for (std::size_t i = 0; i < all.size(); ++i) {
            text += utf8({&all[i], 1}) + " ";
            if (i % per_row == per_row - 1) text += "\r\n";
        }
        std::vector<cells::Row> rows = rows_of(text, cols, static_cast<std::uint16_t>(rows_needed), colors);
        const auto picture = settled(rows);
        for (std::size_t i = 0; i < all.size(); ++i) {
            const Count n = count(picture, static_cast<int>(i / per_row), static_cast<int>(i % per_row) * 3, 2);
            EXPECT_GT(n.colour, n.lit / 4) << fmt::format("U+{:04X} at {} px", static_cast<std::uint32_t>(all[i]), size);
        }
    }
}

// A keycap, with U+FE0F and without, is its base with the key inside its own
// cells: each base can be told from the others, and the spaces beside it stay
// dark.
TEST_F(EmojiCells, KeycapsShowTheirBaseInsideTheirOwnCells) {
    for (const char32_t* selector : {U"\uFE0F\u20E3", U"\u20E3"}) {
        std::vector<std::vector<std::uint8_t>> seen;
        for (const char32_t base : std::u32string_view(U"0123456789#*")) {
            std::vector<cells::Row> rows =
                rows_of(kGreen + "  " + utf8({&base, 1}) + utf8(selector) + "  ", kCols, 1, colors);
            ASSERT_EQ(rows[0].glyphs.size(), 1u);
            const int cells = rows[0].glyphs[0].cells;
            const auto picture = settled(rows);
            const std::string what = fmt::format("{}{}", utf8({&base, 1}), selector[1] ? " with U+FE0F" : "");
            const Count n = count(picture, 0, 2, cells);
            EXPECT_GT(n.lit, 10) << what << ": drawn";
            EXPECT_GT(n.colour, n.lit / 4) << what << ": the colour font's keycap";
            EXPECT_EQ(count(picture, 0, 0, 2).lit, 0) << what << ": the spaces before it are covered";
            EXPECT_EQ(count(picture, 0, 2 + cells, 2).lit, 0) << what << ": the spaces after it are covered";
            seen.push_back(region(picture, 0, 2, cells));
            for (std::size_t i = 0; i + 1 < seen.size(); ++i)
                EXPECT_NE(seen[i], seen.back()) << what << " looks like the keycap of " << "0123456789#*"[i];
        }
    }
}

// Past the table's bound of looked-up characters (thousands of distinct CJK
// characters written line by line), a new emoji is still looked up at once
// and drawn in colour: the characters no row shows make room for it.
TEST_F(EmojiCells, ANewEmojiIsInColourOnceTheTableIsFull) {
    // Past 中 and before 文, which other tests of the process expect unbaked.
    constexpr char32_t kFirst = 0x5000;
    constexpr int kLines = 55, kPerLine = 100;
    for (int line = 0; line < kLines; ++line) {
        std::u32string text;
        for (int i = 0; i < kPerLine; ++i) text.push_back(static_cast<char32_t>(kFirst + line * kPerLine + i));
        // Each line on screen for a frame, then scrolled away.
        std::vector<cells::Row> rows = rows_of(utf8(text), 2 * kPerLine, 1, colors);
        (void)paint(rows);
        (void)fonts::rebuild_if_needed();
    }
    std::vector<cells::Row> rows = rows_of(kGreen + "\xf0\x9f\x90\xa2 " + utf8({&kFirst, 1}), kCols, 1, colors);
    const auto picture = settled(rows);
    const ImFontGlyph* turtle = fonts::own_glyph(*fonts::get(fonts::Family::Monospace, px), 0x1F422);
    ASSERT_NE(turtle, nullptr) << "the emoji was never looked up";
    EXPECT_TRUE(turtle->Colored);
    EXPECT_GT(count(picture, 0, 0, 2).colour, 20);
    EXPECT_NE(fonts::own_glyph(*fonts::get(fonts::Family::Monospace, px), kFirst), nullptr)
        << "a character on screen again is looked up again";
}

} // namespace
} // namespace tallowin::app
