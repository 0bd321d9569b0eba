#pragma once
// The rows of an open machine window in a picture of the program's window.

#include "app/tests/gui/live_window.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

namespace tallowin::gui_test {

// The default theme's bright text.
inline constexpr int kMachineRowInk[] = {0xdf, 0xea, 0xeb};

struct MachineRowBand {
    int y0 = 0, y1 = 0, x0 = 0;
};

// The bands of bright text inside the picker window, top to bottom: the rows.
// The window is 460 × 340 points in the middle of the program's window; its
// frame, heading and note are in other colours, and its bottom row is left out.
inline std::vector<MachineRowBand> machine_row_bands(const Png& png) {
    const int left = png.width / 2 - 226, top = png.height / 2 - 164;
    const int right = png.width / 2 + 226, bottom = png.height / 2 + 170 - 50;
    std::vector<MachineRowBand> bands;
    int last = -100;
    for (int y = std::max(0, top); y < std::min(png.height, bottom); ++y) {
        std::optional<int> first_x;
        for (int x = std::max(0, left); x < std::min(png.width, right) && !first_x; ++x) {
            const std::uint8_t* p = &png.rgba[(static_cast<std::size_t>(y) * png.width + x) * 4];
            if (std::abs(p[0] - kMachineRowInk[0]) + std::abs(p[1] - kMachineRowInk[1]) +
                    std::abs(p[2] - kMachineRowInk[2]) <=
                60)
                first_x = x;
        }
        if (!first_x) continue;
        if (y - last > 3) bands.push_back({y, y, *first_x});
        bands.back().y1 = y;
        bands.back().x0 = std::min(bands.back().x0, *first_x);
        last = y;
    }
    return bands;
}

} // namespace tallowin::gui_test
