#pragma once
// The painter's rows of a terminal grid after it was fed `bytes`.

#include "ui/cell_painter.hpp"
#include "vt/terminal.hpp"

#include <cstdint>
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

} // namespace tallowin::app
