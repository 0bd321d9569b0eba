// Resizing: the main screen re-wraps its lines to the new width and keeps its history; the
// alternate screen is cut or padded (full-screen programs redraw it anyway).
#include <algorithm>
#include <cstring>
#include <optional>

#include "vt/terminal.hpp"

namespace vt {
namespace {

// Re-wrapping reads the old grid straight into the new one, in two walks over the same
// layout: the first counts rows and finds the cursor, the second copies only the rows that
// are kept, whole runs of narrow cells at a time. The first walk reads each line's summary,
// which the writes into it kept, and the cells only of lines that may hold wide characters;
// nothing is staged in between, so a resize with a full history costs about one copy of its
// cells and one new grid.

// A cell a run may carry: narrow and without extra data.
bool plain(const Cell& cell) { return (cell.flags & (flag::kWide | flag::kWideSpacer)) == 0 && cell.extra == 0; }

// A logical line: rows first..last of the old grid, all but the last wrapped.
struct Logical {
    int first;
    int last;
    std::size_t out_row; // its first row in the re-wrapped output
};

// Lays out one logical line at `cols`. `sink.run(line, cells, col, row, out_col, n)` takes
// n cells at once of a line the sink `takes_runs` of, `sink.put(line, cells, col, row,
// out_col, width)` each character of any other line (row counts from the logical line's
// first output row), `sink.wrap(row, out_col)` each row break and `sink.row_end` the end of
// each old line.
// `info` is indexed by old line + history. Returns the number of output rows.
template <class Sink>
std::size_t lay_out(const Grid& old, const std::vector<LineFlow>& info, const Logical& logical, std::uint16_t cols,
                    Sink& sink) {
    const auto history = static_cast<int>(old.history());
    std::size_t row = 0;
    std::uint16_t col = 0;
    // Places cells [c, end) of line l in runs that fit the rows.
    auto runs = [&](int l, const Cell* cells, std::uint16_t c, std::uint16_t end) {
        while (c < end) {
            if (col == cols) {
                sink.wrap(row, col);
                ++row;
                col = 0;
            }
            const auto n = static_cast<std::uint16_t>(std::min(end - c, cols - col));
            sink.run(l, cells + c, c, row, col, n);
            c = static_cast<std::uint16_t>(c + n);
            col = static_cast<std::uint16_t>(col + n);
        }
    };
    for (int l = logical.first; l <= logical.last; ++l) {
        const Cell* cells = old.line(l).cells().data();
        const LineFlow& row_info = info[static_cast<std::size_t>(l + history)];
        sink.row_start(l, row);
        if (sink.takes_runs(row_info)) {
            runs(l, cells, 0, row_info.len);
        } else {
            for (std::uint16_t c = 0; c < row_info.len; ++c) {
                // Narrow cells between the wide ones still go in runs.
                std::uint16_t plain_end = c;
                while (plain_end < row_info.len && plain(cells[plain_end])) ++plain_end;
                if (plain_end > c) {
                    runs(l, cells, c, plain_end);
                    c = static_cast<std::uint16_t>(plain_end - 1);
                    continue;
                }
                const Cell& cell = cells[c];
                if (cell.has(flag::kWideSpacer)) continue; // written with its wide character
                // Too narrow for a wide character: it keeps one cell without its spacer, so
                // a transient narrow size gives it back whole once it fits again.
                const std::uint16_t width = cell.has(flag::kWide) && cols >= 2 ? 2 : 1;
                if (col + width > cols) {
                    sink.wrap(row, col);
                    ++row;
                    col = 0;
                }
                sink.put(l, cells, c, row, col, width);
                col = static_cast<std::uint16_t>(col + width);
            }
        }
        sink.row_end(l, l == logical.last, row_info.len, row, col);
    }
    return row + 1;
}

struct CursorSpot {
    std::size_t row = 0;
    std::uint16_t col = 0;
    bool pending_wrap = false;
};

// First walk: output rows of each logical line and where the cursor lands.
struct Counter {
    std::uint16_t cols;
    int cursor_line;
    std::uint16_t cursor_col; // may be one past the line's last column (a pending wrap)
    std::size_t base = 0;     // output row of the logical line being laid out
    std::optional<CursorSpot> cursor;
    bool cursor_pending = false; // the cursor's line was reached but not its cell

    static bool takes_runs(const LineFlow& info) { return !info.wide; }
    void row_start(int l, std::size_t) { cursor_pending = cursor_pending || l == cursor_line; }
    void wrap(std::size_t, std::uint16_t) {}
    void run(int l, const Cell*, std::uint16_t c, std::size_t row, std::uint16_t col, std::uint16_t n) {
        if (cursor_pending && l == cursor_line && cursor_col >= c && cursor_col < c + n) {
            cursor = CursorSpot{base + row, static_cast<std::uint16_t>(col + cursor_col - c), false};
            cursor_pending = false;
        }
    }
    void put(int l, const Cell* cells, std::uint16_t c, std::size_t row, std::uint16_t col, std::uint16_t) {
        if (!cursor_pending || l != cursor_line) return;
        // On either half of a wide character, also where it has only one cell now.
        if (c == cursor_col || (cells[c].has(flag::kWide) && c + 1 == cursor_col)) {
            cursor = CursorSpot{base + row, col, false};
            cursor_pending = false;
        }
    }
    void row_end(int l, bool last_row, std::uint16_t len, std::size_t row, std::uint16_t col) {
        if (!cursor_pending || l != cursor_line || cursor_col < len) return;
        if (!last_row) { // past a wrapped line's leading spacer: on the next line's first cell
            ++cursor_line;
            cursor_col = static_cast<std::uint16_t>(cursor_col - len);
            return;
        }
        // The cursor stood past the line's last character: keep its distance on the last row.
        const std::size_t c = std::min<std::size_t>(col + (cursor_col - len), cols);
        cursor = CursorSpot{base + row, static_cast<std::uint16_t>(std::min<std::size_t>(c, cols - 1)), c == cols};
        cursor_pending = false;
    }
};

// Second walk: cells, wrap marks and extras into the new grid, whose history lines are not
// yet written; each kept row is written left to right and its tail blanked where it ends.
// Rows before `first` are laid out but not written. Each row written keeps its exact
// summary for the first walk of the next resize.
struct Writer {
    Grid& old;
    Grid& grid;
    std::size_t first;      // first output row kept
    std::size_t screen_top; // output row shown on the screen's first line
    std::size_t base = 0;
    std::size_t cached_row = static_cast<std::size_t>(-1);
    Cell* cached = nullptr;
    bool row_wide = false;   // the row being written has a wide character
    bool row_extras = false; // or extra data

    [[nodiscard]] bool kept(std::size_t r) const { return r >= first && r < screen_top + grid.rows(); }
    [[nodiscard]] int line_of(std::size_t r) const { return static_cast<int>(r) - static_cast<int>(screen_top); }
    Cell* out(std::size_t r) {
        if (r != cached_row) {
            cached_row = r;
            cached = grid.cells(line_of(r));
        }
        return cached;
    }
    void blank_from(std::size_t r, std::uint16_t col) { std::fill(out(r) + col, out(r) + grid.cols(), Cell{}); }
    static bool takes_runs(const LineFlow& info) { return !info.wide && !info.extras; }
    void row_start(int, std::size_t) {}
    // Ends row r, `len` cells long as the first walk counts them.
    void row_done(std::size_t r, std::uint16_t len) {
        grid.keep_flow(line_of(r), {len, row_wide, row_extras});
        row_wide = false;
        row_extras = false;
    }
    void wrap(std::size_t row, std::uint16_t col) {
        const std::size_t r = base + row;
        if (!kept(r)) return;
        if (col < grid.cols()) {
            blank_from(r, col);
            out(r)[col].flags = flag::kLeadingSpacer;
        }
        grid.meta(line_of(r)).wrapped = true;
        const std::uint16_t cols = grid.cols();
        row_done(r, out(r)[cols - 1].has(flag::kLeadingSpacer) ? cols - 1 : cols);
    }
    void run(int, const Cell* cells, std::uint16_t, std::size_t row, std::uint16_t col, std::uint16_t n) {
        const std::size_t r = base + row;
        if (kept(r)) std::memcpy(out(r) + col, cells, sizeof(Cell) * n);
    }
    void put(int l, const Cell* from, std::uint16_t c, std::size_t row, std::uint16_t col, std::uint16_t width) {
        const std::size_t r = base + row;
        if (!kept(r)) return;
        const int nl = line_of(r);
        Cell* cells = out(r);
        Cell cell = from[c];
        const std::uint16_t slot = cell.extra;
        cell.extra = 0;
        cells[col] = cell;
        row_wide = row_wide || cell.has(flag::kWide);
        if (width == 2) [[unlikely]] {
            Cell spacer = cell;
            spacer.ch = U' ';
            spacer.flags = static_cast<std::uint16_t>((cell.flags & ~flag::kWide) | flag::kWideSpacer);
            cells[col + 1] = spacer;
        }
        if (slot) [[unlikely]] {
            if (const auto e = old.extra(l, c)) {
                grid.put_extra(nl, col, *e);
                row_extras = true;
            }
        }
    }
    void row_end(int, bool last_row, std::uint16_t, std::size_t row, std::uint16_t col) {
        const std::size_t r = base + row;
        if (!last_row || !kept(r)) return;
        blank_from(r, col);
        const Cell* cells = out(r);
        while (col > 0 && cells[col - 1].blank() && cells[col - 1].extra == 0) --col;
        row_done(r, col);
    }
};

} // namespace

void Terminal::resize(std::uint16_t cols, std::uint16_t rows) {
    cols = std::clamp<std::uint16_t>(cols, 1, limits::kMaxCols);
    rows = std::clamp<std::uint16_t>(rows, 1, limits::kMaxRows);
    if (cols == cols_ && rows == rows_) return;
    CursorState& main_cursor = modes_.alt_screen ? saved_primary_ : cursor_;
    give_back_below();
    if (cols == cols_) reshape_primary(rows, main_cursor);
    else reflow_primary(cols, rows, main_cursor);
    resize_alt(cols, rows);
    cols_ = cols;
    rows_ = rows;
    auto clamp = [&](CursorState& c) {
        c.row = std::min<std::uint16_t>(c.row, rows_ - 1);
        c.col = std::min<std::uint16_t>(c.col, cols_ - 1);
    };
    clamp(cursor_);
    clamp(saved_primary_);
    clamp(saved_alt_);
    scroll_top_ = 0;
    scroll_bottom_ = rows_ - 1;
    reset_tabs();
    damage_.assign(rows_, 0);
    selection_.reset();
    display_offset_ = 0;
    damage_all();
}

int Terminal::last_kept_line(const CursorState& cursor) const {
    // Blank lines below the cursor carry nothing worth keeping.
    for (int l = primary_->rows() - 1; l > cursor.row; --l)
        if (!primary_->line(l).blank()) return l;
    return cursor.row;
}

void Terminal::reshape_primary(std::uint16_t rows, CursorState& cursor) {
    // The same width: no line changes, only where the screen starts.
    Grid& g = *primary_;
    const auto history = g.history();
    const std::size_t total = history + static_cast<std::size_t>(last_kept_line(cursor)) + 1;
    const std::size_t cursor_at = history + cursor.row;
    std::size_t screen_top = total > rows ? total - rows : 0;
    screen_top = std::min(screen_top, cursor_at); // the cursor stays on screen
    const int top = static_cast<int>(screen_top) - static_cast<int>(history);
    if (const int from = top + rows, last = static_cast<int>(total - history) - 1; from <= last) {
        const auto cut = static_cast<std::uint16_t>(std::min<int>(last - from + 1, limits::kMaxRows));
        below_ = std::make_unique<Grid>(g.cols(), cut, 0);
        for (int l = 0; l < cut; ++l) below_->copy_line(l, g, from + l);
    }
    g.reshape(top, rows, screen_top);
    cursor.row = static_cast<std::uint16_t>(cursor_at - screen_top);
}

void Terminal::reflow_primary(std::uint16_t cols, std::uint16_t rows, CursorState& cursor) {
    Grid& old = *primary_;
    const int history = static_cast<int>(old.history());
    const int last = last_kept_line(cursor);

    std::vector<LineFlow> info(static_cast<std::size_t>(history + last + 1));
    for (int l = -history; l <= last; ++l) info[static_cast<std::size_t>(l + history)] = old.flow(l);
    std::vector<Logical> logicals;
    Counter counter{cols, cursor.row, static_cast<std::uint16_t>(cursor.col + (cursor.pending_wrap ? 1 : 0))};
    std::size_t total = 0;
    for (int l = -history; l <= last;) {
        Logical logical{l, l, total};
        while (logical.last < last && old.line(logical.last).wrapped()) ++logical.last;
        counter.base = total;
        total += lay_out(old, info, logical, cols, counter);
        logicals.push_back(logical);
        l = logical.last + 1;
    }

    const CursorSpot at = counter.cursor.value_or(CursorSpot{total - 1, 0, false});
    std::size_t screen_top = total > rows ? total - rows : 0;
    screen_top = std::min(screen_top, at.row); // the cursor stays on screen
    // History beyond the limit is kept when a narrower width made its lines take more rows,
    // so a brief narrow size loses nothing: up to twice the cells a full history held at the
    // old width (wide characters that no longer fit at a row's end leave a cell empty).
    // Output then drains it back to the limit, and going back to the old width fits it.
    const std::size_t limit_cells = old.max_history() * cols_;
    const std::size_t room = std::max(old.max_history(), (2 * limit_cells + cols - 1) / cols);
    const std::size_t kept_history = std::min(screen_top, room);

    auto grid = std::make_unique<Grid>(cols, rows, old.max_history());
    grid->set_history(kept_history);
    Writer writer{old, *grid, screen_top - kept_history, screen_top};
    const std::size_t end = std::min(total, screen_top + rows);
    for (const Logical& logical : logicals) {
        if (logical.out_row >= end) break;
        writer.base = logical.out_row;
        const std::size_t next = &logical == &logicals.back() ? total : (&logical + 1)->out_row;
        if (next <= writer.first) continue; // dropped from the history's top
        lay_out(old, info, logical, cols, writer);
    }
    if (total > end) {
        const auto cut = static_cast<std::uint16_t>(std::min<std::size_t>(total - end, limits::kMaxRows));
        below_ = std::make_unique<Grid>(cols, cut, 0);
        Writer below{old, *below_, end, end};
        for (const Logical& logical : logicals) {
            const std::size_t next = &logical == &logicals.back() ? total : (&logical + 1)->out_row;
            if (next <= end) continue;
            below.base = logical.out_row;
            lay_out(old, info, logical, cols, below);
        }
    }
    primary_ = std::move(grid);
    cursor.row = static_cast<std::uint16_t>(at.row - screen_top);
    cursor.col = at.col;
    cursor.pending_wrap = at.pending_wrap;
}

void Terminal::give_back_below() {
    if (!below_) return;
    const std::unique_ptr<Grid> below = std::move(below_);
    Grid& g = *primary_;
    const std::uint16_t rows = g.rows();
    g.reshape(0, static_cast<std::uint16_t>(rows + below->rows()), g.history());
    for (int l = 0; l < below->rows(); ++l) g.copy_line(rows + l, *below, l);
}

void Terminal::resize_alt(std::uint16_t cols, std::uint16_t rows) {
    auto grid = std::make_unique<Grid>(cols, rows, 0);
    const int keep_rows = std::min(rows, rows_);
    const std::uint16_t keep_cols = std::min(cols, cols_);
    for (int l = 0; l < keep_rows; ++l) {
        const Line line = alt_->line(l);
        Cell* dst = grid->cells(l);
        for (std::uint16_t c = 0; c < keep_cols; ++c) {
            dst[c] = line[c];
            dst[c].extra = 0;
        }
        if (dst[keep_cols - 1].has(flag::kWide) && keep_cols < cols_ && keep_cols == cols) {
            dst[keep_cols - 1].ch = U' ';
            dst[keep_cols - 1].flags &= static_cast<std::uint16_t>(~flag::kWide);
        }
        grid->wrote(l, keep_cols, true);
        for (std::uint16_t c = 0; c < keep_cols; ++c)
            if (const auto e = alt_->extra(l, c)) grid->put_extra(l, c, *e);
    }
    alt_ = std::move(grid);
}

} // namespace vt
