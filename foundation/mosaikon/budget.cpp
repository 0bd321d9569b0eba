/*
 * Prices the baking of animations in frames and composited pixels, and refuses documents that cost
 * too much. BudgetContext gathers the canvas area and sprite areas once, anim_cost prices one anim
 * from them, and the two check functions compare the result with the limits. On failure
 * over_budget_issue words the error, about frames or about pixels depending on which limit was
 * passed. Sums and products stick at kMax instead of wrapping, so a huge document cannot come out
 * looking cheap.
 */
#include "mosaikon/budget.hpp"

#include "mosaikon/parse.hpp"

#include <fmt/format.h>
#include <limits>

namespace mosaikon {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Comparing with kMax - b finds the overflow before it happens; testing a + b afterwards would
// look at a value that had already wrapped.
std::uint64_t add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }
std::uint64_t mul(std::uint64_t a, std::uint64_t b) {
    // The test for zero guards the division, and 0 * b is then simply 0.
    if (a != 0 && b > kMax / a) return kMax;
    return a * b;
}

std::uint64_t item_frames(const AnimItem& item) {
    if (const auto* tw = std::get_if<Tween>(&item)) return std::min<std::uint64_t>(tw->frames, kMaxTweenFrames);
    return 1;
}

} // namespace

BudgetContext::BudgetContext(const ZelnDocument& doc)
    : canvas_area(std::uint64_t{doc.width} * doc.height) {
    // try_emplace keeps the first entry for a repeated name, the same choice find_sprite makes.
    // One side is widened before multiplying so that the product is worked out in 64 bits.
    for (const auto& s : doc.sprites) areas.try_emplace(s.name, std::uint64_t{s.grid.width} * s.grid.height);
}

namespace budget {

// Works in two passes: count frames first, then add up pixels. On a 16x16 canvas, a step with one
// untransformed 16x16 sprite costs 256 + 64 for the canvas plus 256 + 16 for the placement, 592 in
// all; an 8-frame bob of that sprite costs 8 * 592 = 4736.
AnimPrice anim_cost(const BudgetContext& ctx, const Anim& anim) {
    std::uint64_t frames = 0;
    for (const auto& item : anim.items) frames = add(frames, item_frames(item));
    // With too many frames the pixel count no longer matters, so the second pass is skipped and
    // the cost is kMax, which fails the cost check as well.
    if (frames > kMaxBakedFrames) return {frames, kMax};
    const std::uint64_t c = add(ctx.canvas_area, 64);
    std::uint64_t cost = 0;
    for (const auto& item : anim.items) {
        if (const auto* step = std::get_if<Step>(&item)) {
            std::uint64_t s = c;
            for (const auto& p : step->placements) {
                std::uint64_t copies = 1;
                // Each transform other than a Move charges the sprite's area once more. One such
                // transform on the 16x16 sprite makes 2 copies, 512 pixels in place of 256.
                for (const auto& t : p.transforms) copies += t.kind != Transform::Kind::Move;
                s = add(s, add(mul(ctx.area(p.sprite), copies), 16));
            }
            cost = add(cost, s);
        } else {
            const auto& tw = std::get<Tween>(item);
            // The three effects that shift the sprite charge its area once per frame; the others
            // charge it twice. A name with no sprite has area 0 and leaves just the fixed part.
            std::uint64_t k = tw.effect == TweenEffect::Bob || tw.effect == TweenEffect::Sway ||
                                      tw.effect == TweenEffect::Shake
                                  ? 1
                                  : 2;
            cost = add(cost, mul(std::min<std::uint64_t>(tw.frames, kMaxTweenFrames),
                                 add(add(c, 16), mul(ctx.area(tw.sprite), k))));
        }
    }
    return {frames, cost};
}

LintIssue over_budget_issue(std::uint32_t width, std::uint32_t height, const Anim& anim, std::uint64_t anim_frames,
                            std::uint64_t total_frames, std::uint64_t total_cost) {
    auto name = parse::clip(anim.name);
    // If the frame total is within its limit, the pixel cost must be what failed. A kMax cost from
    // the shortcut in anim_cost is not printed here, because the frame total is then over its
    // limit too.
    if (total_frames <= kMaxBakedFrames) {
        // The average cost per frame turns the budget into a frame count. At 524368 pixels per
        // frame, 268435456 / 524368 allows 511 frames. Both divisors are kept from being zero.
        std::uint64_t per = total_cost / (total_frames == 0 ? 1 : total_frames);
        if (per == 0) per = 1;
        std::uint64_t afford = per > kCostBudget ? 0 : kCostBudget / per;
        return make_issue(
            LintCode::E011, Severity::Error, anim.span,
            fmt::format("baking every anim means compositing {} pixels — {} frames on a {}x{} canvas — and the "
                        "budget is {}",
                        group_thousands(total_cost), group_thousands(total_frames), width, height,
                        group_thousands(kCostBudget)),
            fmt::format("at {}x{}, cut to about {} frames in total (you have {}; `{}` has {}), or shrink the canvas "
                        "— `size 64x64` costs a sixty-fourth of `size 512x512` per frame",
                        width, height, group_thousands(afford), group_thousands(total_frames), name,
                        group_thousands(anim_frames)));
    }
    return make_issue(LintCode::E011, Severity::Error, anim.span,
                      fmt::format("the anims here add up to {} frames; the most a document may bake is {}",
                                  group_thousands(total_frames), group_thousands(kMaxBakedFrames)),
                      fmt::format("cut frames until they total at most {} — `{}` alone has {}; a tween reads fine "
                                  "at `frames=8`, and a still pose needs one `step`, not a hundred",
                                  group_thousands(kMaxBakedFrames), name, group_thousands(anim_frames)));
}

// Prices one anim on its own, so its frames serve as both the anim's count and the total in the
// message.
Expected<AnimPrice, LintIssue> check_anim(const ZelnDocument& doc, const Anim& anim) {
    BudgetContext ctx(doc);
    auto price = anim_cost(ctx, anim);
    if (price.frames <= kMaxBakedFrames && price.cost <= kCostBudget) return price;
    return unexpected(over_budget_issue(doc.width, doc.height, anim, price.frames, price.frames, price.cost));
}

Expected<DocumentCost, LintIssue> check_document(const ZelnDocument& doc) {
    // Checked before anything is priced. Index kMaxAnims is the first anim past the limit, and it
    // exists because the size is larger than that.
    if (doc.anims.size() > kMaxAnims)
        return unexpected(make_issue(
            LintCode::E011, Severity::Error, doc.anims[kMaxAnims].span,
            fmt::format("this document declares {} anims; the most one document may have is {}", doc.anims.size(),
                        kMaxAnims),
            fmt::format("merge or delete anims until there are at most {} — a whole character sheet (idle, walk, "
                        "run, jump and hurt in four directions) is about 24",
                        kMaxAnims)));
    BudgetContext ctx(doc);
    DocumentCost total{doc.anims.size(), 0, 0};
    // Runs parallel to doc.anims, so an index found in one is valid in the other.
    std::vector<AnimPrice> prices;
    prices.reserve(doc.anims.size());
    for (const auto& a : doc.anims) {
        prices.push_back(anim_cost(ctx, a));
        total.frames = add(total.frames, prices.back().frames);
        total.cost = add(total.cost, prices.back().cost);
    }
    if (total.frames <= kMaxBakedFrames && total.cost <= kCostBudget) return total;
    // Blames the costliest anim, then the one with more frames, then the earlier one. The frame
    // tie-break matters when several anims are over the frame limit, as they share the cost kMax.
    // Starting at 0 is valid because a document without anims totals zero and has returned by now.
    std::size_t blame = 0;
    for (std::size_t i = 1; i < prices.size(); ++i)
        if (prices[i].cost > prices[blame].cost ||
            (prices[i].cost == prices[blame].cost && prices[i].frames > prices[blame].frames))
            blame = i;
    return unexpected(over_budget_issue(doc.width, doc.height, doc.anims[blame], prices[blame].frames, total.frames,
                                        total.cost));
}

} // namespace budget

} // namespace mosaikon
