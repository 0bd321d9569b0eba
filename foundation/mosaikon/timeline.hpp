#pragma once
// Baking animations into canvas-sized frames, and playing them back.

#include "mosaikon/document.hpp"
#include "mosaikon/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mosaikon {

struct FramePlan {
    std::vector<Placement> placements;
    std::optional<std::uint32_t> duration;
    SourceSpan span;
};

struct Frame {
    Grid grid;
    std::uint32_t duration = 1;
    std::uint32_t start = 0;
};

struct BakedAnim {
    std::string name;
    std::vector<Frame> frames;
    std::uint32_t total = 1;
    std::uint16_t width = 0, height = 0;
    AnimMode mode = AnimMode::Loop;

    [[nodiscard]] std::vector<std::size_t> play_order() const;
    [[nodiscard]] std::size_t frame_at(std::uint64_t elapsed_ms) const;
};

namespace timeline {
[[nodiscard]] Expected<BakedAnim> bake_anim(const ZelnDocument& doc, const Anim& anim);
[[nodiscard]] std::vector<FramePlan> frame_plans(const Anim& anim);
[[nodiscard]] std::vector<FramePlan> tween_plans(const Tween& tween, std::uint32_t default_ms);
// Applies a placement's transforms other than moves; gives the grid and its position.
struct Placed {
    Grid grid;
    std::int32_t x = 0, y = 0;
};
[[nodiscard]] Placed place(const Grid& sprite, const Placement& p, const Palette& palette);
} // namespace timeline

} // namespace mosaikon
