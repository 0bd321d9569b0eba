/*
 * Checks the findings about a document's meaning rather than its syntax: names that don't resolve,
 * frames that never change, sprites off the canvas, suspicious art and unused colors.
 * `parse_reply` already includes these findings, so each test passes in text, and most filter the
 * result by one code through `issues_of`. Several cases come in pairs, one just inside a rule and
 * one just outside it.
 */
#include "helpers.hpp"
#include "mosaikon/reply.hpp"
#include "mosaikon/validate.hpp"

#include <gtest/gtest.h>

using namespace mosaikon;

namespace {

// Keeps the order in which the reply lists its findings. The loop binds to a member of the
// returned temporary, which keeps that whole result alive until the loop ends.
Issues issues_of(std::string_view text, LintCode code) {
    Issues out;
    for (auto& i : zeln::parse_reply(text).issues)
        if (i.code == code) out.push_back(i);
    return out;
}

const std::string kTwo = "mosaikon 1\nsize 2x1\nsprite idle\nkk\nsprite walk\nkK\n";

} // namespace

TEST(Validate, UnknownSpritesSuggestNames) {
    auto near = issues_of(kTwo + "anim a\nstep idel\nstep walk\n", LintCode::E202);
    ASSERT_EQ(near.size(), 1u);
    EXPECT_EQ(near[0].message, "anim `a` places a sprite called `idel`, which was never drawn");
    EXPECT_EQ(*near[0].fix, "did you mean `idle`? the sprites in this document are: idle, walk");
    // `zz` is too far from either name for a guess, so the fix only lists the sprites. Each
    // placement is reported, even for the same name.
    auto far = issues_of(kTwo + "anim a\nstep zz\nstep zz\n", LintCode::E202);
    ASSERT_EQ(far.size(), 2u);
    EXPECT_EQ(*far[0].fix, "the sprites in this document are: idle, walk");
    auto none = issues_of("mosaikon 1\nanim a\nstep zz\n", LintCode::E202);
    EXPECT_EQ(*none[0].fix, "this document has no sprites at all — draw one with `sprite <name> 16x16`");
    // Swapping two neighboring letters counts as two edits.
    EXPECT_EQ(edit_distance("idel", "idle"), 2u);
    // Distance is measured in characters, not bytes: `é` takes two bytes but is one edit away from
    // `e`.
    EXPECT_EQ(edit_distance("é", "e"), 1u);
}

TEST(Validate, NamesAnimsAndFrames) {
    auto dup = issues_of("mosaikon 1\nsize 1x1\nsprite a\nk\nsprite a\nk\nsprite a\nk\nanim x\nstep a\n", LintCode::E201);
    ASSERT_EQ(dup.size(), 2u);
    EXPECT_EQ(dup[0].span.line, 5u);
    EXPECT_EQ(dup[1].span.line, 7u);

    auto still = zeln::parse_reply(kTwo + "anim x\nstep idle\nstep idle\n").issues;
    // When all frames match, one finding about the whole anim replaces the one about a pair of
    // frames.
    EXPECT_TRUE(mosaikon::testing::find_code(still, LintCode::A407));
    EXPECT_FALSE(mosaikon::testing::find_code(still, LintCode::W304));

    auto w304 = issues_of(kTwo + "anim x\nstep idle\nstep idle\nstep walk\n", LintCode::W304);
    ASSERT_EQ(w304.size(), 1u);
    // Frame numbers in messages start at 1.
    EXPECT_EQ(w304[0].message, "frames 1 and 2 of anim `x` are pixel-identical");
    // Adding a tween to the anim silences the finding about the identical pair.
    EXPECT_TRUE(issues_of(kTwo + "anim x\nstep idle\nstep idle\nstep walk\ntween walk bob\n", LintCode::W304).empty());
    EXPECT_TRUE(issues_of(kTwo + "anim x\nstep idle\n", LintCode::A407).empty());

    auto noanim = zeln::parse_reply(kTwo).issues;
    EXPECT_TRUE(mosaikon::testing::find_code(noanim, LintCode::W308));
    // Without an anim, both sprites count as unused.
    EXPECT_EQ(std::count_if(noanim.begin(), noanim.end(), [](auto& i) { return i.code == LintCode::W302; }), 2);
}

TEST(Validate, PlacementsOffTheCanvas) {
    std::string text = "mosaikon 1\nsize 16x16\nsprite s\n";
    for (int i = 0; i < 16; ++i) text += std::string(16, 'k') + "\n";
    // At x = 16 the 16-wide sprite just misses the canvas; at x = 15 one column still shows. That
    // gives the -15 to 15 range in the fix.
    auto off = issues_of(text + "anim a\nstep s@16,0\nstep s@15,0\n", LintCode::W307);
    ASSERT_EQ(off.size(), 1u);
    EXPECT_EQ(off[0].message, "`s@16,0` lands completely outside the 16x16 canvas");
    EXPECT_EQ(*off[0].fix, "the offset must keep some of the sprite on screen — x between -15 and 15, y between -15 and 15");
}

TEST(Validate, SpriteChecksAndColours) {
    std::string one = "mosaikon 1\nsize 6x6\nsprite s\n";
    // This 6x6 sprite has 24 painted cells and is reported, while the 5x7 one below has 35 and is
    // not, so the number of painted cells alone doesn't decide.
    for (int i = 0; i < 6; ++i) one += ".rrrr.\n";
    EXPECT_EQ(issues_of(one + "anim a\nstep s\n", LintCode::W306)[0].message,
              "sprite `s` uses only one color (`r`) — it will read as a silhouette");
    std::string small = "mosaikon 1\nsize 5x7\nsprite s\n";
    for (int i = 0; i < 7; ++i) small += "rrrrr\n";
    EXPECT_TRUE(issues_of(small + "anim a\nstep s\n", LintCode::W306).empty());

    // The top row and the left column are solid. The right column and the bottom row each hold
    // just one or two painted cells, so they don't count.
    std::string edges = "mosaikon 1\nsize 6x6\nsprite s\nkkkkkk\nkR....\nkr....\nkR....\nkr....\nkR....\nanim a\nstep s\n";
    auto w305 = issues_of(edges, LintCode::W305);
    ASSERT_EQ(w305.size(), 1u);
    EXPECT_EQ(w305[0].message, "sprite `s` has 2 solid edges running off the canvas — it is cut off");

    // `W` appears only as a tint, which does not count as use. Unused colors of a named palette
    // such as `pico8` are not reported.
    auto w303 = issues_of("mosaikon 1\nsize 1x1\npalette\nk #000000 black\nW #ffffff white\nsprite s\nk\nanim a\n"
                          "step s[tint=W]\n",
                          LintCode::W303);
    ASSERT_EQ(w303.size(), 1u);
    EXPECT_EQ(w303[0].message, "color `W` (white) is declared but never used");
    EXPECT_TRUE(issues_of("mosaikon 1\nsize 1x1\npalette pico8\nsprite s\nk\nanim a\nstep s\n", LintCode::W303).empty());
    auto empty = issues_of("mosaikon 1\nsize 2x1\nsprite s\n..\nanim a\nstep s\n", LintCode::W301);
    EXPECT_EQ(empty[0].message, "sprite `s` is entirely transparent — nothing was drawn");
}

TEST(Validate, OverBudgetSkipsFrameChecks) {
    // The 1101 steps at 512x512 would need 288,620,544 pixels. Going over budget must stop the
    // checks that look at frames, so the offset of 600 goes unreported, but the missing `ghost`
    // sprite is still found.
    std::string text = "mosaikon 1\nsize 512x512\nsprite s 1x1\nk\nanim a\n";
    for (int i = 0; i < 1100; ++i) text += "step s@600,0\n";
    text += "step ghost\n";
    auto issues = zeln::parse_reply(text).issues;
    EXPECT_TRUE(mosaikon::testing::find_code(issues, LintCode::E011));
    EXPECT_TRUE(mosaikon::testing::find_code(issues, LintCode::E202));
    EXPECT_FALSE(mosaikon::testing::find_code(issues, LintCode::W307));
}
