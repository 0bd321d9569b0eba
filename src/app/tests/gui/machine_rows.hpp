#pragma once
// The rows of an open machine window in a picture of the program's window.

#include "app/tests/gui/live_window.hpp"
#include "app/tests/gui/picture_marks.hpp"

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

// Whether the picker's coloured frame, 460 × 340 points in the middle of the
// program's window, edges all four sides. The command palette that opens it is
// framed alike but larger, and its rows are bright text too: while it is still
// on screen, its rows must not be taken for the picker's.
inline bool machine_picker_shown(const Png& png) {
    const int cx = png.width / 2, cy = png.height / 2;
    const auto edge = [&](int x, int y, bool across_x) {
        for (int d = -3; d <= 3; ++d)
            if (colourful(png, across_x ? x + d : x, across_x ? y : y + d)) return true;
        return false;
    };
    return png.width > 470 && png.height > 350 && edge(cx - 230, cy, true) && edge(cx + 230, cy, true) &&
           edge(cx, cy - 170, false) && edge(cx, cy + 170, false);
}

// The bands of bright text inside the picker window, top to bottom: the rows;
// none while the picker is not on screen. Its frame, heading and note are in
// other colours, and its bottom row is left out.
inline std::vector<MachineRowBand> machine_row_bands(const Png& png) {
    if (!machine_picker_shown(png)) return {};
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
