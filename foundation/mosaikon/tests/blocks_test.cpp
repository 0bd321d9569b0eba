#include "helpers.hpp"
#include "mosaikon/draw_block.hpp"

#include <gtest/gtest.h>

using namespace mosaikon;
using mosaikon::testing::find_code;
using mosaikon::testing::messages;
using mosaikon::testing::parse_text;

TEST(SpriteBlock, ShortRowsAndMissingRowsArePadded) {
    // The one row is a cell short and the second row is absent, so both kinds of padding occur
    // together.
    auto p = parse_text("mosaikon 1\nsprite idle 4x2\nkWk");
    ASSERT_EQ(p.doc.sprites.size(), 1u);
    const auto& g = p.doc.sprites[0].grid;
    EXPECT_EQ(g.width, 4);
    EXPECT_EQ(g.height, 2);
    EXPECT_EQ(g.at(3, 0), kTransparent);
    EXPECT_EQ(g.at(0, 1), kTransparent);
    auto* e103 = find_code(p.issues, LintCode::E103);
    ASSERT_TRUE(e103);
    EXPECT_EQ(e103->message, "sprite `idle` is 2 rows tall but only 1 row(s) were drawn");
    EXPECT_EQ(e103->severity, Severity::Warning);
    EXPECT_TRUE(e103->repaired);
    auto* e101 = find_code(p.issues, LintCode::E101);
    ASSERT_TRUE(e101);
    EXPECT_EQ(e101->message, "this row has 3 cells, but the sprite is 4 wide");
    EXPECT_EQ(*e101->fix, "add 1 more character(s) to this row — pad with `.` for transparent");
    // Both pointers lead into the same issue list, so comparing offsets compares order. The
    // missing-row finding comes first because rows are counted before their cells are read.
    EXPECT_LT(e103 - p.issues.data(), e101 - p.issues.data());
}

TEST(SpriteBlock, BlankLinesSurplusRowsSpacesAndUnknownKeys) {
    auto sized = parse_text("mosaikon 1\nsprite a 2x2\nkk\n\nkk\nkk\nkk\nk\nanim x\nstep a\n");
    auto* e104 = find_code(sized.issues, LintCode::E104);
    ASSERT_TRUE(e104);
    EXPECT_EQ(e104->message, "sprite `a` is 2 rows tall but 4 row(s) were drawn");
    EXPECT_EQ(e104->span.line, 7u);
    EXPECT_EQ(sized.doc.sprites[0].grid.height, 2);

    // Without a size the blank line ends the sprite, so one row remains.
    auto unsized = parse_text("mosaikon 1\nsprite a\nkk\n\nkk\n");
    EXPECT_EQ(unsized.doc.sprites[0].grid.height, 1);

    // `_` and `-` also mean transparent but pass silently; the space alone is reported.
    auto spaces = parse_text("mosaikon 1\nsize 3x3\nsprite a\nk K\nk_K\nk-K\n");
    EXPECT_EQ(messages(spaces.issues).front(), "this row uses spaces for empty pixels");
    EXPECT_EQ(std::count_if(spaces.issues.begin(), spaces.issues.end(),
                            [](auto& i) { return i.code == LintCode::E106; }),
              1);
    EXPECT_EQ(spaces.doc.sprites[0].grid.at(1, 0), kTransparent);

    auto unknown = parse_text("mosaikon 1\nsize 2x1\nsprite a\nkx\n");
    auto* e105 = find_code(unknown.issues, LintCode::E105);
    ASSERT_TRUE(e105);
    EXPECT_EQ(e105->message, "unknown color key `x` at column 2");
    EXPECT_EQ(e105->span, (SourceSpan{4, 2, 1}));
    EXPECT_EQ(*e105->fix, "`x` is not in the `aurora` palette. Valid keys: kKwWrRoOyYgGcCbBmMnNsSpPjJlLaAvV (and `.` "
                          "for transparent). Remember: lowercase is the shade, uppercase is the bright version of "
                          "the same color.");

    // `Z` is absent from the custom palette, but a near match exists, so the fix names that key
    // and its color instead of listing the valid keys.
    auto suggest = parse_text("mosaikon 1\npalette\nk #000000 black\nq #888888 zinc\nsprite a 2x1\nkZ\n");
    EXPECT_EQ(*find_code(suggest.issues, LintCode::E105)->fix,
              "`Z` is not in the `custom` palette — did you mean `q` (zinc)? Remember: lowercase is the shade, "
              "uppercase is the bright version of the same color.");
}

TEST(SpriteBlock, HeaderProblems) {
    // With no declared size the row is measured, reported at its true 600 and cropped to 512.
    auto wide = parse_text("mosaikon 1\nsprite a\n" + std::string(600, 'k') + "\n");
    auto* e004 = find_code(wide.issues, LintCode::E004);
    ASSERT_TRUE(e004);
    EXPECT_TRUE(e004->fix->starts_with("cut every row to at most 512 characters (the widest has 600)"));
    EXPECT_EQ(wide.doc.sprites[0].grid.width, 512);

    auto noname = parse_text("mosaikon 1\nsprite\n");
    EXPECT_EQ(noname.issues[0].message, "this sprite has no name");
    EXPECT_TRUE(noname.doc.sprites.empty());

    // The name is checked before the rows, so its finding comes ahead of the one about missing
    // rows. The declared size still holds.
    auto badname = parse_text("mosaikon 1\nsprite 9lives 8x8\n");
    EXPECT_EQ(badname.issues[0].message, "`9lives` is not a usable sprite name");
    EXPECT_EQ(badname.doc.sprites[0].grid.width, 8);

    // The rejected size leaves nothing declared and there is no document size, so the width of 2
    // comes from the row `kk`.
    auto zero = parse_text("mosaikon 1\nsprite idle 0x8\nkk\n");
    EXPECT_EQ(zero.issues[0].message, "`0x8` has a side of zero");
    EXPECT_EQ(*zero.issues[0].fix, "both sides must be at least 1, e.g. `sprite idle 16x16`");
    EXPECT_EQ(zero.doc.sprites[0].grid.width, 2);
}

// 64 sprites of 512x512 add up to exactly 16,777,216 pixels, which is allowed; the two pixels of
// `extra` go over. Its row is consumed without being decoded, so its `x` raises no unknown-key
// finding and the anim after it is still read.
TEST(SpriteBlock, OverThePixelBudgetIsLeftOutWithRowsTaken) {
    std::string text = "mosaikon 1\nsize 512x512\n";
    for (int i = 0; i < 64; ++i) text += "sprite s" + std::to_string(i) + "\n";
    text += "sprite extra 2x1\nkx\nanim a\nstep s0\n";
    auto p = parse_text(text);
    EXPECT_EQ(p.doc.sprites.size(), 64u);
    EXPECT_FALSE(find_code(p.issues, LintCode::E105));
    auto* e011 = find_code(p.issues, LintCode::E011);
    ASSERT_TRUE(e011);
    EXPECT_EQ(e011->message,
              "the drawings here add up to more than 16,777,216 pixels, so 1 sprite(s) from `extra` on were not loaded");
    EXPECT_EQ(p.doc.anims.size(), 1u);
}

TEST(DrawBlock, ShapeLineFindings) {
    struct Case {
        const char* line;
        const char* message;
    };
    // Each line must give exactly one message, so a follow-up complaint about the same mistake
    // would fail the case. The first rect lies fully on the canvas, but `ON *` leaves it nothing
    // to paint on an empty one.
    const Case cases[] = {
        {"RECT 1,1 2x2 k ON *", "this `rect` drew nothing"},
        {"ellipse 15,17 9,8 N on n on k", "this `ellipse` is missing its numbers or its color"},
        {"rect 1,1 2x2 k on", "`on` takes exactly one thing after it, at the end of the line"},
        {"shade 1", "`shade` has extra words after it"},
        {"dot 40,40 k", "this `dot` drew nothing"},
        {"rect 2,2 4x4 kk", "`kk` is not a color"},
        {"rect 2,2 4x4 x", "`x` is not a color in palette `aurora`"},
        {"line 1,1 k", "this needs at least 2 point(s) before its color"},
        {"rect 1,1 0x3 k", "`0x3` is not a size"},
        {"rect 4,6 0.4x8 R", "`0.4x8` is not a size"},
        {"circle 5,5 -2 k", "a radius cannot be negative"},
        {"circle 5,5 k", "this `circle` is missing its numbers or its color"},
        {"stamp 10,12 k?k", "`?` is not a color in palette `aurora`"},
        {"outline .", "an outline needs a color, not `.`"},
        {"mirror now", "`mirror` has extra words after it"},
    };
    for (const auto& c : cases) {
        auto p = parse_text(std::string("mosaikon 1\ndraw owl 32x32\n") + c.line + "\n");
        std::vector<std::string> got;
        for (auto& i : p.issues)
            if (i.span.line == 3) got.push_back(i.message);
        EXPECT_EQ(got, std::vector<std::string>{c.message}) << c.line;
    }
    std::string dots = "mosaikon 1\ndraw owl 32x32\ndot";
    // One point above the limit of 64.
    for (int i = 0; i < 65; ++i) dots += " 1,1";
    auto many = parse_text(dots + " k\n");
    EXPECT_EQ(many.issues[0].message, "65 points on one line; the most is 64");

    auto off = parse_text("mosaikon 1\nsize 32x32\ndraw owl 32x32\ndot 40,40 k\nmirror\n");
    auto* w307 = find_code(off.issues, LintCode::W307);
    EXPECT_EQ(*w307->fix, "it is off the 32x32 canvas, hidden by its own `on`, or the same color as what is already "
                          "there: x runs 0 to 31 and y runs 0 to 31");
    // `mirror` on an empty canvas changes nothing either, yet raises no finding of its own.
    EXPECT_EQ(off.issues.size(), 1u);
    auto unknown = parse_text("mosaikon 1\ndraw owl 32x32\nrect 2,2 4x4 x\n");
    EXPECT_EQ(*unknown.issues[0].fix, "use one of this palette's keys: kKwWrRoOyYgGcCbBmMnNsSpPjJlLaAvV");
    // No painted cell has the color `k`, so `shade` has nothing to change, and that must stay
    // silent.
    auto shade = parse_text("mosaikon 1\ndraw owl 4x4\nrect 0,0 2x2 R\nshade on k\n");
    for (auto& i : shade.issues) EXPECT_NE(i.span.line, 4u) << i.message;
}

TEST(DrawBlock, HeadersBasesAndLimits) {
    // The base must come earlier in the text. The sprite is still created at its header size, so
    // index 0 is `wave`.
    auto later = parse_text("mosaikon 1\ndraw wave 32x32 from idle\ndot 1,1 k\nsprite idle 2x1\nkk\n");
    ASSERT_EQ(later.issues[0].code, LintCode::E202);
    EXPECT_EQ(later.issues[0].message, "`wave` starts from `idle`, which is not drawn above it");
    EXPECT_EQ(later.doc.sprites[0].grid.width, 32);

    // A draw block with a base may have no shapes: it copies the base, size included, and is not
    // reported as empty.
    auto pose = parse_text("mosaikon 1\nsprite idle 24x24\n" + [] {
        std::string rows;
        for (int i = 0; i < 24; ++i) rows += std::string(24, 'k') + "\n";
        return rows;
    }() + "draw pose from idle\n");
    ASSERT_EQ(pose.doc.sprites.size(), 2u);
    EXPECT_EQ(pose.doc.sprites[1].grid, pose.doc.sprites[0].grid);
    EXPECT_FALSE(find_code(pose.issues, LintCode::E103));

    auto empty = parse_text("mosaikon 1\ndraw owl 8x8\nanim a\n");
    EXPECT_EQ(find_code(empty.issues, LintCode::E103)->message, "`owl` has no shapes under it");

    std::string big = "mosaikon 1\ndraw owl 32x32\n";
    for (int i = 0; i < 402; ++i) big += "rect 0,0 32x32 " + std::string(i % 2 ? "k" : "K") + "\n";
    auto capped = parse_text(big);
    std::vector<const LintIssue*> e011;
    for (auto& i : capped.issues)
        if (i.code == LintCode::E011) e011.push_back(&i);
    ASSERT_EQ(e011.size(), 1u);
    EXPECT_EQ(e011[0]->span.line, 403u);
    EXPECT_EQ(e011[0]->message, "`owl` has more than 400 shape lines; the rest were not drawn");

    // A misspelled shape is reported by itself, and the anim below it is still parsed.
    auto stray = parse_text("mosaikon 1\ndraw owl 8x8\nrect 0,0 2x2 k\nrectt 1,1 2x2 k\nanim idle loop\nstep owl\n");
    EXPECT_EQ(find_code(stray.issues, LintCode::E205)->message, "`rectt 1,1 2x2 k` is not a shape");
    EXPECT_EQ(stray.doc.anims.size(), 1u);
}
