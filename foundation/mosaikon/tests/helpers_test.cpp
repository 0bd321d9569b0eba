/*
 * Pins down the small parsing functions at their edges: keywords and comments, canvas sizes,
 * names, clipped quotes and grouped numbers. The last test covers two running counts kept by
 * ParseContext, the cap on quoted stray lines and the pixel budget shared by the drawings; there
 * the order of calls decides the result.
 */
#include "mosaikon/parse.hpp"

#include <gtest/gtest.h>

using namespace mosaikon;
using Kind = SizeReading::Kind;

TEST(ParseHelpers, LineKeywordAndComments) {
    EXPECT_EQ(parse::line_keyword("  Sprite hero 16x16"), "sprite");
    EXPECT_EQ(parse::line_keyword("   "), "");
    EXPECT_EQ(parse::line_keyword("SIZE#x 8x8"), "size#x");
    EXPECT_EQ(parse::strip_comment("# note"), "");
    EXPECT_EQ(parse::strip_comment("size 16x16 # was 8x8"), "size 16x16 ");
    // Only the first `#` is judged: it is glued to a word, so it starts no comment, and the later
    // ` # note` is kept too.
    EXPECT_EQ(parse::strip_comment("size 16x16#old # note"), "size 16x16#old # note");
    // The ideographic space U+3000 counts as space before a `#`, just like an ASCII one.
    EXPECT_EQ(parse::strip_comment("size 16x16\u3000# wide"), "size 16x16\u3000");
}

TEST(ParseHelpers, SizeReadings) {
    struct Case {
        const char* text;
        Kind kind;
    };
    // A zero side outranks a side that is too big (`0x900`), and a number too long for an integer
    // is still read as a size, just too big.
    const Case cases[] = {
        {"16x16", Kind::Size},        {"16X16", Kind::Size},      {"512x512", Kind::Size},
        {"513x1", Kind::TooBig},      {"0x0", Kind::ZeroSide},    {"0x900", Kind::ZeroSide},
        {"x16", Kind::NotASize},      {"16x", Kind::NotASize},    {"+16x16", Kind::NotASize},
        {"16x16x", Kind::NotASize},   {"sixteen", Kind::NotASize},
        {"123456789012345678901234567890x4", Kind::TooBig},
    };
    for (const auto& c : cases) EXPECT_EQ(parse::parse_size(c.text).kind, c.kind) << c.text;
    auto r = parse::parse_size("16X8");
    EXPECT_EQ(r.width, 16);
    EXPECT_EQ(r.height, 8);
    auto mf = parse::size_issue("513x1", Kind::TooBig, "size 16x16");
    EXPECT_EQ(mf.message, "`513x1` is bigger than the largest canvas, 512x512");
    EXPECT_EQ(mf.fix, "use at most 512 on each side — pixel art reads best at 16x16 to 64x64, e.g. `size 16x16`");
}

TEST(ParseHelpers, NamesClipAndThousands) {
    for (auto ok : {"owl", "owl_blink", "walk-2"}) EXPECT_TRUE(parse::is_valid_name(ok)) << ok;
    for (auto bad : {"2owl", "_owl", "owl!", ""}) EXPECT_FALSE(parse::is_valid_name(bad)) << bad;
    std::string forty(40, 'a');
    EXPECT_EQ(parse::clip(forty), forty);
    EXPECT_EQ(parse::clip(forty + "b"), forty + "…");
    // Clipping counts characters, not bytes: `é` takes two bytes in UTF-8, so 41 of them are cut
    // to 40 characters, which is 80 bytes.
    std::string wide;
    for (int i = 0; i < 41; ++i) wide += "é";
    EXPECT_EQ(parse::clip(wide), wide.substr(0, 80) + "…");
    EXPECT_EQ(group_thousands(0), "0");
    EXPECT_EQ(group_thousands(999), "999");
    EXPECT_EQ(group_thousands(1000), "1,000");
    EXPECT_EQ(group_thousands(16777216), "16,777,216");
}

TEST(ParseHelpers, StrayCapAndPixelBudget) {
    ParseContext ctx;
    // The first five stray lines may be quoted; from the sixth on they are only counted, along
    // with the first and last line they cover.
    for (std::uint32_t line = 1; line <= 5; ++line) EXPECT_TRUE(ctx.stray(line, false));
    EXPECT_FALSE(ctx.stray(6, false));
    EXPECT_EQ(ctx.stray_more, 1u);
    EXPECT_EQ(ctx.stray_first_line, 6u);
    EXPECT_EQ(ctx.stray_last_line, 6u);
    EXPECT_FALSE(ctx.stray_more_is_error);

    ParseContext budget;
    // 64 drawings of 512x512 come to exactly 16,777,216 pixels, so the budget is used up to the
    // last pixel and even 1x1 is refused next.
    for (int i = 0; i < 64; ++i) EXPECT_TRUE(budget.charge_pixels(512, 512, "big", {1, 1, 0}));
    EXPECT_FALSE(budget.charge_pixels(1, 1, "tiny", {70, 1, 0}));
    EXPECT_FALSE(budget.charge_pixels(2, 2, "later", {80, 1, 0}));
    EXPECT_EQ(budget.left_out_count, 2u);
    // Later refusals raise the count, but the name and span stay those of the first drawing left
    // out.
    EXPECT_EQ(budget.left_out_first->name, "tiny");
    EXPECT_EQ(budget.left_out_first->span.line, 70u);
}
