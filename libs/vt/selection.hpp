#pragma once
// Selections over history and screen, in line numbers from the top of the screen
// (negative lines lie in the history).

#include <cstdint>
#include <optional>

namespace vt {

enum class Side : std::uint8_t { Left, Right };

// A grid point: a line, a column and which half of the cell.
struct Point {
    int line = 0;
    std::uint16_t col = 0;
    Side side = Side::Left;
    friend bool operator==(const Point&, const Point&) = default;
};

enum class SelectionKind : std::uint8_t { Simple, Word, Line, Block };

struct Selection {
    SelectionKind kind = SelectionKind::Simple;
    Point start; // where it began
    Point end;   // where it was extended to
};

// The cells a selection covers: from (start_line, start_col) to (end_line, end_col)
// inclusive, in reading order; a block covers the two columns' span on every line.
struct SelectionRange {
    int start_line = 0;
    std::uint16_t start_col = 0;
    int end_line = 0;
    std::uint16_t end_col = 0;
    bool block = false;

    [[nodiscard]] bool contains(int line, std::uint16_t col) const {
        if (line < start_line || line > end_line) return false;
        if (block) return col >= start_col && col <= end_col;
        if (line == start_line && col < start_col) return false;
        if (line == end_line && col > end_col) return false;
        return true;
    }
    friend bool operator==(const SelectionRange&, const SelectionRange&) = default;
};

} // namespace vt
