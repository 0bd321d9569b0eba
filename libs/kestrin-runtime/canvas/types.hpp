#pragma once
// The records a canvas is drawn with: colours, the current path in double
// precision, pixel rectangles and views of pixel buffers.

#include <cstdint>
#include <span>
#include <vector>

namespace kestrin_runtime {

inline constexpr std::uint32_t kMaxCanvasPixels = 4096;  // per side
inline constexpr double kMaxCoordinate = 1e15;           // path coordinates and radii are clamped here
inline constexpr std::uint64_t kMaxPathElements = 65535; // an add is refused once the count is above this
inline constexpr float kMaxLineWidth = 4096.0f;
inline constexpr float kMaxFontSize = 10000.0f;

// Straight colour bytes with a separate opacity; drawing premultiplies it.
struct CanvasColor {
    float alpha = 1.0f;
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend bool operator==(const CanvasColor&, const CanvasColor&) = default;
};

struct PathPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const PathPoint&, const PathPoint&) = default;
};

// A line to `point`, or a full circle round `point` (its centre) that begins and
// ends at centre + (radius, 0) and runs clockwise on screen.
struct PathSegment {
    enum class Kind : std::uint8_t { Line, Circle };
    Kind kind = Kind::Line;
    PathPoint point;
    double radius = 0;
    friend bool operator==(const PathSegment&, const PathSegment&) = default;
};

struct Subpath {
    std::vector<PathSegment> segments;
    PathPoint start;
    bool closed = false;
    friend bool operator==(const Subpath&, const Subpath&) = default;
};

// Pixel edges; right and bottom exclusive.
struct PixelRect {
    std::uint32_t left = 0;
    std::uint32_t top = 0;
    std::uint32_t right = 0;
    std::uint32_t bottom = 0;
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// The pixels drawn on so far: the union of every rectangle it was widened by.
struct DirtyRect {
    bool set = false;
    std::uint32_t x0 = 0;
    std::uint32_t y0 = 0;
    std::uint32_t x1 = 0; // exclusive
    std::uint32_t y1 = 0; // exclusive
    friend bool operator==(const DirtyRect&, const DirtyRect&) = default;

    // `r` must not be empty.
    void widen(const PixelRect& r) {
        if (!set) {
            *this = {true, r.left, r.top, r.right, r.bottom};
            return;
        }
        x0 = x0 < r.left ? x0 : r.left;
        y0 = y0 < r.top ? y0 : r.top;
        x1 = x1 > r.right ? x1 : r.right;
        y1 = y1 > r.bottom ? y1 : r.bottom;
    }
};

// Premultiplied RGBA8, rows top to bottom without padding.
struct Surface {
    std::span<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// A decoded picture: straight (not premultiplied) RGBA8, rows top to bottom.
struct ImageView {
    std::span<const std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

} // namespace kestrin_runtime
