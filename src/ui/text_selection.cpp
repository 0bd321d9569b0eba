/*
 * Turns pointer positions into byte offsets of a laid-out UTF-8 text, and byte ranges back into
 * text and highlight positions. caret_at finds the offset for a point, drag_range puts two such
 * offsets in order, and selected_text and row_highlight hold a given range to the text. Nothing is
 * kept between calls, and widths come from the caller's measure.
 */
#include "ui/text_selection.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <cmath>

namespace tallowin::ui {

std::size_t caret_at(std::string_view text, const RowLayout& layout, float x, float y) {
    if (layout.rows.empty() || y < 0) return 0;
    const float height = layout.row_height > 0 ? layout.row_height : 1;
    const float index = std::floor(y / height);
    // Compared as floats first, because converting a float too large for size_t is undefined.
    if (index >= static_cast<float>(layout.rows.size())) return text.size();
    const TextRow row = layout.rows[static_cast<std::size_t>(index)];
    const std::size_t end = std::min(row.end, text.size());
    std::size_t at = std::min(row.begin, end);
    float left = 0;
    while (at < end) {
        // At least one byte per step so the loop ends, and never past the row's end.
        const std::size_t next = std::min(end, at + std::max<std::size_t>(1, base::decode_utf8(text, at).length));
        // Measured from the row's start, so spacing between characters counts too.
        const float right = layout.width(text.substr(row.begin, next - row.begin));
        // Past the middle of a character the caret goes after it.
        if (x < (left + right) / 2) return at;
        left = right;
        at = next;
    }
    return end;
}

TextRange drag_range(std::string_view text, const RowLayout& layout, float from_x, float from_y, float to_x,
                     float to_y) {
    const std::size_t a = caret_at(text, layout, from_x, from_y);
    const std::size_t b = caret_at(text, layout, to_x, to_y);
    return {std::min(a, b), std::max(a, b)};
}

std::string_view selected_text(std::string_view text, TextRange range) {
    const std::size_t begin = std::min(range.begin, text.size());
    // With begin as the lower bound, a reversed range comes out empty instead of underflowing the
    // length.
    const std::size_t end = std::clamp(range.end, begin, text.size());
    return text.substr(begin, end - begin);
}

std::optional<RowSpan> row_highlight(std::string_view text, TextRow row, TextRange range, const MeasureText& width) {
    const std::size_t row_end = std::min(row.end, text.size());
    const std::size_t row_begin = std::min(row.begin, row_end);
    const bool goes_on = range.end > row_end;
    const std::size_t from = std::max(range.begin, row_begin);
    const std::size_t to = std::min(range.end, row_end);
    // An empty piece still counts when the selection goes on: that is an empty line inside it.
    if (range.empty() || from > to || (from == to && !goes_on)) return std::nullopt;
    RowSpan span{width(text.substr(row_begin, from - row_begin)), width(text.substr(row_begin, to - row_begin))};
    if (goes_on) span.to += width(" ");
    return span;
}

} // namespace tallowin::ui
