// Selection: simple, word, line and block ranges over history and screen, and their text.
#include <algorithm>

#include "vt/terminal.hpp"
#include "vt/utf8.hpp"

namespace vt {
namespace {

// Orders points by line, then column, then left half before right half. Equal points give false
// both ways, so sorting leaves them as they are.
bool before(const Point& a, const Point& b) {
    if (a.line != b.line) return a.line < b.line;
    if (a.col != b.col) return a.col < b.col;
    return a.side == Side::Left && b.side == Side::Right;
}

} // namespace

void Terminal::start_selection(SelectionKind kind, Point at) {
    selection_ = Selection{kind, at, at};
    update_selection(at);
    // Copies the point back after update_selection has clamped it, so both ends begin as the same
    // point inside the grid.
    selection_->start = selection_->end;
}

void Terminal::update_selection(Point to) {
    if (!selection_) return;
    // With 100 lines of history and 24 rows, lines run from -100 to 23.
    to.line = std::clamp(to.line, -static_cast<int>(grid().history()), rows_ - 1);
    to.col = std::min<std::uint16_t>(to.col, cols_ - 1);
    selection_->end = to;
}

bool Terminal::is_separator(int line, std::uint16_t col) const {
    const Cell& c = grid().line(line)[col];
    if (c.has(flag::kSpacers)) return false; // part of the character before or after
    // A cell with no character counts as a space, so it ends a word just when word_separators
    // contains a space.
    const char32_t ch = c.ch == 0 ? U' ' : c.ch;
    return config_.word_separators.find(ch) != std::u32string::npos;
}

// Steps back one cell at a time and stops just after a separator. A point already on a separator
// is returned as it is, so that cell is selected alone. The walk enters the row above only if that
// row wrapped into this one.
Point Terminal::word_start(Point p) const {
    if (is_separator(p.line, p.col)) return p;
    const int top = -static_cast<int>(grid().history());
    while (true) {
        Point prev = p;
        if (p.col > 0) {
            --prev.col;
        } else if (p.line > top && grid().line(p.line - 1).wrapped()) {
            --prev.line;
            prev.col = cols_ - 1;
        } else {
            break;
        }
        if (is_separator(prev.line, prev.col)) break;
        p = prev;
    }
    return p;
}

Point Terminal::word_end(Point p) const {
    if (is_separator(p.line, p.col)) return p;
    while (true) {
        Point next = p;
        if (p.col + 1 < cols_) {
            // The mirror of word_start, except that the current row's own wrapped flag decides
            // whether the word goes on below.
            ++next.col;
        } else if (p.line + 1 < rows_ && grid().line(p.line).wrapped()) {
            ++next.line;
            next.col = 0;
        } else {
            break;
        }
        if (is_separator(next.line, next.col)) break;
        p = next;
    }
    return p;
}

std::optional<SelectionRange> Terminal::selection_range() const {
    if (!selection_) return std::nullopt;
    const int top = -static_cast<int>(grid().history());
    const int bottom = rows_ - 1;
    Point a = selection_->start;
    Point b = selection_->end;
    // Works on copies, so the stored selection keeps its ends and their order.
    for (Point* p : {&a, &b}) {
        p->line = std::clamp(p->line, top, bottom);
        p->col = std::min<std::uint16_t>(p->col, cols_ - 1);
    }
    if (before(b, a)) std::swap(a, b);
    SelectionRange r;
    switch (selection_->kind) {
    case SelectionKind::Simple: {
        // A point on a cell's right half starts after it; one on a left half ends before it.
        if (a.side == Side::Right) {
            // In 80 columns, a start on the right half of column 79 moves to column 0 of the next
            // line; on the bottom row no cell is left to select.
            if (a.col + 1 < cols_) ++a.col;
            else if (a.line < bottom) ++a.line, a.col = 0;
            else return std::nullopt;
        }
        if (b.side == Side::Left) {
            if (b.col > 0) --b.col;
            else if (b.line > top) --b.line, b.col = cols_ - 1;
            else return std::nullopt;
        }
        // A click without a drag ends here: two points on the left half of column 5 give start 5
        // and end 4, which is empty.
        if (b.line < a.line || (b.line == a.line && b.col < a.col)) return std::nullopt;
        r = {a.line, a.col, b.line, b.col, false};
        break;
    }
    case SelectionKind::Block: {
        // The points are sorted by line, so a drag down and to the left has its smaller column in
        // b.
        Point left = a.col <= b.col ? a : b;
        Point right = a.col <= b.col ? b : a;
        // Right half of column 3 to left half of column 7 covers columns 4 to 6. The sums are done
        // in int so that column 0 minus one is -1 and fails the check below instead of wrapping
        // round.
        int lc = left.col + (left.side == Side::Right ? 1 : 0);
        int rc = right.col - (right.side == Side::Left ? 1 : 0);
        if (lc > rc || lc >= cols_ || rc < 0) return std::nullopt;
        r = {a.line, static_cast<std::uint16_t>(lc), b.line, static_cast<std::uint16_t>(rc), true};
        break;
    }
    case SelectionKind::Word: {
        // Sides play no part here: the cell under each end counts whichever half was hit.
        const Point s = word_start(a);
        const Point e = word_end(b);
        r = {s.line, s.col, e.line, e.col, false};
        break;
    }
    case SelectionKind::Line: {
        // Grows both ways over wrapped rows, so a long line shown on several rows is selected
        // whole.
        int s = a.line;
        while (s > top && grid().line(s - 1).wrapped()) --s;
        int e = b.line;
        while (e < bottom && grid().line(e).wrapped()) ++e;
        r = {s, 0, e, static_cast<std::uint16_t>(cols_ - 1), false};
        break;
    }
    }
    // Whole wide characters only.
    if (r.start_col > 0 && grid().line(r.start_line)[r.start_col].has(flag::kWideSpacer)) --r.start_col;
    // An end on a wide character's first cell moves right to take in its spacer.
    if (r.end_col + 1 < cols_ && grid().line(r.end_line)[r.end_col].has(flag::kWide)) ++r.end_col;
    return r;
}

std::string Terminal::selection_text() const {
    const auto r = selection_range();
    if (!r) return {};
    std::string out;
    for (int l = r->start_line; l <= r->end_line; ++l) {
        const Line line = grid().line(l);
        const std::uint16_t c0 = r->block || l == r->start_line ? r->start_col : 0;
        const std::uint16_t c1 = r->block || l == r->end_line ? r->end_col : static_cast<std::uint16_t>(cols_ - 1);
        const std::size_t line_start = out.size();
        std::size_t content_end = out.size(); // after the last non-blank character
        for (std::uint16_t c = c0; c <= c1; ++c) {
            const Cell& cell = line[c];
            // A wide character's spacer holds a space, which would otherwise appear in the text
            // after it.
            if (cell.has(flag::kSpacers)) continue;
            const char32_t ch = cell.ch == 0 ? U' ' : cell.ch;
            append_utf8(out, ch);
            for (char32_t z : line.zerowidth(c)) append_utf8(out, z);
            if (ch != U' ') content_end = out.size();
        }
        // A wrapped row runs on into the next, so its trailing blanks are kept and no newline is
        // added.
        const bool joins = !r->block && line.wrapped() && c1 == cols_ - 1 && l != r->end_line;
        if (!joins) {
            // Cuts trailing blanks: "ab" followed by three spaces shrinks back to two bytes, and a
            // blank row to none, leaving only its newline.
            out.resize(std::max(content_end, line_start));
            if (l != r->end_line) out.push_back('\n');
        }
    }
    return out;
}

} // namespace vt
