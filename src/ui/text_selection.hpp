#pragma once
// Selecting characters of a wrapped, read-only text with the pointer. The
// text is laid out in rows; a drag between two points becomes a byte range
// of the text itself, so what is copied is exactly what was written there:
// a line feed only where the text has one, never where a row merely wrapped.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace tallowin::ui {

// The bytes [begin, end) of the text drawn on one row: a row stops before the
// line feed that ends its line, or where wrapping broke the line.
struct TextRow {
    std::size_t begin = 0;
    std::size_t end = 0;
    friend bool operator==(const TextRow&, const TextRow&) = default;
};

// The bytes [begin, end) of a selection, begin never after end.
struct TextRange {
    std::size_t begin = 0;
    std::size_t end = 0;
    [[nodiscard]] bool empty() const { return begin >= end; }
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

// How wide a piece of the text is drawn, in the same unit as the points.
using MeasureText = std::function<float(std::string_view)>;

struct RowLayout {
    std::span<const TextRow> rows;
    float row_height = 1;
    MeasureText width;
};

// The character boundary nearest a point, measured from the text's top-left:
// above the first row is the start of the text, below the last row its end;
// left of a row its start, right of it its end.
[[nodiscard]] std::size_t caret_at(std::string_view text, const RowLayout& layout, float x, float y);

// The characters between the carets of two points, in text order.
[[nodiscard]] TextRange drag_range(std::string_view text, const RowLayout& layout, float from_x, float from_y,
                                   float to_x, float to_y);

// The selected characters, the range held to the text.
[[nodiscard]] std::string_view selected_text(std::string_view text, TextRange range);

// The part of a row a selection covers, as x from the row's left edge; it
// reaches a space's width past the row's end when the selection goes on to a
// later row, so a selected line break or empty line shows. None when the
// selection misses the row.
struct RowSpan {
    float from = 0;
    float to = 0;
    friend bool operator==(const RowSpan&, const RowSpan&) = default;
};
[[nodiscard]] std::optional<RowSpan> row_highlight(std::string_view text, TextRow row, TextRange range,
                                                   const MeasureText& width);

} // namespace tallowin::ui
