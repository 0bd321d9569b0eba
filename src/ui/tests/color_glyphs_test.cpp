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

namespace {

// A glyph substitution table of one ligature lookup, wrapped in an extension
// lookup when asked: glyphs 1, 2, 3 make glyph 99.
std::vector<std::uint8_t> ligature_table(bool extension) {
    std::vector<unsigned> words = {1, 0, 0, 0, 10,  // version, scripts, features, lookups at 10
                                   1, 4};           // one lookup, at 14
    if (extension) {
        words.insert(words.end(), {7, 0, 1, 8,        // an extension lookup whose subtable is at 22
                                   1, 4, 0, 8});      // for a ligature subtable 8 bytes on, at 30
    } else {
        words.insert(words.end(), {4, 0, 1, 8});      // a ligature lookup whose subtable is at 22
    }
    words.insert(words.end(), {1, 8, 1, 14,           // its coverage 8 bytes on, one set 14 bytes on
                               1, 1, 1,               // coverage: glyph 1
                               1, 4,                  // the set: one ligature, 4 bytes on
                               99, 3, 2, 3});         // 99 is 1, 2 and 3
    std::vector<std::uint8_t> bytes;
    for (const unsigned w : words) bytes.insert(bytes.end(), {static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w)});
    return bytes;
}

TEST(ColorGlyphs, LigaturesAreReadFromTheSubstitutionTableAndADamagedOneGivesNone) {
    for (const bool extension : {false, true}) {
        const std::vector<std::uint8_t> table = ligature_table(extension);
        const unsigned whole[] = {1, 2, 3}, other_order[] = {1, 3, 2}, part[] = {1, 2}, alone[] = {1};
        EXPECT_EQ(color_glyphs::ligature(table, whole), 99u) << extension;
        EXPECT_FALSE(color_glyphs::ligature(table, other_order)) << extension;
        EXPECT_FALSE(color_glyphs::ligature(table, part)) << extension;
        EXPECT_FALSE(color_glyphs::ligature(table, alone)) << extension;
        // Cut short anywhere, it is read no further than its end.
        for (std::size_t n = 0; n < table.size(); ++n)
            EXPECT_FALSE(color_glyphs::ligature(std::span(table.data(), n), whole)) << extension << " cut at " << n;
    }
}

TEST(ColorGlyphs, AKeycapIsTheColourFontsGlyphForTheWholeSequence) {
    const auto file = platform::color_font_file_for(U'\u20E3');
    ASSERT_TRUE(file.has_value()) << "no colour font has U+20E3 (scripts/setup installs fonts-noto-color-emoji)";
    const auto bytes = base::read_file(file->path);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
    const auto font = std::as_bytes(std::span(bytes->data(), bytes->size()));
    const auto five = color_glyphs::strike(font, file->index, U"5\uFE0F\u20E3");
    ASSERT_TRUE(five.has_value()) << five.error().message;
    const auto six = color_glyphs::strike(font, file->index, U"6\u20E3");
    ASSERT_TRUE(six.has_value()) << six.error().message;
    const auto blank = color_glyphs::strike(font, file->index, U'\u20E3');
    ASSERT_TRUE(blank.has_value()) << blank.error().message;
    EXPECT_NE(five->pixels, blank->pixels) << "the key with its digit, not the blank key";
    EXPECT_NE(five->pixels, six->pixels);
    const auto none = color_glyphs::strike(font, file->index, U"\u20E3\u20E3");
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message, "The colour font has no glyph for U+20E3 U+20E3 as one.");
}

} // namespace
