#pragma once
// The floating face in a picture of the window: where the default face's
// light grey body is.

#include "app/tests/gui/live_window.hpp"

#include <algorithm>
#include <cstdint>

namespace tallowin::gui_test {

// The box around the light grey pixels of a region (the default face's body;
// the tile's frame is in strong colours, its text far from here), and how many.
struct Found {
    int count = 0;
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    [[nodiscard]] int cx() const { return (x0 + x1) / 2; }
    [[nodiscard]] int cy() const { return (y0 + y1) / 2; }
};
inline Found light_grey_in(const Png& png, int x0, int y0, int x1, int y1) {
    Found c;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const std::uint8_t* p = &png.rgba[(static_cast<std::size_t>(y) * png.width + x) * 4];
            const int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
            if (hi < 140 || hi - lo > 40) continue;
            ++c.count;
            c.x0 = std::min(c.x0, x), c.y0 = std::min(c.y0, y), c.x1 = std::max(c.x1, x), c.y1 = std::max(c.y1, y);
        }
    return c;
}

} // namespace tallowin::gui_test
