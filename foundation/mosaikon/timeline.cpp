/*
 * Expands an anim into frame plans, one for a step and several for a tween, then paints each plan
 * onto a canvas-sized grid to build a BakedAnim. Tweens become ordinary placements with at most
 * one transform, so both kinds go through the same compositing loop. The price check runs before
 * anything is expanded, and missing sprites are gathered so that one bake reports them together.
 * Playback needs just the baked frame times, total and mode, not the document.
 */
#include "mosaikon/timeline.hpp"

#include "mosaikon/budget.hpp"

#include <cmath>
#include <fmt/format.h>
#include <numbers>
#include <unordered_map>

namespace mosaikon {

namespace {

// Stops at the 32-bit maximum instead of wrapping, so start times in bake_anim never run backwards
// on a very long anim.
std::uint32_t add_sat(std::uint32_t a, std::uint32_t b) {
    std::uint64_t s = std::uint64_t{a} + b;
    return s > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(s);
}

// Signed overflow is undefined in C++, so the sum is done on unsigned values and wraps: 2147483647
// + 1 gives -2147483648.
std::int32_t wrap_add(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

} // namespace

std::vector<std::size_t> BakedAnim::play_order() const {
    std::vector<std::size_t> order;
    const auto n = frames.size();
    for (std::size_t i = 0; i < n; ++i) order.push_back(i);
    // Ping-pong appends the inner frames in reverse and leaves out both ends, so neither plays
    // twice in a row when the cycle repeats: four frames give 0 1 2 3 2 1.
    if (mode == AnimMode::PingPong && n > 1)
        for (std::size_t i = n - 2; i >= 1; --i) order.push_back(i);
    return order;
}

std::size_t BakedAnim::frame_at(std::uint64_t t) const {
    const auto n = frames.size();
    // An empty anim also answers 0, so a caller must know there is a frame before indexing with
    // it. Past this point n - 2 cannot underflow.
    if (n <= 1) return 0;
    const std::uint64_t tot = total == 0 ? 1 : total;
    switch (mode) {
    case AnimMode::Loop: t %= tot; break;
    case AnimMode::Once:
        if (t >= tot) return n - 1;
        break;
    case AnimMode::PingPong: {
        // A full ping-pong is the forward run plus the inner frames again. Durations 100, 50 and
        // 200 give a total of 350 and a cycle of 400, so t = 360 is 10 ms into the way back and
        // lands on frame 1.
        std::uint64_t cycle = tot;
        for (std::size_t i = 1; i + 1 < n; ++i) cycle += frames[i].duration;
        t %= cycle;
        break;
    }
    }
    if (t < tot) {
        for (std::size_t i = 0; i < n; ++i)
            if (std::uint64_t{frames[i].start} + frames[i].duration > t) return i;
        return n - 1;
    }
    std::uint64_t r = t - tot;
    for (std::size_t i = n - 2; i >= 1; --i) {
        if (r < frames[i].duration) return i;
        r -= frames[i].duration;
    }
    return 0;
}

namespace timeline {

std::vector<FramePlan> tween_plans(const Tween& tw, std::uint32_t default_ms) {
    std::vector<FramePlan> plans;
    const std::uint32_t n = std::min(tw.frames, kMaxTweenFrames);
    if (n == 0) return plans;
    // Whole division drops the remainder: 100 ms over 3 frames gives 33 each. A total smaller than
    // the frame count still yields 1 ms.
    std::uint32_t dur = tw.total_ms ? std::max<std::uint32_t>(*tw.total_ms / n, 1) : default_ms;
    const float a = static_cast<float>(tw.amount);
    constexpr std::pair<int, int> kShake[6] = {{1, 0}, {-1, 1}, {1, -1}, {-1, 0}, {0, 1}, {0, -1}};
    for (std::uint32_t i = 0; i < n; ++i) {
        float phase = static_cast<float>(i) / static_cast<float>(n);
        float s = std::sin(phase * (2.0f * std::numbers::pi_v<float>));
        // One sine period spans the tween, rounded to whole pixels: amount 2 over 4 frames gives
        // 0, 2, 0, -2. Bob negates it, so a positive amount first swings toward row 0.
        auto wave = static_cast<std::int32_t>(std::round(a * s));
        std::optional<Transform> t;
        switch (tw.effect) {
        case TweenEffect::Bob:
            if (wave != 0) t = Transform::move(0, -wave);
            break;
        case TweenEffect::Sway:
            if (wave != 0) t = Transform::move(wave, 0);
            break;
        case TweenEffect::Shake: {
            auto [sx, sy] = kShake[i % 6];
            t = Transform::move(sx * tw.amount, sy * tw.amount);
            break;
        }
        case TweenEffect::Pulse: t = i < (n + 1) / 2 ? Transform::dim() : Transform::lit(); break;
        case TweenEffect::Flash:
            if (i == 0) t = Transform::lit();
            break;
        case TweenEffect::Spin:
            // Remainders 1, 2 and 3 become Rotation values 0, 1 and 2, so this cast depends on the
            // enumerator order. Frames 0, 4, 8 and so on stay unturned.
            if (i % 4 != 0) t = Transform::rotate(static_cast<Rotation>(i % 4 - 1));
            break;
        case TweenEffect::Wiggle:
            if (i % 2 == 1) t = Transform::flip(FlipAxis::Horizontal);
            break;
        }
        Placement p{tw.sprite, {}, 0, 0, tw.span};
        if (t) p.transforms.push_back(*t);
        plans.push_back(FramePlan{{std::move(p)}, dur, tw.span});
    }
    return plans;
}

std::vector<FramePlan> frame_plans(const Anim& anim) {
    std::vector<FramePlan> plans;
    for (const auto& item : anim.items) {
        if (const auto* step = std::get_if<Step>(&item)) {
            plans.push_back(FramePlan{step->placements, step->ms, step->span});
        } else {
            auto more = tween_plans(std::get<Tween>(item), anim.each_ms);
            plans.insert(plans.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
        }
    }
    return plans;
}

Placed place(const Grid& sprite, const Placement& p, const Palette& palette) {
    Placed out{sprite, p.dx, p.dy};
    for (const auto& t : p.transforms) {
        if (t.kind == Transform::Kind::Move) {
            // Moves add to the position here; Transform::apply would shift the cells inside the
            // sprite's own grid instead.
            out.x = wrap_add(out.x, t.dx);
            out.y = wrap_add(out.y, t.dy);
        } else {
            out.grid = t.apply(out.grid, palette);
        }
    }
    return out;
}

Expected<BakedAnim> bake_anim(const ZelnDocument& doc, const Anim& anim) {
    auto price = budget::check_anim(doc, anim);
    if (!price) return unexpected(ZelnError::of_issues({price.error()}));
    auto plans = frame_plans(anim);
    std::unordered_map<std::string_view, const Sprite*> by_name;
    for (const auto& s : doc.sprites) by_name.try_emplace(s.name, &s);

    Issues issues;
    BakedAnim baked{anim.name, {}, 1, doc.width, doc.height, anim.mode};
    baked.frames.reserve(plans.size());
    std::uint32_t running = 0;
    for (const auto& plan : plans) {
        Frame frame{Grid(doc.width, doc.height), 1, running};
        for (const auto& p : plan.placements) {
            auto it = by_name.find(p.sprite);
            if (it == by_name.end()) {
                issues.push_back(make_issue(LintCode::E202, Severity::Error, p.span,
                                            fmt::format("no sprite called `{}`", p.sprite),
                                            "draw it, or point the step at a sprite that exists"));
                // Carrying on lets the remaining placements be checked too. The unfinished frames
                // are dropped below once any issue exists.
                continue;
            }
            // Most placements carry no recolouring transform: composite the sprite itself.
            bool reshaped = false;
            std::int32_t px = p.dx, py = p.dy;
            for (const auto& t : p.transforms) {
                if (t.kind == Transform::Kind::Move) {
                    px = wrap_add(px, t.dx);
                    py = wrap_add(py, t.dy);
                } else {
                    reshaped = true;
                }
            }
            Placed placed;
            if (reshaped) placed = place(it->second->grid, p, doc.palette);
            const Grid& g = reshaped ? placed.grid : it->second->grid;
            // Columns are clipped up front in 64 bits, because negating the smallest 32-bit offset
            // would overflow. With px = -3 and a 16-wide sprite on a 16-wide canvas, x runs from 3
            // to 15 and fills canvas columns 0 to 12. A sprite fully off to one side leaves x0 >=
            // x1 and paints nothing.
            const std::int64_t x0 = std::max<std::int64_t>(0, -std::int64_t{px});
            const std::int64_t x1 = std::min<std::int64_t>(g.width, std::int64_t{doc.width} - px);
            for (std::int64_t y = 0; y < g.height && x0 < x1; ++y) {
                const std::int64_t cy = std::int64_t{py} + y;
                if (cy < 0 || cy >= doc.height) continue;
                const std::uint8_t* src = g.cells.data() + y * g.width;
                std::uint8_t* row = frame.grid.cells.data() + cy * doc.width;
                for (std::int64_t x = x0; x < x1; ++x)
                    if (src[x] != kTransparent) row[px + x] = src[x];
            }
        }
        // Zero is raised to 1 so that a frame always covers some time in frame_at.
        frame.duration = std::max<std::uint32_t>(plan.duration.value_or(anim.each_ms), 1);
        running = add_sat(running, frame.duration);
        baked.frames.push_back(std::move(frame));
    }
    if (!issues.empty()) return unexpected(ZelnError::of_issues(std::move(issues)));
    if (baked.frames.empty())
        return unexpected(ZelnError::of_issues({make_issue(LintCode::E203, Severity::Error, anim.span,
                                                           fmt::format("anim `{}` has no frames to play", anim.name),
                                                           "add `step <sprite> 120ms` lines")}));
    baked.total = running == 0 ? 1 : running;
    return baked;
}

} // namespace timeline

} // namespace mosaikon
