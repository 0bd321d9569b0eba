// Resizing: the main screen re-wraps its lines to the new width and keeps its history; the
// alternate screen is cut or padded (full-screen programs redraw it anyway).
#include <algorithm>

#include "vt/terminal.hpp"

namespace vt {
namespace {

// Rows produced by re-wrapping, in one block.
struct Rewrapped {
    std::uint16_t cols;
    std::vector<Cell> cells;
    std::vector<std::uint8_t> wrapped;
    struct Extra {
        std::size_t row;
        std::uint16_t col;
        CellExtra data;
    };
    std::vector<Extra> extras;

    std::size_t count() const { return wrapped.size(); }
    Cell* row(std::size_t r) { return &cells[r * cols]; }
    void new_row() {
        cells.resize(cells.size() + cols, Cell{});
        wrapped.push_back(0);
    }
};

struct LogicalLine {
    std::vector<Cell> cells;
    std::vector<std::pair<std::size_t, CellExtra>> extras; // by cell index
    static constexpr std::size_t kNoCursor = static_cast<std::size_t>(-1);
    std::size_t cursor = kNoCursor; // cell index of the cursor
};

struct CursorSpot {
    std::size_t row = 0;
    std::uint16_t col = 0;
    bool pending_wrap = false;
};

void rewrap(LogicalLine& in, Rewrapped& out, std::optional<CursorSpot>& cursor) {
    const std::uint16_t cols = out.cols;
    out.new_row();
    std::uint16_t col = 0;
    std::size_t next_extra = 0;
    auto place_cursor = [&](std::size_t row, std::uint16_t c) { cursor = CursorSpot{row, c, false}; };
    for (std::size_t i = 0; i < in.cells.size(); ++i) {
        Cell c = in.cells[i];
        const bool wide = c.has(flag::kWide) && cols >= 2;
        if (c.has(flag::kWide) && !wide) { // no room for it at all
            c.flags &= static_cast<std::uint16_t>(~flag::kWide);
            c.ch = U' ';
        }
        if (c.has(flag::kWideSpacer)) continue; // written with its wide character
        const std::uint16_t need = wide ? 2 : 1;
        if (col + need > cols) {
            if (col < cols) {
                Cell lead;
                lead.flags = flag::kLeadingSpacer;
                out.row(out.count() - 1)[col] = lead;
            }
            out.wrapped.back() = 1;
            out.new_row();
            col = 0;
        }
        const std::size_t row = out.count() - 1;
        if (in.cursor != LogicalLine::kNoCursor && (in.cursor == i || (wide && in.cursor == i + 1))) place_cursor(row, col);
        out.row(row)[col] = c;
        while (next_extra < in.extras.size() && in.extras[next_extra].first < i) ++next_extra;
        if (next_extra < in.extras.size() && in.extras[next_extra].first == i)
            out.extras.push_back({row, col, std::move(in.extras[next_extra].second)});
        if (wide) {
            Cell spacer = c;
            spacer.ch = U' ';
            spacer.flags = static_cast<std::uint16_t>((c.flags & ~flag::kWide) | flag::kWideSpacer);
            out.row(row)[col + 1] = spacer;
        }
        col = static_cast<std::uint16_t>(col + need);
    }
    if (in.cursor != LogicalLine::kNoCursor && in.cursor >= in.cells.size()) {
        // The cursor stood past the line's last character: keep its distance on the last row.
        const std::size_t past = in.cursor - in.cells.size();
        const std::size_t c = std::min<std::size_t>(col + past, cols);
        cursor = CursorSpot{out.count() - 1, static_cast<std::uint16_t>(std::min<std::size_t>(c, cols - 1)), c == cols};
    }
}

} // namespace

void Terminal::resize(std::uint16_t cols, std::uint16_t rows) {
    cols = std::clamp<std::uint16_t>(cols, 1, limits::kMaxCols);
    rows = std::clamp<std::uint16_t>(rows, 1, limits::kMaxRows);
    if (cols == cols_ && rows == rows_) return;
    reflow_primary(cols, rows, modes_.alt_screen ? saved_primary_ : cursor_);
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

void Terminal::reflow_primary(std::uint16_t cols, std::uint16_t rows, CursorState& cursor) {
    Grid& old = *primary_;
    const int history = static_cast<int>(old.history());
    // Blank lines below the cursor carry nothing worth keeping.
    int last = cursor.row;
    for (int l = rows_ - 1; l > cursor.row; --l) {
        if (!old.line(l).blank()) {
            last = l;
            break;
        }
    }

    Rewrapped out{cols, {}, {}, {}};
    out.cells.reserve((static_cast<std::size_t>(history + last) + 1) * cols);
    std::optional<CursorSpot> spot;
    LogicalLine logical;
    for (int l = -history; l <= last; ++l) {
        const Line line = old.line(l);
        int len = cols_;
        if (line.wrapped()) {
            if (line[cols_ - 1].has(flag::kLeadingSpacer)) --len;
        } else {
            while (len > 0 && line[len - 1].blank() && line.zerowidth(static_cast<std::uint16_t>(len - 1)).empty()) --len;
        }
        if (l == cursor.row) logical.cursor = logical.cells.size() + cursor.col + (cursor.pending_wrap ? 1 : 0);
        for (int c = 0; c < len; ++c) {
            Cell cell = line[c];
            if (cell.extra) {
                if (const CellExtra* e = old.extra(l, static_cast<std::uint16_t>(c)))
                    logical.extras.emplace_back(logical.cells.size(), *e);
                cell.extra = 0;
            }
            logical.cells.push_back(cell);
        }
        if (!line.wrapped() || l == last) {
            rewrap(logical, out, spot);
            logical.cells.clear();
            logical.extras.clear();
            logical.cursor = LogicalLine::kNoCursor;
        }
    }

    const std::size_t total = out.count();
    const CursorSpot at = spot.value_or(CursorSpot{total - 1, 0, false});
    std::size_t screen_top = total > rows ? total - rows : 0;
    screen_top = std::min(screen_top, at.row); // the cursor stays on screen
    const std::size_t kept_history = std::min(screen_top, old.max_history());

    auto grid = std::make_unique<Grid>(cols, rows, old.max_history());
    grid->set_history(kept_history);
    const std::size_t first = screen_top - kept_history;
    const std::size_t end = std::min(total, screen_top + rows);
    for (std::size_t r = first; r < end; ++r) {
        const int l = static_cast<int>(r) - static_cast<int>(screen_top);
        std::copy_n(out.row(r), cols, grid->cells(l));
        grid->meta(l).wrapped = out.wrapped[r] != 0;
    }
    for (auto& e : out.extras) {
        if (e.row < first || e.row >= end) continue;
        const int l = static_cast<int>(e.row) - static_cast<int>(screen_top);
        grid->ensure_extra(l, e.col) = std::move(e.data);
    }
    primary_ = std::move(grid);
    cursor.row = static_cast<std::uint16_t>(at.row - screen_top);
    cursor.col = at.col;
    cursor.pending_wrap = at.pending_wrap;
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
        for (std::uint16_t c = 0; c < keep_cols; ++c)
            if (const CellExtra* e = alt_->extra(l, c)) grid->ensure_extra(l, c) = *e;
    }
    alt_ = std::move(grid);
}

} // namespace vt
