#pragma once
// The cell grid of one screen: the visible lines plus a ring of history lines above them.
//
// Cells live in blocks of 64 rows of `cols` cells, one row per storage slot; a ring of slot
// numbers orders the lines. Scrolling into history moves the ring's origin: the oldest
// line's slot comes round as the new bottom line, and in a history too large for the cache
// it is fetched a few scrolls ahead, so the text written there waits for no memory.
// Scrolling a region swaps slot numbers. Neither allocates once the history is full; while
// the history fills, one block is added per 64 lines.
// Lines are addressed from the top of the screen: 0..rows-1 on screen, -1..-history above.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vt/cell.hpp"
#include "vt/limits.hpp"

namespace vt {

static_assert(limits::kMaxCols < kInlineMark, "a row's slot numbers stay below the inline marks");

// Each mark a cell may hold in its `extra`, as text: what `Line::zerowidth` shows of it.
extern const std::array<char32_t, kInlineMarkEnd - kInlineMarkFirst> kInlineMarkText;

// An OSC 8 hyperlink; a grid's link table holds each once.
struct Hyperlink {
    std::string id;
    std::string uri;
};

// The combining marks over one cell, as a value: as many as a cell may keep, so adding one
// never allocates. The first empty place ends them (no mark is U+0000).
class CellMarks {
public:
    [[nodiscard]] std::size_t size() const {
        std::size_t n = 0;
        while (n < marks_.size() && marks_[n] != 0) ++n;
        return n;
    }
    [[nodiscard]] bool empty() const { return marks_[0] == 0; }
    // Drops the mark when the cell holds all it may.
    void push_back(char32_t cp) {
        if (const std::size_t n = size(); n < marks_.size()) marks_[n] = cp;
    }
    [[nodiscard]] std::u32string_view view() const { return {marks_.data(), size()}; }

private:
    std::array<char32_t, limits::kMaxZeroWidthPerCell> marks_{};
};

// Everything a cell holds besides itself, as a value: what resizing and copying move from
// one grid to another.
struct CellExtra {
    CellMarks zerowidth;
    std::shared_ptr<const Hyperlink> hyperlink;
    std::optional<Color> underline_color;
    [[nodiscard]] bool empty() const { return zerowidth.empty() && !hyperlink && !underline_color; }
};

// A cell's extras as its row keeps them: the first mark in place, further ones in the
// row's table of mark sets, and the link as its number in the grid's link table.
struct ExtraSlot {
    char32_t mark = 0;
    Color underline{};
    std::uint16_t link = 0; // 1-based in the grid's link table; 0 for none
    std::uint16_t more = 0; // 1-based in the row's mark sets, which then hold all the marks
    bool has_underline = false;

    // Field by field: a whole temporary copied in would be built on the stack and
    // read back across its halves, which stalls the store.
    void reset(char32_t first_mark = 0, std::uint16_t link_id = 0) {
        mark = first_mark;
        underline = Color{};
        link = link_id;
        more = 0;
        has_underline = false;
    }
};
static_assert(sizeof(ExtraSlot) == 16, "a row with a mark on every cell holds one per cell");

// The extras of one row's cells, and the slots released for reuse, so a row with a link or
// a mark on every cell finds a slot in constant time.
struct RowExtras {
    // The first `live` are the row's; those after them are left from an earlier row and
    // are overwritten as the row needs more.
    std::vector<ExtraSlot> slots;
    std::vector<std::uint16_t> free; // 0-based
    std::vector<CellMarks> more;
    std::vector<std::uint16_t> more_free; // 0-based
    // The links the row holds a reference on, each once: its cells name them without
    // counting. Overwritten cells leave theirs here until the row is cleared or the list
    // has grown enough to be worth sorting out.
    std::vector<std::uint16_t> links;
    std::uint16_t link_limit = 0; // the list is sorted out when it grows past this
    std::uint16_t live = 0;
    [[nodiscard]] bool slots_in_use() const { return live != free.size(); }
};

struct RowMeta {
    // Kept by every write, so a re-wrap learns a line's `LineFlow` without reading all its
    // cells: no cell at or past `used` shows anything (each is blank, without extra data),
    // and no cell is wide unless `maybe_wide`.
    std::uint16_t used = 0;
    // The exact `LineFlow` of a history line written by a resize (`flow_*`). Never set on
    // screen.
    std::uint16_t flow_len = 0;
    // Every cell at or past `touched` is exactly `Cell{}`, so clearing the line to that
    // blank stops there. Unknown (all of the line) until the line is first cleared.
    std::uint16_t touched = 0xFFFF;
    // Bit-fields keep what every write touches in 16 bytes with the pointer below.
    bool wrapped : 1 = false; // the line continues on the next one
    bool maybe_wide : 1 = false;
    bool flow_known : 1 = false;
    bool flow_wide : 1 = false;
    bool flow_extras : 1 = false;
    // Slots referenced by cells' `extra`; null for almost every row.
    std::unique_ptr<RowExtras> extras;
};
static_assert(sizeof(RowMeta) == 16, "every scroll and write reads it; keep it small");

// What re-wrapping needs to know of a line before it reads any cell: how many cells carry
// over (a wrapped line up to its leading spacer, any other without its trailing blanks),
// and whether any of them may be wide or have extra data (a line said to may have none
// is only laid out cell by cell, to the same result).
struct LineFlow {
    std::uint16_t len = 0;
    bool wide = false;
    bool extras = false;
};

// A grid's link table entry: the link and how many rows (and the open pen) hold it.
struct LinkEntry {
    std::shared_ptr<const Hyperlink> link;
    std::uint32_t refs = 0;
};

// Read-only view of one line.
class Line {
public:
    Line(const Cell* cells, std::uint16_t cols, const RowMeta* meta, const LinkEntry* links)
        : cells_(cells), cols_(cols), meta_(meta), links_(links) {}

    [[nodiscard]] std::span<const Cell> cells() const { return {cells_, cols_}; }
    [[nodiscard]] const Cell& operator[](std::size_t col) const { return cells_[col]; }
    [[nodiscard]] std::uint16_t size() const { return cols_; }
    // The line continues on the next one (its last cell carries the wrap mark).
    [[nodiscard]] bool wrapped() const { return meta_->wrapped; }
    // Combining marks drawn over the cell, empty for almost every cell.
    [[nodiscard]] std::u32string_view zerowidth(std::uint16_t col) const {
        if (const std::uint16_t x = cells_[col].extra; is_inline_mark(x)) return {&kInlineMarkText[x - kInlineMark], 1};
        const ExtraSlot* e = slot(col);
        if (!e || !e->mark) return {};
        if (e->more) return meta_->extras->more[e->more - 1].view();
        return {&e->mark, 1};
    }
    [[nodiscard]] const Hyperlink* hyperlink(std::uint16_t col) const {
        const std::uint16_t x = cells_[col].extra;
        std::uint16_t id = 0;
        if (x & kLinkOnly) id = static_cast<std::uint16_t>(x & ~kLinkOnly);
        else if (const ExtraSlot* e = slot(col)) id = e->link;
        return id ? links_[id - 1].link.get() : nullptr;
    }
    // The underline's own colour; none when it follows the foreground.
    [[nodiscard]] std::optional<Color> underline_color(std::uint16_t col) const {
        const ExtraSlot* e = slot(col);
        return e && e->has_underline ? std::optional<Color>(e->underline) : std::nullopt;
    }
    [[nodiscard]] bool blank() const;

private:
    [[nodiscard]] const ExtraSlot* slot(std::uint16_t col) const {
        const std::uint16_t s = cells_[col].extra;
        return is_slot(s) && meta_->extras ? &meta_->extras->slots[s - 1] : nullptr;
    }
    const Cell* cells_;
    std::uint16_t cols_;
    const RowMeta* meta_;
    const LinkEntry* links_;
};

class Grid {
public:
    Grid(std::uint16_t cols, std::uint16_t rows, std::size_t max_history);

    [[nodiscard]] std::uint16_t cols() const { return cols_; }
    [[nodiscard]] std::uint16_t rows() const { return rows_; }
    [[nodiscard]] std::size_t history() const { return history_; }
    [[nodiscard]] std::size_t max_history() const { return max_history_; }

    [[nodiscard]] Line line(int l) const {
        const std::uint32_t s = slot(l);
        return {storage(s), cols_, &meta_[s], links_.data()};
    }
    [[nodiscard]] Cell* cells(int l) { return storage(slot(l)); }
    [[nodiscard]] RowMeta& meta(int l) { return meta_[slot(l)]; }
    // A line's cells and data with one look-up of its slot, for writers.
    struct Row {
        Cell* cells;
        RowMeta& meta;
    };
    [[nodiscard]] Row row(int l) {
        const std::uint32_t s = slot(l);
        return {storage(s), meta_[s]};
    }
    [[nodiscard]] const RowMeta& meta(int l) const { return meta_[slot(l)]; }
    // The same for text about to be written over cells [0, to) of line l: a line
    // cleared for reuse is cleared only past them.
    [[nodiscard]] Row row_written_from_start(int l, std::uint16_t to) {
        const std::uint32_t s = slot(l);
        if (s == stale_) [[likely]] {
            if (to < stale_to_) fill_stale(to);
            stale_ = kNoSlot;
        }
        return {raw_storage(s), meta_[s]};
    }

    // The same for text written over line l from its start whose length is not known
    // before: the cells as they are, and `written_from_start(l, to)` once cells [0, to)
    // are written, before anything else reads or writes the grid.
    [[nodiscard]] Row row_unsettled(int l) {
        const std::uint32_t s = slot(l);
        return {raw_storage(s), meta_[s]};
    }
    void written_from_start(int l, std::uint16_t to) {
        if (slot(l) == stale_) {
            fill_stale(to);
            stale_ = kNoSlot;
        }
    }

    // The re-wrap summary of line l, from what its writes kept: reads at most the blank
    // cells its writes left behind its text.
    [[nodiscard]] LineFlow flow(int l) const;
    // Keeps `flow`, exact, as line l's summary.
    void keep_flow(int l, const LineFlow& flow);
    // Every write through `cells` says how far it wrote: cells [0, to) may now show
    // something, and a wide character among them if `wide`.
    void wrote(int l, std::uint16_t to, bool wide = false) { wrote(meta(l), to, wide); }
    static void wrote(RowMeta& m, std::uint16_t to, bool wide = false) {
        if (to > m.used) m.used = to;
        if (to > m.touched) m.touched = to;
        m.maybe_wide = m.maybe_wide || wide;
    }

    // Fills cells [from, to) of line l with `blank`, releasing their extras.
    void fill(int l, std::uint16_t from, std::uint16_t to, const Cell& blank);
    // The whole line blank and not wrapped.
    void clear_line(int l, const Cell& blank);
    // Releases the marks and underline colours of cells [from, to) of line l, before they
    // are overwritten (their links stay held by the row until it is cleared).
    void release_extras(int l, std::uint16_t from, std::uint16_t to);
    [[nodiscard]] bool has_extras(int l) const { return meta(l).extras != nullptr; }

    // The `Cell::extra` that writes `link` into this grid, which holds it while it is the
    // open one: 0 for no link, and when the link table is full.
    [[nodiscard]] std::uint16_t pen_link(const std::shared_ptr<const Hyperlink>& link);
    // Lets go of the open link (it stays while rows hold it).
    void close_pen_link();
    // Line l holds the link of a `pen_link` its cells were written with.
    void hold_link(int l, std::uint16_t tag) { hold_link(meta(l), tag); }
    void hold_link(RowMeta& m, std::uint16_t tag) {
        if (m.extras && !m.extras->links.empty() && m.extras->links.back() == (tag & ~kLinkOnly)) return;
        hold_new_link(m, static_cast<std::uint16_t>(tag & ~kLinkOnly));
    }
    // Adds a combining mark over the cell (dropped when it holds all it may).
    void add_mark(int l, std::uint16_t col, char32_t cp) { add_mark(row(l), col, cp); }
    void add_mark(Row r, std::uint16_t col, char32_t cp);
    // Room for more slots in a row's extras, so the text paths can take them one after
    // another: a row with a mark on every cell grows them in doubling steps, never past a
    // slot per cell.
    void spare_slots(RowExtras& extras) const;
    void set_underline_color(int l, std::uint16_t col, Color c);
    // The cell's extras as a value, for moving them to another grid; none without any.
    [[nodiscard]] std::optional<CellExtra> extra(int l, std::uint16_t col) const;
    void put_extra(int l, std::uint16_t col, const CellExtra& extra);

    // Whole-screen scroll up by n: the top lines go into history (the oldest history lines
    // are dropped when it is full). Returns how many of the n lines were dropped from the
    // history's top (0 while the history still grows).
    std::size_t scroll_into_history(std::uint16_t n, const Cell& blank);
    // Scrolls lines [top, bottom] up or down by n inside the region; nothing enters history.
    void scroll_region_up(std::uint16_t top, std::uint16_t bottom, std::uint16_t n, const Cell& blank);
    void scroll_region_down(std::uint16_t top, std::uint16_t bottom, std::uint16_t n, const Cell& blank);
    void clear_history();
    // A new height in place, for a resize that keeps the width: line `top` becomes the
    // screen's first line, `history` lines above it stay (at most those there are), older
    // ones go, and lines below the old screen come in blank.
    void reshape(int top, std::uint16_t rows, std::size_t history);
    // Line l of `from`, which has the same width, copied over line `to` with its marks
    // and extras.
    void copy_line(int to, const Grid& from, int l);
    // Drops the n oldest history lines (all of them when n is larger).
    void drop_oldest_history(std::size_t n);
    // For rebuilding after a resize: sets the history length; the caller writes every new
    // history line. It may exceed the maximum; output then drops the oldest line for each
    // line it adds.
    void set_history(std::size_t lines);
    // Bytes held by cells and per-line data (for bounded-memory checks).
    [[nodiscard]] std::size_t memory_bytes() const;

private:
    // Ring position of line l.
    [[nodiscard]] std::size_t ring_pos(int l) const {
        std::ptrdiff_t i = static_cast<std::ptrdiff_t>(zero_) + l;
        const auto cap = static_cast<std::ptrdiff_t>(ring_.size());
        if (i < 0) i += cap;
        else if (i >= cap) i -= cap;
        return static_cast<std::size_t>(i);
    }
    [[nodiscard]] std::uint32_t slot(int l) const { return ring_[ring_pos(l)]; }
    static constexpr std::uint32_t kBlockShift = 6;
    static constexpr std::uint32_t kBlockRows = 1u << kBlockShift;
    [[nodiscard]] Cell* raw_storage(std::uint32_t s) const {
        return blocks_[s >> kBlockShift].get() + std::size_t{s & (kBlockRows - 1)} * cols_;
    }
    // A slot's cells, cleared first if it is the row left to clear.
    [[nodiscard]] Cell* storage(std::uint32_t s) const {
        if (s == stale_) [[unlikely]] settle();
        return raw_storage(s);
    }
    // Clears the row left to clear, from column `from` to what its old line wrote.
    void fill_stale(std::uint16_t from) const;
    void settle() const {
        fill_stale(0);
        stale_ = kNoSlot;
    }
    // Leaves slot s, whose cells [0, to) still hold an old line, to be cleared when
    // next used: the text written there then is not written twice.
    void defer_clear(std::uint32_t s, std::uint16_t to);
    // Enlarges the ring to `want` lines, oldest line first.
    void grow(std::size_t want);
    void add_blocks(std::size_t slots);
    void reset_slot(std::uint32_t s, const Cell& blank);
    // The cell's slot, made when it has none.
    ExtraSlot& slot_for(RowMeta& m, Cell& cell, std::uint16_t col);
    RowExtras& extras_of(RowMeta& m);
    void hold_new_link(RowMeta& m, std::uint16_t id);
    // Drops from line m's list the links none of its cells names any more.
    void sort_out_links(RowMeta& m, const Cell* cells);
    // The link's number in the table, entered when new; 0 when the table is full.
    std::uint16_t intern(const std::shared_ptr<const Hyperlink>& link);
    void unref_link(std::uint16_t id);
    // Gives back what a row's extras hold in the grid (its links).
    void release_row(RowExtras& extras);
    // Starts loading the extras the next scrolls into a full history give back. Both
    // prefetches are inlined: a call to a function that only prefetches is, to the
    // compiler, a call without effect, and it drops it.
    [[gnu::always_inline]] inline void prefetch_oldest() const;
    // Starts loading, for writing, the cells of the slot that comes round as the bottom
    // line `kPrefetchLines` scrolls from now, as far as its old line wrote: a slot of a
    // history past the cache has long left it, and a line is written about as fast as
    // memory answers.
    [[gnu::always_inline]] inline void prefetch_coming_line() const;
    static constexpr std::size_t kPrefetchLines = 12;
    // Turns the slot numbers of lines [top, bottom] so that line top + n comes first.
    void rotate_ring(std::uint16_t top, std::uint16_t bottom, std::uint16_t n);
    // Keeps a cleared row's extras for the next row that needs some: rows with marks or
    // links on every line would otherwise allocate and free them on every scroll.
    void recycle_extras(std::unique_ptr<RowExtras> extras);

    std::uint16_t cols_;
    std::uint16_t rows_;
    std::size_t max_history_;
    std::size_t history_ = 0;
    std::size_t zero_ = 0; // ring position of screen line 0
    std::vector<std::uint32_t> ring_;
    // Blocks start on a cache line, so rows of a width divisible by 4 fill whole lines.
    static constexpr std::align_val_t kBlockAlign{64};
    struct FreeBlock {
        void operator()(Cell* p) const { ::operator delete(p, kBlockAlign); }
    };
    std::vector<std::unique_ptr<Cell[], FreeBlock>> blocks_;
    std::vector<RowMeta> meta_;
    std::vector<std::unique_ptr<RowExtras>> spare_extras_;
    // The row cleared for reuse whose cells [0, stale_to_) still hold its old line,
    // which reads as `Cell{}`: every access but a write from its start clears it
    // first. Only the writer touches the grid then (the reader holds its lock), so
    // a const access may clear it.
    static constexpr std::uint32_t kNoSlot = 0xFFFFFFFF;
    mutable std::uint32_t stale_ = kNoSlot;
    mutable std::uint16_t stale_to_ = 0;
    // Links of this grid's cells, by number less one, and the numbers free for reuse.
    std::vector<LinkEntry> links_;
    std::vector<std::uint16_t> free_links_;
    std::unordered_map<const Hyperlink*, std::uint16_t> link_ids_;
    const Hyperlink* pen_link_ptr_ = nullptr;
    std::uint16_t pen_link_id_ = 0;
};

} // namespace vt
