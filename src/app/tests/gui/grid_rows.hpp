#pragma once
// The painter's rows of a terminal grid after it was fed `bytes`, and the
// faces they are drawn in.

#include "ui/cell_painter.hpp"
#include "ui/fonts.hpp"
#include "vt/terminal.hpp"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace tallowin::app {

inline std::vector<cells::Row> rows_of(const std::string& bytes, std::uint16_t cols, std::uint16_t rows,
                                       const TermColors& colors) {
    vt::Terminal term{vt::Config{cols, rows, 100, std::u32string(vt::kDefaultWordSeparators)}};
    term.feed(bytes);
    std::vector<cells::Row> out(rows);
    for (std::uint16_t r = 0; r < rows; ++r) cells::build_row(out[r], term.visible_row(r), r, colors, std::nullopt);
    return out;
}

// Whether the four built-in faces are baked at each size.
inline bool built_in_faces_baked(std::initializer_list<float> sizes) {
    bool all = true;
    for (const float px : sizes)
        for (auto f : {fonts::Family::Monospace, fonts::Family::Bold, fonts::Family::Italic, fonts::Family::BoldItalic})
            all = fonts::baked_size(fonts::get(f, px)) == px && all;
    return all;
}

// The same, after a few rebuilds of the atlas if they were not yet.
inline bool bake_built_in_faces(std::initializer_list<float> sizes) {
    for (int tries = 0; tries < 10 && !built_in_faces_baked(sizes); ++tries) fonts::rebuild_if_needed();
    return built_in_faces_baked(sizes);
}

} // namespace tallowin::app
