/*
 * Checks the path from an anim to playable frames in three stages: tweens expand into frame plans,
 * plans are baked into grids with start times, and a playback time is mapped to a frame index.
 * Documents for baking come from reply text, while tweens and baked anims for the other stages are
 * built by hand so that each stage is tested alone.
 */
#include "helpers.hpp"
#include "mosaikon/reply.hpp"
#include "mosaikon/timeline.hpp"

#include <gtest/gtest.h>

using namespace mosaikon;

namespace {

ZelnDocument doc_of(std::string_view text) { return zeln::parse_reply(text).document; }

// Reads one axis of the first transform of each plan's first placement. A plan with no transform
// counts as 0, so this list alone can't tell "no move" from "move by 0".
std::vector<std::int32_t> moves(const std::vector<FramePlan>& plans, bool vertical) {
    std::vector<std::int32_t> out;
    for (const auto& p : plans) {
        const auto& t = p.placements[0].transforms;
        out.push_back(t.empty() ? 0 : vertical ? t[0].dy : t[0].dx);
    }
    return out;
}

Tween tween(TweenEffect e, std::uint32_t frames, std::int32_t amount, std::optional<std::uint32_t> total = {}) {
    Tween t;
    t.sprite = "s";
    t.effect = e;
    t.frames = frames;
    t.amount = amount;
    t.total_ms = total;
    return t;
}

// Builds an anim of blank 1x1 frames, each starting where the one before it ended. `total` sums
// the stored frames once, even for ping-pong.
BakedAnim frames_of(std::vector<std::uint32_t> durations, AnimMode mode) {
    BakedAnim b;
    b.mode = mode;
    std::uint32_t start = 0;
    for (auto d : durations) {
        b.frames.push_back({Grid(1, 1), d, start});
        start += d;
    }
    b.total = start;
    return b;
}

} // namespace

TEST(Timeline, TweenPlans) {
    auto bob = timeline::tween_plans(tween(TweenEffect::Bob, 8, 2), 120);
    // One sine cycle over 8 frames, going up first because y grows downward: at 45 degrees 2 *
    // 0.707 = 1.41 rounds to 1, and at 90 degrees it reaches 2.
    EXPECT_EQ(moves(bob, true), (std::vector<std::int32_t>{0, -1, -2, -1, 0, 1, 2, 1}));
    // At the zero crossings the plan carries no transform at all, unlike `Shake` below, which
    // keeps a move by 0,0.
    EXPECT_TRUE(bob[0].placements[0].transforms.empty());
    EXPECT_TRUE(bob[4].placements[0].transforms.empty());
    auto sway = timeline::tween_plans(tween(TweenEffect::Sway, 8, 2), 120);
    EXPECT_EQ(moves(sway, false), (std::vector<std::int32_t>{0, 1, 2, 1, 0, -1, -2, -1}));
    for (const auto& p : timeline::tween_plans(tween(TweenEffect::Shake, 6, 0), 120))
        EXPECT_EQ(p.placements[0].transforms, std::vector<Transform>{Transform::move(0, 0)});
    auto pulse = timeline::tween_plans(tween(TweenEffect::Pulse, 5, 1), 120);
    // With an odd count the extra frame goes to the dim half: three dim, two lit.
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(pulse[i].placements[0].transforms[0], i < 3 ? Transform::dim() : Transform::lit());
    // The total is split evenly and rounded down, 100 / 8 = 12, but never below 1 ms, as 5 / 8
    // shows on the next line.
    for (auto d : timeline::tween_plans(tween(TweenEffect::Bob, 8, 2, 100), 120)) EXPECT_EQ(d.duration, 12u);
    for (auto d : timeline::tween_plans(tween(TweenEffect::Bob, 8, 2, 5), 120)) EXPECT_EQ(d.duration, 1u);
    // Frame counts are capped at 256, and a count of 0 gives no plans.
    EXPECT_EQ(timeline::tween_plans(tween(TweenEffect::Bob, 1000, 2), 120).size(), 256u);
    EXPECT_TRUE(timeline::tween_plans(tween(TweenEffect::Bob, 0, 2), 120).empty());
}

TEST(Timeline, CompositingOrderOffsetsAndMoves) {
    auto d = doc_of("mosaikon 1\nsize 4x4\nsprite a 2x2\nrr\nrr\nsprite b 1x1\nk\nsprite c 2x1\nWk\n"
                    "anim x\nstep a + b + c\nstep a@-1,-1\nstep a@9,9\nstep c[move=1,0,rot=90]\nstep c@1,0[rot=90]\n");
    auto baked = timeline::bake_anim(d, d.anims[0]);
    ASSERT_TRUE(baked) << baked.error().to_string();
    const auto& f = baked->frames;
    auto k = *d.palette.index_of('k'), W = *d.palette.index_of('W'), r = *d.palette.index_of('r');
    // Later placements cover earlier ones: `c` lies on top at (0,0) and (1,0), and `a` shows
    // through at (1,1).
    EXPECT_EQ(f[0].grid.at(0, 0), W);
    EXPECT_EQ(f[0].grid.at(1, 0), k);
    EXPECT_EQ(f[0].grid.at(1, 1), r);
    // Shifted by -1,-1, only the bottom-right cell of the 2x2 sprite stays on the canvas.
    EXPECT_EQ(f[1].grid.at(0, 0), r);
    EXPECT_EQ(f[1].grid.at(1, 0), kTransparent);
    // A sprite wholly off the canvas bakes to a blank frame, not an error.
    EXPECT_EQ(f[2].grid, Grid(4, 4));
    // A move inside the brackets acts like the `@` offset, even when a rotation follows it.
    EXPECT_EQ(f[3].grid, f[4].grid);
    // Three earlier frames at the default 120 ms give 360.
    EXPECT_EQ(f[3].start, 360u);
}

TEST(Timeline, BakeFailures) {
    auto d = doc_of("mosaikon 1\nsize 4x4\nsprite a 1x1\nk\nanim x\nstep x\nstep x\nanim y\ntween a bob frames=0\n");
    auto missing = timeline::bake_anim(d, d.anims[0]);
    ASSERT_FALSE(missing);
    // Both steps name the same missing sprite and each is reported; repeats are not merged.
    EXPECT_EQ(missing.error().issues.size(), 2u);
    EXPECT_EQ(missing.error().issues[0].message, "no sprite called `x`");
    EXPECT_EQ(missing.error().to_string(), "2 error(s) in mosaikon document");
    // An anim with no steps or tweens is a failure rather than an empty result.
    Anim empty{"e", {}, 120, {9, 1, 0}};
    auto none = timeline::bake_anim(d, empty);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().issues[0].message, "anim `e` has no frames to play");
    EXPECT_EQ(none.error().issues[0].code, LintCode::E203);
}

TEST(Timeline, PlayOrderAndFrameAt) {
    using V = std::vector<std::size_t>;
    // The way back leaves out both end frames, so neither shows twice in a row. With one or two
    // frames there is nothing to add.
    EXPECT_EQ(frames_of({1, 1, 1, 1}, AnimMode::PingPong).play_order(), (V{0, 1, 2, 3, 2, 1}));
    EXPECT_EQ(frames_of({1}, AnimMode::PingPong).play_order(), (V{0}));
    EXPECT_EQ(frames_of({1, 1}, AnimMode::PingPong).play_order(), (V{0, 1}));
    // One ping-pong cycle is 6 * 100 = 600 ms although `total` is 400. Time 450 falls in slot 4 of
    // the play order, which is frame 2, and 600 wraps to the start.
    auto pp = frames_of({100, 100, 100, 100}, AnimMode::PingPong);
    EXPECT_EQ(pp.frame_at(350), 3u);
    EXPECT_EQ(pp.frame_at(450), 2u);
    EXPECT_EQ(pp.frame_at(550), 1u);
    EXPECT_EQ(pp.frame_at(600), 0u);
    auto once = frames_of({100, 100}, AnimMode::Once);
    // A one-shot anim holds its last frame from its end onward, where the loop below wraps to
    // frame 0.
    EXPECT_EQ(once.frame_at(200), 1u);
    EXPECT_EQ(once.frame_at(99999), 1u);
    auto loop = frames_of({100, 100}, AnimMode::Loop);
    EXPECT_EQ(loop.frame_at(200), 0u);
    EXPECT_EQ(loop.frame_at(150), 1u);
}
