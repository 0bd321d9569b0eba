#pragma once
// What a face needs of the window toolkit to show itself: filled squares and
// the display's pixels per point. Views pass their draw list behind it; tests
// record the calls.

#include <cstdint>

namespace tallowin::daemon::face {

// A rectangle in the toolkit's points.
struct PaintRect {
    float left = 0, top = 0, right = 0, bottom = 0;
    [[nodiscard]] float width() const { return right - left; }
    [[nodiscard]] float height() const { return bottom - top; }
    friend bool operator==(const PaintRect&, const PaintRect&) = default;
};

// Premultiplied 8-bit RGBA.
struct PremulColor {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    friend bool operator==(const PremulColor&, const PremulColor&) = default;
};

class Painter {
  public:
    virtual ~Painter() = default;
    [[nodiscard]] virtual float pixels_per_point() const = 0;
    // A filled rectangle with square corners and no stroke.
    virtual void fill_rect(const PaintRect& rect, PremulColor color) = 0;
};

} // namespace tallowin::daemon::face
