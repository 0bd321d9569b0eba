/*
 * Checks how a JsonDoc becomes a ZelnDocument with a list of issues. The conversion is forgiving:
 * short rows are padded, numbers out of range are clamped, and unknown modes, effects or
 * transforms are replaced or dropped. The tests therefore look at both halves of the result, the
 * repaired document and the issues that tell what was wrong. The last one checks that drawings
 * over the pixel budget are left out.
 */
#include "helpers.hpp"
#include "mosaikon/json_mode.hpp"

#include <gtest/gtest.h>

using namespace mosaikon;
using mosaikon::testing::find_code;

namespace {

// Each test converts with the aurora palette and a 16x16 canvas, so keys such as `x` are unknown
// throughout.
std::pair<ZelnDocument, Issues> convert(const JsonDoc& j) { return j.to_document(palette::aurora(), 16, 16); }

} // namespace

TEST(JsonMode, Rows) {
    // One sprite per case: a short second row, the spellings of transparent, an unknown key used
    // twice, and no rows at all.
    JsonDoc j{{{"a", {".kk.", "k"}}, {"b", {"k-_ K"}}, {"c", {"xkx"}}, {"d", {}}}, {}};
    auto [doc, issues] = convert(j);
    ASSERT_EQ(doc.sprites.size(), 4u);
    auto k = *doc.palette.index_of('k'), K = *doc.palette.index_of('K');
    const auto& a = doc.sprites[0].grid;
    EXPECT_EQ(a.width, 4);
    EXPECT_EQ(a.height, 2);
    EXPECT_EQ(a.at(0, 1), k);
    EXPECT_EQ(a.at(1, 1), kTransparent);
    const auto& b = doc.sprites[1].grid;
    // `-`, `_` and the space all read as 255, the transparent cell, while the row keeps its width
    // of 5.
    EXPECT_EQ(b.cells, (std::vector<std::uint8_t>{k, 255, 255, 255, K}));
    std::vector<std::string> e105;
    for (auto& i : issues)
        if (i.code == LintCode::E105) e105.push_back(i.message);
    // One issue is made per bad cell, not per key, so `xkx` gives the same message twice.
    EXPECT_EQ(e105, (std::vector<std::string>{"sprite `c` row 1 uses `x`, which is not in the `aurora` palette",
                                              "sprite `c` row 1 uses `x`, which is not in the `aurora` palette"}));
    // A sprite without rows still gets a grid, one cell wide.
    EXPECT_EQ(doc.sprites[3].grid.width, 1);
    JsonDoc wide{{{"w", {std::string(600, 'k')}}}, {}};
    auto [wdoc, wissues] = convert(wide);
    EXPECT_EQ(wissues[0].message, "sprite `w` is 600 pixels wide and 1 tall, but a sprite is at most 512x512");
    // The message names the real width of 600, but the grid is cut to 512.
    EXPECT_EQ(wdoc.sprites[0].grid.width, 512);
}

TEST(JsonMode, AnimsStepsAndTweens) {
    JsonAnim a;
    a.name = "x";
    a.mode = "bounce";
    a.each_ms = 0;
    // Transforms must match exactly: `flip=hv`, `move=1,0`, `Dim` and ` dim` are each refused,
    // which makes the four E205 counted below, and only `rot=270` survives.
    a.steps = {{"s", std::nullopt, 1, 2, {"flip=hv", "move=1,0", "Dim", " dim", "rot=270"}}, {"s", 0, 0, 0, {}}};
    a.tweens = {{"s", "bob", std::nullopt, std::nullopt}, {"s", "wobble", 1, 1}, {"s", "pulse", 0, 500},
                {"s", "spin", 1000, std::nullopt}};
    JsonAnim b;
    b.name = "y";
    b.mode = "sideways";
    JsonDoc j{{{"s", {"k"}}}, {a, b}};
    auto [doc, issues] = convert(j);
    ASSERT_EQ(doc.anims.size(), 2u);
    const auto& x = doc.anims[0];
    EXPECT_EQ(x.mode, AnimMode::PingPong);
    EXPECT_EQ(x.each_ms, 1u);
    // Tweens come before steps, and the unknown `wobble` is dropped: 3 tweens and 2 steps make 5
    // items.
    ASSERT_EQ(x.items.size(), 5u);
    // Left out, frames and amount become 8 and 2. Given frames are held between 1 and 256, so 0
    // turns into 1 and 1000 into 256, while an amount of 500 passes unchanged.
    EXPECT_EQ(std::get<Tween>(x.items[0]).frames, 8u);
    EXPECT_EQ(std::get<Tween>(x.items[0]).amount, 2);
    EXPECT_EQ(std::get<Tween>(x.items[1]).frames, 1u);
    EXPECT_EQ(std::get<Tween>(x.items[1]).amount, 500);
    EXPECT_EQ(std::get<Tween>(x.items[2]).frames, 256u);
    const auto& step = std::get<Step>(x.items[3]);
    EXPECT_EQ(step.placements[0].transforms, std::vector<Transform>{Transform::rotate(Rotation::Deg270)});
    // The offset comes from the step's own field, not from the refused `move=1,0`.
    EXPECT_EQ(step.placements[0].dx, 1);
    // A step may keep a time of 0, unlike the anim's each_ms, which is raised from 0 to 1.
    EXPECT_EQ(std::get<Step>(x.items[4]).ms, 0u);
    // An unknown mode falls back to Loop, and an each_ms that was not set is 120.
    EXPECT_EQ(doc.anims[1].mode, AnimMode::Loop);
    EXPECT_EQ(doc.anims[1].each_ms, 120u);
    std::size_t e205 = 0;
    for (auto& i : issues) e205 += i.code == LintCode::E205;
    EXPECT_EQ(e205, 4u);
    auto* bad_op = find_code(issues, LintCode::E205);
    EXPECT_EQ(bad_op->message, "`flip=hv` is not a transform");
    EXPECT_EQ(*bad_op->fix, "in JSON mode the transforms are: dim, lit, flip=h, flip=v, rot=90, rot=180, rot=270");
    EXPECT_EQ(find_code(issues, LintCode::E207)->message, "`wobble` is not an effect");
    EXPECT_EQ(*find_code(issues, LintCode::E207)->fix, "effects: bob, sway, shake, pulse, flash, spin, wiggle");
}

TEST(JsonMode, EmptyDocumentAndPixelBudget) {
    auto [doc, issues] = convert(JsonDoc{});
    EXPECT_TRUE(doc.sprites.empty());
    EXPECT_TRUE(issues.empty());

    JsonDoc big;
    std::vector<std::string> rows(512, std::string(512, 'k'));
    for (int i = 0; i < 65; ++i) big.sprites.push_back({"s" + std::to_string(i), rows});
    big.sprites.push_back({"late", {"x"}});
    auto [bdoc, bissues] = convert(big);
    // 64 full-size sprites use the whole budget, so `s64` and `late` are both dropped, though
    // `late` is only one pixel.
    EXPECT_EQ(bdoc.sprites.size(), 64u);
    auto* e011 = find_code(bissues, LintCode::E011);
    ASSERT_TRUE(e011);
    EXPECT_EQ(e011->message,
              "the drawings here add up to more than 16,777,216 pixels, so 2 sprite(s) from `s64` on were not loaded");
    // `late` uses an unknown key, but a sprite left out for the budget must not add issues about
    // its cells.
    EXPECT_FALSE(find_code(bissues, LintCode::E105));
}
