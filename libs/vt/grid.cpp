#include "vt/grid.hpp"

#include <algorithm>
#include <memory>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vt {
namespace {

// Decides whether a clear may be put off: the deferred clear writes `Cell{}`, so a blank with a
// colour, a flag or an extra has to be stored at once.
bool default_blank(const Cell& c) {
    return c.ch == U' ' && c.fg == kDefaultFg && c.bg == kDefaultBg && c.flags == 0 && c.extra == 0;
}

// Cell loops four cells (a cache line) a turn: a flood runs them for every line, and a
// loop of one cell a turn spends more on its own counting than on the stores.
#if defined(__SSE2__)
static_assert(sizeof(Cell) == sizeof(__m128i));

// Copies the 16-byte cell with unaligned stores, so `to` may start at any column. With n = 10, two
// turns write eight cells and the tail loop writes the last two.
void fill_cells(Cell* to, const Cell& blank, std::size_t n) {
    auto* out = reinterpret_cast<__m128i*>(to);
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&blank));
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        _mm_storeu_si128(out + i, b);
        _mm_storeu_si128(out + i + 1, b);
        _mm_storeu_si128(out + i + 2, b);
        _mm_storeu_si128(out + i + 3, b);
    }
    for (; i < n; ++i) _mm_storeu_si128(out + i, b);
}
#else
void fill_cells(Cell* to, const Cell& blank, std::size_t n) { std::fill_n(to, n, blank); }
#endif

} // namespace

// Entry i is the code point `kInlineMarkFirst + i`, which gives each inline mark a lasting address
// in static storage although the cell keeps only a tag.
const std::array<char32_t, kInlineMarkEnd - kInlineMarkFirst> kInlineMarkText = [] {
    std::array<char32_t, kInlineMarkEnd - kInlineMarkFirst> text{};
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char32_t>(kInlineMarkFirst + i);
    return text;
}();

// A nonzero `extra` spoils blankness only through zero-width marks; a link or an underline colour
// does not count by itself.
bool Line::blank() const {
    for (std::uint16_t c = 0; c < cols_; ++c)
        if (!cells_[c].blank() || (cells_[c].extra && !zerowidth(c).empty())) return false;
    return true;
}

// Gives the length that counts when lines are reflowed. The stored answer is used for history
// lines alone, because a screen line can still change after `keep_flow`. A wrapped line runs to
// the edge with its trailing blanks, less a leading spacer in the last column: 80 columns then
// give 79.
LineFlow Grid::flow(int l) const {
    const RowMeta& m = meta(l);
    if (l < 0 && m.flow_known) return {m.flow_len, m.flow_wide, m.flow_extras};
    const Cell* cells = storage(slot(l));
    int len = cols_;
    if (m.wrapped) {
        if (cells[len - 1].has(flag::kLeadingSpacer)) --len;
    } else {
        // `used` is only an upper bound, so blanks are trimmed back from it: used 20 with five
        // blanks at the end gives 15. The clamp matters because `copy_line` may take `used` from a
        // wider grid.
        len = std::min<int>(m.used, cols_);
        while (len > 0 && cells[len - 1].blank() && cells[len - 1].extra == 0) --len;
    }
    return {static_cast<std::uint16_t>(len), m.maybe_wide, m.extras != nullptr};
}

// Takes over a length worked out elsewhere. On the screen only the bounds are updated; for a
// history line the whole answer is stored too, and it holds until the slot is reset, copied over
// or brought onto the screen.
void Grid::keep_flow(int l, const LineFlow& flow) {
    RowMeta& m = meta(l);
    m.used = flow.len;
    m.touched = cols_; // a resize wrote the line cell by cell
    m.maybe_wide = flow.wide;
    if (l >= 0) return;
    m.flow_known = true;
    m.flow_len = flow.len;
    m.flow_wide = flow.wide;
    m.flow_extras = flow.extras;
}

// Sizes of zero become one, so `rows_ - 1` and `cols_ - 1` are valid indexes everywhere. Slots,
// cells and metadata must all exist before `reset_slot` runs. A plain reset clears only up to
// `touched`, so the value a new RowMeta starts with decides how much of the uninitialised cells is
// cleared.
Grid::Grid(std::uint16_t cols, std::uint16_t rows, std::size_t max_history)
    : cols_(std::max<std::uint16_t>(cols, 1)),
      rows_(std::max<std::uint16_t>(rows, 1)),
      max_history_(max_history) {
    ring_.resize(rows_);
    for (std::uint32_t i = 0; i < rows_; ++i) ring_[i] = i;
    add_blocks(rows_);
    meta_.resize(rows_);
    for (std::uint32_t i = 0; i < rows_; ++i) reset_slot(i, Cell{});
}

// Rounds up to whole blocks and only ever appends. The vector may move its pointers but the cells
// stay put, so growing does not disturb existing lines.
void Grid::add_blocks(std::size_t slots) {
    // Left uninitialised (cells are trivially copyable, so the allocation holds them): a
    // slot is always reset before its line is shown, and untouched pages cost nothing.
    while (blocks_.size() * kBlockRows < slots)
        blocks_.emplace_back(static_cast<Cell*>(::operator new(sizeof(Cell) * kBlockRows * cols_, kBlockAlign)));
}

// Gives back the slots of columns from `from` up to but not including `to`. Links stay in the
// row's list, still counted, until the row is released or sorted out. Inline marks and link-only
// numbers are left in the cells for the caller to overwrite.
void Grid::release_extras(int l, std::uint16_t from, std::uint16_t to) {
    RowMeta& m = meta(l);
    if (!m.extras || !m.extras->slots_in_use()) return; // links alone need nothing given back
    RowExtras& extras = *m.extras;
    Cell* row = cells(l);
    for (std::uint16_t c = from; c < to; ++c) {
        const std::uint16_t x = row[c].extra;
        if (!is_slot(x)) continue;
        ExtraSlot& slot = extras.slots[x - 1];
        // Both numbers are stored one higher than their index so that zero can mean none; the free
        // lists hold plain indexes. `more` must be read before the slot is reset.
        if (slot.more) extras.more_free.push_back(static_cast<std::uint16_t>(slot.more - 1));
        slot.reset();
        extras.free.push_back(static_cast<std::uint16_t>(x - 1));
        row[c].extra = 0;
    }
}

// Slots are released first, since the fill overwrites the only numbers that lead to them. `used`
// and `touched` are kept apart: `touched` must cover every cell that may differ from the default
// cell, or a later plain clear would stop short and leave old cells behind.
void Grid::fill(int l, std::uint16_t from, std::uint16_t to, const Cell& blank) {
    if (from >= to) return;
    release_extras(l, from, to);
    fill_cells(cells(l) + from, blank, to - from);
    if (!blank.blank()) wrote(l, to);
    if (RowMeta& m = meta(l); !default_blank(blank) && to > m.touched) m.touched = to;
}

// Writes the pending clear from column `from` up to `stale_to_`: with 12 and 30, columns 12 to 29.
// Columns before `from` are left as they are, so the caller has to cover those. The pending record
// itself is not dropped here.
void Grid::fill_stale(std::uint16_t from) const {
    if (stale_ != kNoSlot && from < stale_to_) fill_cells(raw_storage(stale_) + from, Cell{}, stale_to_ - from);
}

// Remembers that the first `to` cells of a slot must still become default cells. A second clear of
// the same slot keeps the wider bound, because the first was never carried out: 50 pending and 10
// new stays 50.
void Grid::defer_clear(std::uint32_t s, std::uint16_t to) {
    if (stale_ == s) {
        stale_to_ = std::max(stale_to_, to);
        return;
    }
    // There is room for one pending slot, so the earlier one is settled before its record is
    // replaced.
    settle();
    if (to == 0) return;
    stale_ = s;
    stale_to_ = to;
}

// Makes a slot ready for a new line. A plain blank costs only a note of how far the old line
// reached; any other blank is written across the full width at once.
void Grid::reset_slot(std::uint32_t s, const Cell& blank) {
    RowMeta& m = meta_[s];
    const bool plain = default_blank(blank);
    if (plain) {
        defer_clear(s, std::min(m.touched, cols_));
    } else {
        // A pending clear left in place would later wipe the blank written here with default
        // cells.
        if (stale_ == s) stale_ = kNoSlot; // overwritten whole
        fill_cells(raw_storage(s), blank, cols_);
    }
    // Must come after `defer_clear` has read the old value, which is the only record of how far
    // the previous line wrote.
    m.touched = plain ? 0 : cols_;
    meta_[s].wrapped = false;
    meta_[s].used = blank.blank() ? 0 : cols_;
    meta_[s].maybe_wide = false;
    meta_[s].flow_known = false;
    if (meta_[s].extras) recycle_extras(std::move(meta_[s].extras));
}

// Links are released before the limit is tested, so their counts are right whether the object is
// kept or destroyed. `slots` is not emptied: `live` at zero marks them all unused, and `slot_for`
// resets each before handing it out.
void Grid::recycle_extras(std::unique_ptr<RowExtras> extras) {
    release_row(*extras);
    // A few spares, whatever their width: enough for a flood, little memory when idle.
    constexpr std::size_t kSpares = 8;
    if (spare_extras_.size() >= kSpares) return;
    extras->live = 0;
    extras->free.clear();
    extras->more.clear();
    extras->more_free.clear();
    spare_extras_.push_back(std::move(extras));
}

// Each number in the list stands for exactly one reference, however many cells name it.
void Grid::release_row(RowExtras& extras) {
    for (const std::uint16_t id : extras.links) unref_link(id);
    extras.links.clear();
    extras.link_limit = 0;
}

void Grid::clear_line(int l, const Cell& blank) { reset_slot(slot(l), blank); }

// Finds or assigns a link's number, counted from one; zero means no number is left. The key is the
// object's address, so equal links held in separate objects get separate numbers. A new entry
// starts with no references: the caller must take one, since only `unref_link` frees a number.
std::uint16_t Grid::intern(const std::shared_ptr<const Hyperlink>& link) {
    if (const auto it = link_ids_.find(link.get()); it != link_ids_.end()) return it->second;
    std::uint16_t id = 0;
    if (!free_links_.empty()) {
        id = free_links_.back();
        free_links_.pop_back();
    } else if (links_.size() < kLinkOnly - 1) {
        links_.emplace_back();
        id = static_cast<std::uint16_t>(links_.size());
    } else {
        return 0;
    }
    links_[id - 1] = LinkEntry{link, 0};
    link_ids_.emplace(link.get(), id);
    return id;
}

void Grid::unref_link(std::uint16_t id) {
    LinkEntry& e = links_[id - 1];
    if (--e.refs > 0) return;
    // The key is the address the entry still holds, so the erase comes before the reset. A
    // leftover key could match a later link allocated at the same address.
    link_ids_.erase(e.link.get());
    e.link.reset(); // the link's bytes go back now
    free_links_.push_back(id);
}

// Returns the value ready to store in a cell's `extra`. The pen holds its own reference, so the
// number stays valid before any row has it, and a repeated call with the same link skips the map.
// When no number is left the pen stays empty and the next call tries again.
std::uint16_t Grid::pen_link(const std::shared_ptr<const Hyperlink>& link) {
    if (link.get() == pen_link_ptr_) return pen_link_id_ ? static_cast<std::uint16_t>(pen_link_id_ | kLinkOnly) : 0;
    close_pen_link();
    if (!link) return 0;
    const std::uint16_t id = intern(link);
    if (id == 0) return 0;
    ++links_[id - 1].refs;
    pen_link_ptr_ = link.get();
    pen_link_id_ = id;
    return static_cast<std::uint16_t>(id | kLinkOnly);
}

void Grid::close_pen_link() {
    if (pen_link_id_) unref_link(pen_link_id_);
    pen_link_ptr_ = nullptr;
    pen_link_id_ = 0;
}

RowExtras& Grid::extras_of(RowMeta& m) {
    if (!m.extras) {
        if (spare_extras_.empty()) {
            m.extras = std::make_unique<RowExtras>();
        } else {
            m.extras = std::move(spare_extras_.back());
            spare_extras_.pop_back();
        }
    }
    return *m.extras;
}

// Makes the row hold one reference per distinct link. `m` must be an element of `meta_`, because
// its slot number is worked out from its address.
void Grid::hold_new_link(RowMeta& m, std::uint16_t id) {
    RowExtras& extras = extras_of(m);
    auto& links = extras.links;
    if (const auto it = std::find(links.begin(), links.end(), id); it != links.end()) {
        std::iter_swap(it, links.end() - 1); // the next look finds it first
        return;
    }
    links.push_back(id);
    ++links_[id - 1].refs;
    // The limit is twice what the last sorting kept, and at least 16, so the scan of the row stays
    // rare: with 30 kept, it runs again at the 61st link.
    if (links.size() > std::max<std::size_t>(16, extras.link_limit)) {
        // A row rewritten under ever new links: keep only those its cells still name.
        sort_out_links(m, storage(static_cast<std::uint32_t>(&m - meta_.data())));
    }
}

// Drops the row's references to links that its cells no longer name, whether directly or through a
// slot. With links 3, 5, 7, 9 and cells naming only 5, it keeps 5 and the newest, 9, and releases
// 3 and 7.
void Grid::sort_out_links(RowMeta& m, const Cell* cells) {
    RowExtras& extras = *m.extras;
    std::vector<std::uint16_t> named;
    for (std::uint16_t c = 0; c < cols_; ++c) {
        const std::uint16_t x = cells[c].extra;
        const std::uint16_t id = (x & kLinkOnly) ? static_cast<std::uint16_t>(x & ~kLinkOnly)
                                 : is_slot(x)       ? extras.slots[x - 1].link
                                                    : 0;
        if (id) named.push_back(id);
    }
    // `hold_new_link` has just appended it, and its cell may not be written yet, so the scan alone
    // could miss it and free a number about to be used.
    const std::uint16_t newest = extras.links.back();
    named.push_back(newest); // just written, or about to be
    std::sort(named.begin(), named.end());
    named.erase(std::unique(named.begin(), named.end()), named.end());
    std::vector<std::uint16_t> kept;
    for (const std::uint16_t id : extras.links) {
        if (std::binary_search(named.begin(), named.end(), id)) kept.push_back(id);
        else unref_link(id);
    }
    std::erase(kept, newest);
    kept.push_back(newest);
    extras.links = std::move(kept);
    extras.link_limit = static_cast<std::uint16_t>(std::min<std::size_t>(2 * extras.links.size(), 0xFFFF));
}

// Returns the cell's slot, creating one if needed and moving an inline mark or link-only number
// into it so nothing is lost. The reference points into a vector that a later call for another
// cell may enlarge, so it must not be kept across such a call.
ExtraSlot& Grid::slot_for(RowMeta& m, Cell& cell, std::uint16_t col) {
    RowExtras& extras = extras_of(m);
    if (col >= m.used) m.used = static_cast<std::uint16_t>(col + 1);
    if (col >= m.touched) m.touched = static_cast<std::uint16_t>(col + 1);
    const std::uint16_t x = cell.extra;
    if (is_slot(x)) return extras.slots[x - 1];
    std::uint16_t i = 0;
    if (!extras.free.empty()) { // a released slot first: live slots never outnumber the row's cells
        i = extras.free.back();
        extras.free.pop_back();
    } else {
        // `live` counts the slots handed out since the row got its extras; `slots` can be longer,
        // from recycling or `spare_slots`.
        if (extras.live == extras.slots.size()) extras.slots.emplace_back();
        i = extras.live++;
    }
    ExtraSlot& slot = extras.slots[i];
    slot.reset(is_inline_mark(x) ? inline_mark_of(x) : 0, (x & kLinkOnly) ? static_cast<std::uint16_t>(x & ~kLinkOnly) : 0);
    cell.extra = static_cast<std::uint16_t>(i + 1);
    return slot;
}

// Makes room ahead of need, only when no slot is free. At 80 columns the size goes 0, 8, 16, 32,
// 64, 80, and never past one slot per cell.
void Grid::spare_slots(RowExtras& extras) const {
    if (extras.free.empty() && extras.live == extras.slots.size() && extras.live < cols_)
        extras.slots.resize(std::min<std::size_t>(cols_, std::max<std::size_t>(8, 2 * extras.slots.size())));
}

// Marks take the cheapest place open: the cell itself, then `slot.mark`, then a list. After an
// inline first mark, a second one makes `slot_for` move the first into `slot.mark`; the list is
// then started with the first, and the second follows it.
void Grid::add_mark(Row r, std::uint16_t col, char32_t cp) {
    if (Cell& cell = r.cells[col]; cell.extra == 0) {
        if (const std::uint16_t tag = inline_mark_tag(cp)) {
            cell.extra = tag;
            if (col >= r.meta.used) r.meta.used = static_cast<std::uint16_t>(col + 1);
            if (col >= r.meta.touched) r.meta.touched = static_cast<std::uint16_t>(col + 1);
            return;
        }
    }
    ExtraSlot& slot = slot_for(r.meta, r.cells[col], col);
    if (!slot.mark) {
        slot.mark = cp;
        return;
    }
    RowExtras& extras = *r.meta.extras;
    // Once the list exists it holds all the marks, including a copy of `slot.mark`, so readers
    // need not join the two.
    if (!slot.more) {
        std::uint16_t i = 0;
        if (!extras.more_free.empty()) {
            i = extras.more_free.back();
            extras.more_free.pop_back();
        } else {
            i = static_cast<std::uint16_t>(extras.more.size());
            extras.more.emplace_back();
        }
        // A reused entry still holds the marks of its former cell.
        extras.more[i] = CellMarks{};
        extras.more[i].push_back(slot.mark);
        slot.more = static_cast<std::uint16_t>(i + 1);
    }
    extras.more[slot.more - 1].push_back(cp);
}

// Any mark or link already on the cell survives, as `slot_for` carries it over. The separate flag
// tells a colour that was set from the slot's initial value.
void Grid::set_underline_color(int l, std::uint16_t col, Color c) {
    const auto [cells, m] = row(l);
    ExtraSlot& slot = slot_for(m, cells[col], col);
    slot.underline = c;
    slot.has_underline = true;
}

// Builds a copy that holds no slot or link numbers, only the marks, the colour and a shared
// pointer to the link, so it can be entered into another grid.
std::optional<CellExtra> Grid::extra(int l, std::uint16_t col) const {
    const Line ln = line(l);
    if (ln[col].extra == 0) return std::nullopt;
    CellExtra e;
    for (const char32_t z : ln.zerowidth(col)) e.zerowidth.push_back(z);
    e.underline_color = ln.underline_color(col);
    const std::uint16_t x = ln[col].extra;
    const RowMeta& m = meta(l);
    const std::uint16_t id = (x & kLinkOnly)          ? static_cast<std::uint16_t>(x & ~kLinkOnly)
                             : is_slot(x) && m.extras ? m.extras->slots[x - 1].link
                                                      : 0;
    if (id) e.hyperlink = links_[id - 1].link;
    return e;
}

// Adds marks after those the cell already has, but replaces its link or underline colour. If no
// link number is left, the link is dropped and the rest is still stored.
void Grid::put_extra(int l, std::uint16_t col, const CellExtra& extra) {
    const auto [cells, m] = row(l);
    Cell& cell = cells[col];
    std::uint16_t id = 0;
    if (extra.hyperlink && (id = intern(extra.hyperlink)) != 0) {
        // The row takes its reference before the cell names the link, so the number cannot be
        // freed and given to another link in between.
        hold_new_link(m, id);
        if (cell.extra == 0 && extra.zerowidth.empty() && !extra.underline_color) {
            cell.extra = static_cast<std::uint16_t>(id | kLinkOnly);
            if (col >= m.used) m.used = static_cast<std::uint16_t>(col + 1);
            if (col >= m.touched) m.touched = static_cast<std::uint16_t>(col + 1);
            return;
        }
    }
    if (extra.empty()) return;
    if (id == 0 && !extra.underline_color) { // marks alone: the first may go in the cell
        for (const char32_t z : extra.zerowidth.view()) add_mark(Row{cells, m}, col, z);
        return;
    }
    ExtraSlot& slot = slot_for(m, cell, col);
    if (id) slot.link = id;
    if (extra.underline_color) {
        slot.underline = *extra.underline_color;
        slot.has_underline = true;
    }
    for (const char32_t z : extra.zerowidth.view()) add_mark(Row{cells, m}, col, z);
}

// `want` must not be below the present size. With 30 slots, `zero_` 5 and history 10, the oldest
// line is at 25; it moves to position 0 and `zero_` becomes 10. Only slot numbers move. The added
// slots are not reset here, so that is left to the caller.
void Grid::grow(std::size_t want) {
    const std::size_t cap = ring_.size();
    // Put the ring in order, oldest line first (the unused slots follow the bottom line),
    // and append the new slots after it.
    std::vector<std::uint32_t> ordered(want);
    // Adding `cap` first keeps the unsigned subtraction from going below zero.
    const std::size_t oldest = (zero_ + cap - history_) % cap;
    for (std::size_t i = 0; i < cap; ++i) ordered[i] = ring_[(oldest + i) % cap];
    for (std::size_t i = cap; i < want; ++i) ordered[i] = static_cast<std::uint32_t>(i);
    ring_ = std::move(ordered);
    zero_ = history_;
    add_blocks(want);
    meta_.resize(want);
}

// Runs before `zero_` moves, so in a full ring `rows_` is the slot coming round now and the next
// two follow it. Each row is loaded in two steps: its extras object two scrolls ahead, then its
// link list one scroll ahead, when the object can be read cheaply.
inline void Grid::prefetch_oldest() const {
    // The next two scrolls give back the extras of the lines after the oldest, which have
    // long left the cache: start loading them now.
    const RowMeta& soon = meta_[slot(rows_ + 2)];
    if (soon.extras) __builtin_prefetch(soon.extras.get());
    const RowMeta& next = meta_[slot(rows_ + 1)];
    if (next.extras) __builtin_prefetch(next.extras->links.data());
}

inline void Grid::prefetch_coming_line() const {
    // The slot that comes round as the bottom line this many scrolls from now.
    const std::uint32_t s = slot(rows_ + static_cast<int>(kPrefetchLines));
    const auto* cells = reinterpret_cast<const char*>(raw_storage(s));
    // Only cells a plain clear would write are loaded: 10 touched cells are 160 bytes, so three
    // prefetches.
    const std::size_t bytes = std::size_t{std::min(meta_[s].touched, cols_)} * sizeof(Cell);
    for (std::size_t at = 0; at < bytes; at += 64) __builtin_prefetch(cells + at, 1);
}

// Moves the top n screen lines into history and returns how many old lines were lost. With 98 of
// 100 history lines and n = 5, two are added and three dropped. With no history allowed, the top
// screen line itself is dropped each time.
std::size_t Grid::scroll_into_history(std::uint16_t n, const Cell& blank) {
    std::size_t dropped = 0;
    const bool uncached = ring_.size() * cols_ * sizeof(Cell) > limits::kCachedHistoryBytes;
    for (std::uint16_t i = 0; i < n; ++i) {
        // While history grows the slot coming round is one no line has used yet (or one
        // cleared): nothing there to read back, so the new bottom line is written in place.
        const bool unused = history_ < max_history_;
        if (unused) {
            // The ring grows a step at a time, and only when no unused slot is left. This must
            // precede the count going up, because `grow` finds the oldest line from `history_`.
            if (std::size_t{rows_} + history_ == ring_.size())
                grow(std::min(std::size_t{rows_} + max_history_, ring_.size() + kBlockRows));
            ++history_;
        } else {
            ++dropped; // the oldest line's slot comes round as the new bottom line
            if (ring_.size() > std::size_t{rows_} + 2) prefetch_oldest();
            if (uncached && max_history_ > kPrefetchLines) prefetch_coming_line();
        }
        zero_ = zero_ + 1 == ring_.size() ? 0 : zero_ + 1;
        // Now that `zero_` has moved, the last row names the slot that came round, still holding
        // its former line.
        reset_slot(ring_[ring_pos(rows_ - 1)], blank);
    }
    return dropped;
}

// Lines leaving the region are lost, not put in history. For rows 2 to 9 and n = 3, rows 7 to 9
// are cleared; a larger n is cut to the region's 8 rows. A bad region is ignored.
void Grid::scroll_region_up(std::uint16_t top, std::uint16_t bottom, std::uint16_t n, const Cell& blank) {
    if (top > bottom || bottom >= rows_) return;
    n = std::min<std::uint16_t>(n, bottom - top + 1);
    // The region's slot numbers turn by n; the n leaving lines end at the bottom, to be cleared.
    rotate_ring(top, bottom, n);
    for (int l = bottom - n + 1; l <= bottom; ++l) clear_line(l, blank);
}

// Turning down by n is turning up by the rest: in a region of 8 rows, down 3 is up 5, which brings
// the 3 leaving lines to the top.
void Grid::scroll_region_down(std::uint16_t top, std::uint16_t bottom, std::uint16_t n, const Cell& blank) {
    if (top > bottom || bottom >= rows_) return;
    n = std::min<std::uint16_t>(n, bottom - top + 1);
    rotate_ring(top, bottom, static_cast<std::uint16_t>(bottom - top + 1 - n));
    for (int l = top; l < top + n; ++l) clear_line(l, blank);
}

// Turns the region upward, so the line at `top + n` comes to `top`. No cells or metadata move, as
// both belong to the slot.
void Grid::rotate_ring(std::uint16_t top, std::uint16_t bottom, std::uint16_t n) {
    const std::size_t first = ring_pos(top);
    const std::size_t last = ring_pos(bottom);
    if (first <= last) { // no wrap inside the region: one move of slot numbers
        const auto base = ring_.begin();
        std::rotate(base + static_cast<std::ptrdiff_t>(first), base + static_cast<std::ptrdiff_t>(first + n),
                    base + static_cast<std::ptrdiff_t>(last + 1));
        return;
    }
    // The ring wraps inside the region: three reversals turn it in place.
    auto at = [&](int i) -> std::uint32_t& { return ring_[ring_pos(top + i)]; };
    auto reverse = [&](int a, int b) {
        for (--b; a < b; ++a, --b) std::swap(at(a), at(b));
    };
    // The ranges leave out their end. For a b c d e and n = 2: b a c d e, then b a e d c, then c d
    // e a b.
    const int len = bottom - top + 1;
    reverse(0, n);
    reverse(n, len);
    reverse(0, len);
}

// The slots stay in the ring for reuse; resetting them now gives back their links at once.
void Grid::clear_history() {
    for (std::size_t i = 1; i <= history_; ++i) reset_slot(slot(-static_cast<int>(i)), Cell{});
    history_ = 0;
}

void Grid::reshape(int top, std::uint16_t rows, std::size_t history) {
    rows = std::max<std::uint16_t>(rows, 1);
    history = std::min<std::size_t>(history, static_cast<std::size_t>(static_cast<long>(history_) + top));
    const int oldest = top - static_cast<int>(history);
    for (int l = -static_cast<int>(history_); l < oldest; ++l) reset_slot(slot(l), Cell{});
    // Room for every line from the oldest kept one to the new bottom, in today's numbering.
    const std::size_t span = static_cast<std::size_t>(static_cast<long>(history_) + top) + rows;
    // Has to run before `ring_pos(top)`, as growing reorders the ring and changes `zero_`.
    if (span > ring_.size()) grow(span);
    const int old_rows = rows_;
    zero_ = ring_pos(top);
    history_ = history;
    rows_ = rows;
    for (int l = std::max(old_rows - top, 0); l < rows_; ++l) reset_slot(slot(l), Cell{});
    // History lines that came down onto the screen can be written again.
    for (int l = 0; l < rows_; ++l) meta(l).flow_known = false;
}

// Copies as many columns as both grids have. In a wider grid the cells beyond them keep what they
// held.
void Grid::copy_line(int to, const Grid& from, int l) {
    const Line src = from.line(l);
    const std::uint16_t n = std::min(cols_, from.cols_);
    RowMeta& m = meta(to);
    if (m.extras) recycle_extras(std::move(m.extras));
    Cell* cells = this->cells(to);
    std::copy_n(src.cells().data(), n, cells);
    const RowMeta& f = from.meta(l);
    m.wrapped = f.wrapped;
    m.used = f.used;
    m.touched = cols_;
    m.maybe_wide = f.maybe_wide;
    m.flow_known = false;
    // An inline mark carries its character in the number itself, so it stays right as copied.
    if (!f.extras) return;
    // Slots and link numbers are the other grid's: each cell's extras are entered anew.
    for (std::uint16_t c = 0; c < n; ++c) {
        if (!cells[c].extra) continue;
        // Cleared first, or `put_extra` would take the other grid's number for one of this row's
        // own.
        cells[c].extra = 0;
        if (const auto e = from.extra(l, c)) put_extra(to, c, *e);
    }
}

// Goes from the oldest line toward the screen, lowering the count with each, so the lines left
// keep their numbers.
void Grid::drop_oldest_history(std::size_t n) {
    for (n = std::min(n, history_); n > 0; --n, --history_) reset_slot(slot(-static_cast<int>(history_)), Cell{});
}

// Sets only the count. The new history lines show whatever their slots hold, so the caller must
// write them before they are read. Growing comes first because it orders the ring by the old
// count.
void Grid::set_history(std::size_t lines) {
    if (std::size_t{rows_} + lines > ring_.size()) grow(std::size_t{rows_} + lines);
    // Screen lines keep their slots; the ones above become history.
    history_ = lines;
}

// An estimate: it counts reserved capacity rather than use, and whole blocks even where no cell
// was written. The text of the links is left out.
std::size_t Grid::memory_bytes() const {
    std::size_t bytes = blocks_.size() * kBlockRows * cols_ * sizeof(Cell) + meta_.capacity() * sizeof(RowMeta) +
                        ring_.capacity() * sizeof(std::uint32_t);
    auto held = [](const RowExtras& e) {
        return sizeof(RowExtras) + e.slots.capacity() * sizeof(ExtraSlot) +
               (e.free.capacity() + e.more_free.capacity() + e.links.capacity()) * sizeof(std::uint16_t) +
               e.more.capacity() * sizeof(CellMarks);
    };
    for (const auto& spare : spare_extras_) bytes += held(*spare);
    for (const RowMeta& m : meta_)
        if (m.extras) bytes += held(*m.extras);
    // The map's nodes and buckets, roughly.
    bytes += links_.capacity() * sizeof(LinkEntry) + free_links_.capacity() * sizeof(std::uint16_t) +
             link_ids_.size() * 32 + link_ids_.bucket_count() * sizeof(void*);
    return bytes;
}

} // namespace vt
