/*
 * Checks the limits a document must pass before its anims are baked: number of anims, total frames
 * and compositing cost. The helpers build documents in memory instead of parsing text, so a case
 * can sit exactly on a limit and then step over it. Spans are filled in by hand where the error's
 * line is compared.
 */
#include "helpers.hpp"
#include "mosaikon/budget.hpp"
#include "mosaikon/reply.hpp"

#include <gtest/gtest.h>

using namespace mosaikon;

namespace {

Step step_of(std::string sprite, std::vector<Transform> t = {}) {
    return Step{{Placement{std::move(sprite), std::move(t), 0, 0, {}}}, std::nullopt, {}};
}

Tween tween_of(std::string sprite, TweenEffect e, std::uint32_t frames) {
    Tween t;
    t.sprite = std::move(sprite);
    t.effect = e;
    t.frames = frames;
    return t;
}

// Square canvas and one square sprite named `big`, filled with palette index 0. The two sides are
// separate so a case can keep the cost low while raising the frame count.
ZelnDocument doc_with(std::uint16_t side, std::uint16_t sprite_side) {
    ZelnDocument d;
    d.width = d.height = side;
    d.sprites.push_back({"big", Grid(sprite_side, sprite_side, 0), {2, 1, 0}});
    return d;
}

} // namespace

TEST(Budget, AnimCountLimit) {
    auto d = doc_with(16, 16);
    for (std::uint32_t i = 0; i < 128; ++i) d.anims.push_back(Anim{"a", {step_of("big")}, 120, {i + 10, 1, 0}});
    EXPECT_TRUE(budget::check_document(d));
    // This anim alone has 100 * 256 = 25,600 frames, over the frame limit too. The expected
    // message shows that the anim count is reported first, on the line of the 129th anim.
    Anim huge{"x", {}, 120, {500, 1, 0}};
    for (int i = 0; i < 100; ++i) huge.items.emplace_back(tween_of("big", TweenEffect::Bob, 256));
    d.anims.push_back(huge);
    auto r = budget::check_document(d);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "this document declares 129 anims; the most one document may have is 128");
    EXPECT_EQ(r.error().span.line, 500u);
}

TEST(Budget, FrameLimit) {
    // The tiny canvas keeps the cost low, so the frame limit is the one reached. 64 * 256 is
    // exactly 16,384 and passes; one more step fails.
    auto d = doc_with(4, 1);
    Anim a{"walk", {}, 120, {3, 1, 0}};
    for (int i = 0; i < 64; ++i) a.items.emplace_back(tween_of("big", TweenEffect::Bob, 256));
    d.anims.push_back(a);
    auto ok = budget::check_document(d);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->frames, 16384u);
    d.anims[0].items.emplace_back(step_of("big"));
    auto over = budget::check_document(d);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, "the anims here add up to 16,385 frames; the most a document may bake is 16,384");
    EXPECT_EQ(*over.error().fix, "cut frames until they total at most 16,384 — `walk` alone has 16,385; a tween reads "
                                 "fine at `frames=8`, and a still pose needs one `step`, not a hundred");
    EXPECT_FALSE(budget::check_anim(d, d.anims[0]));
}

TEST(Budget, CostLimitAdvisesFrames) {
    auto d = doc_with(512, 512);
    BudgetContext ctx(d);
    Anim one{"still", {step_of("big")}, 120, {}};
    // 512 * 512 for the canvas and the same again for the sprite make 524,288, plus a fixed 80.
    EXPECT_EQ(budget::anim_cost(ctx, one).cost, 524'368u);
    Anim a{"pose", {}, 120, {7, 1, 0}};
    for (int i = 0; i < 512; ++i) a.items.emplace_back(step_of("big"));
    d.anims.push_back(a);
    auto r = budget::check_document(d);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "baking every anim means compositing 268,476,416 pixels — 512 frames on a 512x512 "
                                 "canvas — and the budget is 268,435,456");
    // 268,435,456 / 524,368 is about 511.9, cut down to 511 so that following the advice fits the
    // budget.
    EXPECT_EQ(*r.error().fix, "at 512x512, cut to about 511 frames in total (you have 512; `pose` has 512), or shrink "
                              "the canvas — `size 64x64` costs a sixty-fourth of `size 512x512` per frame");
}

TEST(Budget, TransformsEffectsAndMissingSprites) {
    auto d = doc_with(8, 4);
    BudgetContext ctx(d);
    auto cost = [&](AnimItem item) { return budget::anim_cost(ctx, Anim{"a", {std::move(item)}, 120, {}}).cost; };
    auto plain = cost(step_of("big"));
    // Moving is free, while dimming or flipping adds 16, which matches the 4x4 area of the sprite.
    EXPECT_EQ(cost(step_of("big", {Transform::move(1, 1)})), plain);
    EXPECT_EQ(cost(step_of("big", {Transform::dim()})), plain + 16);
    EXPECT_EQ(cost(step_of("big", {Transform::flip(FlipAxis::Horizontal)})), plain + 16);
    // A missing sprite is charged without any sprite area: 64 canvas pixels plus the same fixed
    // 80.
    EXPECT_EQ(cost(step_of("ghost")), 64u + 64 + 16);
    EXPECT_EQ(cost(tween_of("big", TweenEffect::Pulse, 1)) - cost(tween_of("big", TweenEffect::Bob, 1)), 16u);
    // A document with no anims passes with zero totals.
    ZelnDocument empty;
    auto none = budget::check_document(empty);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->frames, 0u);
    EXPECT_EQ(none->cost, 0u);
}
