#include "ui/text_selection.hpp"

#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tallowin::ui;

namespace {

// Every character is 10 wide and every row 20 high.
float ten_per_char(std::string_view piece) {
    float w = 0;
    // Steps by decoded character, not by byte, so "é" adds 10 and not 20.
    for (std::size_t at = 0; at < piece.size(); at += base::decode_utf8(piece, at).length) w += 10;
    return w;
}

// "hello world" wrapped after "hello " (the blank swallowed), then a line
// feed, an empty line and "é!".
constexpr std::string_view kText = "hello world\n\né!";
// Byte 5, the blank, and byte 11, the line feed, belong to no row. "é" takes bytes 13 and 14, so
// the last row ends at 16.
const std::vector<TextRow> kRows{{0, 5}, {6, 11}, {12, 12}, {13, 16}};

// The layout only views kRows, which lives as long as the program.
RowLayout layout() { return {kRows, 20, ten_per_char}; }

struct Drag {
    const char* what;
    float from_x, from_y, to_x, to_y;
    std::string copied;
};

TEST(TextSelection, ADragCopiesExactlyTheCharactersBetweenItsEnds) {
    // In the first case x = 12 lies before the middle of "e" at 15 and gives offset 1, while 38
    // lies past the middle of the second "l" at 35 and gives 4: bytes [1, 4) are "ell".
    const std::vector<Drag> cases{
        {"within one row", 12, 5, 38, 5, "ell"},
        {"backwards gives the same range", 38, 5, 12, 5, "ell"},
        {"past the middle of a character takes it", 0, 5, 6, 5, "h"},
        {"before the middle leaves it", 0, 5, 4, 5, ""},
        {"across a wrap keeps the swallowed blank and adds no line feed", 20, 5, 30, 25, "llo wor"},
        {"right of a row ends at its end", 0, 5, 500, 5, "hello"},
        {"left of a row starts at its start", -40, 25, 20, 25, "wo"},
        {"across the empty line keeps both line feeds", 30, 25, 10, 65, "ld\n\né"},
        {"a two-byte character is taken whole", 0, 65, 6, 65, "é"},
        {"above the text is its start, below it its end", 30, -10, 10, 500, "hello world\n\né!"},
        {"a press without a drag selects nothing", 30, 25, 30, 25, ""},
    };
    for (const auto& c : cases) {
        const TextRange r = drag_range(kText, layout(), c.from_x, c.from_y, c.to_x, c.to_y);
        EXPECT_LE(r.begin, r.end) << c.what;
        EXPECT_EQ(std::string(selected_text(kText, r)), c.copied) << c.what;
    }
}

TEST(TextSelection, ARangePastTheTextIsHeldToIt) {
    EXPECT_EQ(selected_text("abc", {1, 99}), "bc");
    EXPECT_EQ(selected_text("abc", {7, 9}), "");
    // With no rows the answer is 0, whatever the point.
    EXPECT_EQ(caret_at("", {{}, 20, ten_per_char}, 5, 5), 0u);
}

TEST(TextSelection, HighlightsCoverTheSelectedPartOfEachRow) {
    const TextRange range{2, 13}; // "llo world\n\n"
    struct Case {
        TextRow row;
        std::optional<RowSpan> span;
    };
    // For the first row, offset 2 is x = 20 and the row's end is 50, plus 10 for going on. The
    // last row starts at 13, just where the range stops.
    const std::vector<Case> cases{
        {kRows[0], RowSpan{20, 60}},  // "llo", reaching on to the next row
        {kRows[1], RowSpan{0, 60}},   // "world" and its line feed
        {kRows[2], RowSpan{0, 10}},   // the empty line shows as a blank's width
        {kRows[3], std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(row_highlight(kText, c.row, range, ten_per_char), c.span);
    EXPECT_EQ(row_highlight(kText, kRows[0], {3, 3}, ten_per_char), std::nullopt) << "empty selection";
    EXPECT_EQ(row_highlight(kText, kRows[1], {1, 4}, ten_per_char), std::nullopt) << "ends before the row";
}

} // namespace
