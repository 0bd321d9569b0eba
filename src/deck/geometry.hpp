#pragma once
// The arithmetic of the deck: weights, the rule that shares a length among
// weighted parts, and the pair rule of a resize. Nothing here stores a size;
// rectangles are worked out afresh from weights every frame.

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace tallowin::deck {

// A length or weight the layout can use: positive and finite.
[[nodiscard]] inline bool usable(float v) { return v > 0.0f && std::isfinite(v); }

using TabId = std::uint64_t;

// Between neighbouring rows, cells of a row, and side columns and the body.
inline constexpr float kGap = 13.0f;
// The weight rule's stand-in for an unusable weight, and the least a resized
// part keeps (and leaves to its neighbour).
inline constexpr float kMinWeight = 0.05f;
inline constexpr float kMaxWeight = 1'000'000.0f;
// A pair summing to at most this is split evenly instead of clamped.
inline constexpr float kTinyPair = 0.1f;
// The smallest positive normal float: the floor of an even split.
inline constexpr float kSmallestSplit = 1.1754944e-38f;

struct Vec2 {
    float x = 0.0f;
    float y = 0.0f;
    bool operator==(const Vec2&) const = default;
};

// In points, minimum corner and maximum corner.
struct Rect {
    float min_x = 0.0f;
    float min_y = 0.0f;
    float max_x = 0.0f;
    float max_y = 0.0f;

    [[nodiscard]] float width() const { return max_x - min_x; }
    [[nodiscard]] float height() const { return max_y - min_y; }
    [[nodiscard]] Vec2 center() const { return {(min_x + max_x) * 0.5f, (min_y + max_y) * 0.5f}; }
    [[nodiscard]] bool is_finite() const;
    // Edges count as inside.
    [[nodiscard]] bool contains(Vec2 p) const;
    bool operator==(const Rect&) const = default;
};

struct Span {
    float start = 0.0f;
    float end = 0.0f;
    bool operator==(const Span&) const = default;
};

// One laid-out tile.
struct TilePlacement {
    TabId tab = 0;
    Rect rect;
    bool operator==(const TilePlacement&) const = default;
};

// The weight rule every deck computation reads weights through: a positive
// finite weight (subnormals included) counts as itself, capped at 1,000,000;
// anything else counts as 0.05.
[[nodiscard]] float clamp_weight(float weight);

// Shares [lo, hi] among the weights with `gap` between neighbours; one span
// per weight, in order. The last span always ends exactly at hi.
[[nodiscard]] std::vector<Span> distribute(std::span<const float> weights, float lo, float hi, float gap);

struct WeightPair {
    float own = 0.0f;
    float neighbour = 0.0f;
    bool operator==(const WeightPair&) const = default;
};

// Moves `delta` of weight from the neighbour to `own` (both already through
// the weight rule), keeping the pair's sum and at least 0.05 on either side.
[[nodiscard]] WeightPair split_pair(float own, float neighbour, float delta);

}  // namespace tallowin::deck
