// Colour glyphs: taken from a colour font's strike and scaled down without
// darkening their edges.

#include "ui/color_glyphs.hpp"

#include "base/files.hpp"
#include "platform/font_files.hpp"
#include "ui/assets.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdint>

using namespace tallowin;
using namespace tallowin::app;

namespace {

constexpr std::uint32_t kRed = IM_COL32(255, 0, 0, 255);
constexpr std::uint32_t kClear = IM_COL32(0, 0, 0, 0);

int channel(std::uint32_t c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }

TEST(ColorGlyphs, ScalingAveragesAreasInPremultipliedColour) {
    // Red beside transparent black: the mean is half-covered red, not dark red.
    color_glyphs::Bitmap checker{4, 4, {}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) checker.pixels.push_back((x + y) % 2 ? kClear : kRed);
    const color_glyphs::Bitmap half = color_glyphs::scale_to_height(checker, 2);
    ASSERT_EQ(half.width, 2);
    ASSERT_EQ(half.height, 2);
    for (std::uint32_t p : half.pixels) {
        EXPECT_EQ(channel(p, IM_COL32_R_SHIFT), 255);
        EXPECT_EQ(channel(p, IM_COL32_G_SHIFT), 0);
        EXPECT_EQ(channel(p, IM_COL32_A_SHIFT), 128);
    }
    // A width that does not divide: the pixel across the seam takes its share of each side.
    color_glyphs::Bitmap bar{3, 1, {kRed, kRed, kClear}};
    const color_glyphs::Bitmap two = color_glyphs::scale_to_height(color_glyphs::Bitmap{3, 3, [&] {
        std::vector<std::uint32_t> rows;
        for (int i = 0; i < 3; ++i) rows.insert(rows.end(), bar.pixels.begin(), bar.pixels.end());
        return rows;
    }()}, 2);
    ASSERT_EQ(two.width, 2);
    EXPECT_EQ(channel(two.pixels[0], IM_COL32_A_SHIFT), 255);
    EXPECT_EQ(channel(two.pixels[1], IM_COL32_A_SHIFT), 85);  // a third of red
    EXPECT_EQ(channel(two.pixels[1], IM_COL32_R_SHIFT), 255);
}

TEST(ColorGlyphs, AnEmojiComesInColourFromTheInstalledColourFont) {
    const auto file = platform::color_font_file_for(U'\U0001F44D');
    ASSERT_TRUE(file.has_value()) << "no colour font has U+1F44D (scripts/setup installs fonts-noto-color-emoji)";
    const auto bytes = base::read_file(file->path);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
    const auto thumb = color_glyphs::strike(std::as_bytes(std::span(bytes->data(), bytes->size())), file->index, U'\U0001F44D');
    ASSERT_TRUE(thumb.has_value()) << thumb.error().message;
    EXPECT_GE(thumb->height, 64);
    // The thumb is yellow: strong red and green, little blue.
    int yellow = 0;
    for (std::uint32_t p : thumb->pixels)
        yellow += channel(p, IM_COL32_A_SHIFT) > 200 && channel(p, IM_COL32_R_SHIFT) > 200 &&
                  channel(p, IM_COL32_G_SHIFT) > 140 && channel(p, IM_COL32_B_SHIFT) < 100;
    EXPECT_GT(yellow, thumb->width * thumb->height / 10);
    // An outline font is no colour font, and a letter is no emoji.
    EXPECT_FALSE(platform::color_font_file_for(U'A').has_value());
}

TEST(ColorGlyphs, AFontWithoutColourStrikesIsRefusedWithASentence) {
    const auto face = assets::jbmono_regular();
    const auto got = color_glyphs::strike(face, 0, U'A');
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message, "The colour font has no bitmap strike.");
    const auto junk = std::as_bytes(std::span("not a font", 10));
    EXPECT_EQ(color_glyphs::strike(junk, 0, U'A').error().message, "The colour font could not be read.");
}

} // namespace
