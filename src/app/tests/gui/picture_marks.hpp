#pragma once
// Reading a window's picture: its colourful pixels (status dots, accents,
// chart lines, borders) apart from the greys of text and panels, and the
// bands of rows and runs of columns they make.

#include "live_window.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace tallowin::gui_test {

// A pixel whose channels spread by more than `spread`: not a grey.
inline bool colourful(const Png& png, int x, int y, int spread = 24) {
    const std::uint8_t* p = &png.rgba[(static_cast<std::size_t>(y) * png.width + x) * 4];
    return std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > spread;
}

// How many pixels of [x0, x1) × [y0, y1), clipped to the picture, are colourful.
inline int colourful_pixels(const Png& png, int x0, int x1, int y0, int y1, int spread = 24) {
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(png.height, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(png.width, x1); ++x) n += colourful(png, x, y, spread);
    return n;
}

// What makes a row part of a band: `run` colourful pixels side by side (more
// than a stroke of a letter, when above 1); a band is kept from `rows` rows.
struct BandMarks {
    int spread = 24;
    int run = 1;
    int rows = 1;
};

// The middles of the bands of rows in [y0, y1) holding colourful pixels in [x0, x1).
inline std::vector<int> colourful_bands(const Png& png, int x0, int x1, int y0, int y1, BandMarks marks = {}) {
    std::vector<int> middles;
    int start = -1;
    for (int y = y0; y <= y1; ++y) {
        bool any = false;
        for (int x = x0, run = 0; y < y1 && x < x1 && !any; ++x) {
            run = colourful(png, x, y, marks.spread) ? run + 1 : 0;
            any = run >= marks.run;
        }
        if (any && start < 0) start = y;
        if (!any && start >= 0) {
            if (y - start >= marks.rows) middles.push_back((start + y - 1) / 2);
            start = -1;
        }
    }
    return middles;
}

// The runs of columns in [x0, x1) near row y holding a colourful pixel, split where `gap` or more columns have none.
inline std::vector<std::pair<int, int>> colourful_runs(const Png& png, int x0, int x1, int y, int gap = 14) {
    std::vector<std::pair<int, int>> runs;
    int blank = gap;
    for (int x = x0; x < x1; ++x) {
        bool any = false;
        for (int dy = -3; dy <= 3 && !any; ++dy) any = colourful(png, x, y + dy);
        if (any) {
            if (blank >= gap) runs.push_back({x, x});
            runs.back().second = x;
            blank = 0;
        } else {
            ++blank;
        }
    }
    return runs;
}

} // namespace tallowin::gui_test
