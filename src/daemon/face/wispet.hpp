#pragma once
// The wispet: the Daemon's built-in pixel creature, seven looping animations
// of a 40 × 40 figure held as constant data. Each character of a row is one
// cell: a blank or '.' is transparent, every other character a colour.

#include "daemon/face/painter.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tallowin::daemon::wispet {

inline constexpr int kSide = 40;

// Rows drawn over a frame's base rows with their first cell at (dx, dy).
struct WispetOverlay {
    std::span<const std::string_view> rows;
    std::int32_t dx = 0;
    std::int32_t dy = 0;
};

struct WispetFrame {
    std::span<const std::string_view> rows;  // row 0 at the top
    std::span<const WispetOverlay> overlays;
};

struct WispetAnim {
    std::string_view name;
    std::span<const WispetFrame> frames;
    // A frame without an entry lasts `default_ms`.
    std::span<const std::uint32_t> frame_ms;
    std::uint32_t default_ms = 0;
    bool loops = true;
};

[[nodiscard]] std::span<const WispetAnim> anims();
// The animation for a mood or activity word; "idle" for any word it does not know.
[[nodiscard]] const WispetAnim& anim_for(std::string_view word);
// A scene the Daemon was asked to play, by its exact name ("working" and
// "battling" are the only other names); nothing for another name.
[[nodiscard]] const WispetAnim* scene(std::string_view name);

struct FrameAt {
    const WispetFrame* frame = nullptr;  // none: nothing to draw
    std::optional<std::chrono::milliseconds> due;
};
[[nodiscard]] FrameAt frame_at(const WispetAnim& anim, std::uint64_t elapsed_ms);

// The colour of a cell's character; nothing when it is transparent.
[[nodiscard]] std::optional<face::PremulColor> cell_color(char c);

// Paints `rows` at offset (dx, dy) of the 40 × 40 grid whose top left corner
// is (x, y), cells `cell_w` × `cell_h` apart and painted `paint_w` × `paint_h`.
void draw_rows(face::Painter& painter, std::span<const std::string_view> rows, float x, float y, float cell_w,
               float cell_h, float paint_w, float paint_h, std::int32_t dx, std::int32_t dy);
// The frame scaled to `rect`: its base rows, then its overlays in order.
void draw_frame(face::Painter& painter, const face::PaintRect& rect, const WispetFrame& frame);

} // namespace tallowin::daemon::wispet
