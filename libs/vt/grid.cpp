#include "vt/grid.hpp"

#include <algorithm>
#include <memory>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vt {
namespace {

bool default_blank(const Cell& c) {
    return c.ch == U' ' && c.fg == kDefaultFg && c.bg == kDefaultBg && c.flags == 0 && c.extra == 0;
}

// Cell loops four cells (a cache line) a turn: a flood runs them for every line, and a
// loop of one cell a turn spends more on its own counting than on the stores.
#if defined(__SSE2__)
static_assert(sizeof(Cell) == sizeof(__m128i));

template <bool Streaming>
inline void put(__m128i* at, __m128i v) {
    if constexpr (Streaming) _mm_stream_si128(at, v);
    else _mm_storeu_si128(at, v);
}

template <bool Streaming>
void fill_cells(Cell* to, const Cell& blank, std::size_t n) {
    auto* out = reinterpret_cast<__m128i*>(to);
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&blank));
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        put<Streaming>(out + i, b);
        put<Streaming>(out + i + 1, b);
        put<Streaming>(out + i + 2, b);
        put<Streaming>(out + i + 3, b);
    }
    for (; i < n; ++i) put<Streaming>(out + i, b);
}

// n cells of `from` stored at `to` without reading `to` (streaming stores go round the
// cache), and `from` left as `Cell{}` in the same pass.
void move_cells(Cell* to, Cell* from, std::size_t n) {
    auto* out = reinterpret_cast<__m128i*>(to);
    auto* in = reinterpret_cast<__m128i*>(from);
    const Cell fresh{};
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&fresh));
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i c0 = _mm_loadu_si128(in + i), c1 = _mm_loadu_si128(in + i + 1);
        const __m128i c2 = _mm_loadu_si128(in + i + 2), c3 = _mm_loadu_si128(in + i + 3);
        _mm_stream_si128(out + i, c0);
        _mm_stream_si128(out + i + 1, c1);
        _mm_stream_si128(out + i + 2, c2);
        _mm_stream_si128(out + i + 3, c3);
        _mm_storeu_si128(in + i, b);
        _mm_storeu_si128(in + i + 1, b);
        _mm_storeu_si128(in + i + 2, b);
        _mm_storeu_si128(in + i + 3, b);
    }
    for (; i < n; ++i) {
        _mm_stream_si128(out + i, _mm_loadu_si128(in + i));
        _mm_storeu_si128(in + i, b);
    }
}
#else
template <bool>
void fill_cells(Cell* to, const Cell& blank, std::size_t n) {
    std::fill_n(to, n, blank);
}
void move_cells(Cell* to, Cell* from, std::size_t n) {
    std::copy_n(from, n, to);
    std::fill_n(from, n, Cell{});
}
#endif

} // namespace

bool Line::blank() const {
    for (std::uint16_t c = 0; c < cols_; ++c)
        if (!cells_[c].blank() || (cells_[c].extra && !zerowidth(c).empty())) return false;
    return true;
}

LineFlow Grid::flow(int l) const {
    const RowMeta& m = meta(l);
    if (l < 0 && m.flow_known) return {m.flow_len, m.flow_wide, m.flow_extras};
    const Cell* cells = storage(slot(l));
    int len = cols_;
    if (m.wrapped) {
        if (cells[len - 1].has(flag::kLeadingSpacer)) --len;
    } else {
        len = std::min<int>(m.used, cols_);
        while (len > 0 && cells[len - 1].blank() && cells[len - 1].extra == 0) --len;
    }
    return {static_cast<std::uint16_t>(len), m.maybe_wide, m.extras != nullptr};
}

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

void Grid::add_blocks(std::size_t slots) {
    // Left uninitialised (cells are trivially copyable, so the allocation holds them): a
    // slot is always reset before its line is shown, and untouched pages cost nothing.
    while (blocks_.size() * kBlockRows < slots)
        blocks_.emplace_back(static_cast<Cell*>(::operator new(sizeof(Cell) * kBlockRows * cols_, kBlockAlign)));
}

void Grid::release_extras(int l, std::uint16_t from, std::uint16_t to) {
    RowMeta& m = meta(l);
    if (!m.extras) return;
    Cell* row = cells(l);
    for (std::uint16_t c = from; c < to; ++c) {
        if (row[c].extra) {
            m.extras->slots[row[c].extra - 1] = CellExtra{};
            m.extras->free.push_back(static_cast<std::uint16_t>(row[c].extra - 1));
            row[c].extra = 0;
        }
    }
}

void Grid::fill(int l, std::uint16_t from, std::uint16_t to, const Cell& blank) {
    if (from >= to) return;
    release_extras(l, from, to);
    fill_cells<false>(cells(l) + from, blank, to - from);
    if (!blank.blank()) wrote(l, to);
    if (RowMeta& m = meta(l); !default_blank(blank) && to > m.touched) m.touched = to;
}

void Grid::reset_slot(std::uint32_t s, const Cell& blank) {
    RowMeta& m = meta_[s];
    const bool plain = default_blank(blank);
    fill_cells<false>(storage(s), blank, plain ? std::min(m.touched, cols_) : cols_);
    m.touched = plain ? 0 : cols_;
    meta_[s].wrapped = false;
    meta_[s].used = blank.blank() ? 0 : cols_;
    meta_[s].maybe_wide = false;
    meta_[s].flow_known = false;
    if (meta_[s].extras) recycle_extras(std::move(meta_[s].extras));
}

void Grid::recycle_extras(std::unique_ptr<RowExtras> extras) {
    // A few spares of modest size: enough for a flood, little memory when idle.
    constexpr std::size_t kSpares = 8;
    constexpr std::size_t kSpareSlots = 128;
    if (spare_extras_.size() >= kSpares || extras->slots.capacity() > kSpareSlots) return;
    if (extras->linked) extras->slots.clear(); // links give their bytes back now
    extras->live = 0;
    extras->linked = false;
    extras->free.clear();
    spare_extras_.push_back(std::move(extras));
}

void Grid::clear_line(int l, const Cell& blank) { reset_slot(slot(l), blank); }

CellExtra& Grid::ensure_extra(int l, std::uint16_t col) { return slot_for(l, col, 0, nullptr); }

void Grid::add_mark(int l, std::uint16_t col, char32_t cp) { slot_for(l, col, cp, nullptr); }

void Grid::set_hyperlink(int l, std::uint16_t col, const std::shared_ptr<const Hyperlink>& link) {
    slot_for(l, col, 0, &link);
}

CellExtra& Grid::slot_for(int l, std::uint16_t col, char32_t mark, const std::shared_ptr<const Hyperlink>* link) {
    RowMeta& m = meta(l);
    Cell& cell = cells(l)[col];
    if (!m.extras) {
        if (spare_extras_.empty()) {
            m.extras = std::make_unique<RowExtras>();
        } else {
            m.extras = std::move(spare_extras_.back());
            spare_extras_.pop_back();
        }
    }
    if (col >= m.used) m.used = static_cast<std::uint16_t>(col + 1);
    if (col >= m.touched) m.touched = static_cast<std::uint16_t>(col + 1);
    RowExtras& extras = *m.extras;
    std::uint16_t i = 0;
    if (cell.extra) {
        i = static_cast<std::uint16_t>(cell.extra - 1);
    } else if (!extras.free.empty()) { // a released slot first: live slots never outnumber the row's cells
        i = extras.free.back();
        extras.free.pop_back();
        cell.extra = static_cast<std::uint16_t>(i + 1);
    } else {
        // A slot left from an earlier row holds no link, so nothing of it needs
        // destroying: a new one is built over it without reading it (it has long left the
        // cache).
        if (extras.live < extras.slots.size()) std::construct_at(&extras.slots[extras.live]);
        else extras.slots.emplace_back();
        i = extras.live++;
        cell.extra = extras.live;
    }
    CellExtra& extra = extras.slots[i];
    if (mark) extra.zerowidth.push_back(mark);
    if (link) {
        extra.hyperlink = *link;
        extras.linked = true;
    }
    return extra;
}

void Grid::put_extra(int l, std::uint16_t col, CellExtra extra) {
    const bool linked = extra.hyperlink != nullptr;
    ensure_extra(l, col) = std::move(extra);
    if (linked) meta(l).extras->linked = true;
}

const CellExtra* Grid::extra(int l, std::uint16_t col) const {
    const RowMeta& m = meta(l);
    const std::uint16_t s = line(l)[col].extra;
    return s && m.extras ? &m.extras->slots[s - 1] : nullptr;
}

void Grid::grow(std::size_t want) {
    const std::size_t cap = ring_.size();
    // Put the ring in order, oldest line first (the unused slots follow the bottom line),
    // and append the new slots after it.
    std::vector<std::uint32_t> ordered(want);
    const std::size_t oldest = (zero_ + cap - history_) % cap;
    for (std::size_t i = 0; i < cap; ++i) ordered[i] = ring_[(oldest + i) % cap];
    for (std::size_t i = cap; i < want; ++i) ordered[i] = static_cast<std::uint32_t>(i);
    ring_ = std::move(ordered);
    zero_ = history_;
    add_blocks(want);
    meta_.resize(want);
}

std::size_t Grid::scroll_into_history(std::uint16_t n, const Cell& blank) {
    std::size_t dropped = 0;
    const bool streams = ring_.size() * cols_ * sizeof(Cell) > limits::kCachedHistoryBytes;
    for (std::uint16_t i = 0; i < n; ++i) {
        if (history_ < max_history_) {
            if (std::size_t{rows_} + history_ == ring_.size())
                grow(std::min(std::size_t{rows_} + max_history_, ring_.size() + kBlockRows));
            ++history_;
        } else {
            ++dropped; // the oldest line's slot comes round as the new bottom line
            if (ring_.size() > std::size_t{rows_} + 2) prefetch_oldest();
        }
        zero_ = zero_ + 1 == ring_.size() ? 0 : zero_ + 1;
        // The old top line, now -1, moves into the slot that came round as the bottom line,
        // and the bottom line takes its slot.
        const std::size_t top = ring_pos(-1);
        const std::size_t bottom = ring_pos(rows_ - 1);
        if (top != bottom && streams) {
            stream_line(ring_[bottom], ring_[top]);
            std::swap(ring_[top], ring_[bottom]);
        }
        reset_slot(ring_[bottom], blank);
    }
    return dropped;
}

void Grid::stream_line(std::uint32_t to, std::uint32_t from) {
    RowMeta& dst = meta_[to];
    RowMeta& src = meta_[from];
    if (dst.extras) recycle_extras(std::move(dst.extras));
    // Past `touched` both lines hold only `Cell{}`; the part of `to` written further than
    // `from` is blanked.
    const std::uint16_t written = std::min(src.touched, cols_);
    const std::uint16_t stale = std::min(dst.touched, cols_);
    move_cells(storage(to), storage(from), written);
    if (stale > written) fill_cells<true>(storage(to) + written, Cell{}, stale - written);
    dst = std::move(src); // its extras go along; the cells' slot numbers stay valid
    dst.touched = written;
    src.touched = 0;
}

void Grid::publish() {
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

void Grid::prefetch_oldest() const {
    // The next two scrolls give back the extras of the lines after the oldest, which have
    // long left the cache: start loading them now.
    const RowMeta& soon = meta_[slot(rows_ + 2)];
    if (soon.extras) __builtin_prefetch(soon.extras.get());
    const RowMeta& next = meta_[slot(rows_ + 1)];
    if (next.extras) __builtin_prefetch(next.extras->slots.data());
}

void Grid::scroll_region_up(std::uint16_t top, std::uint16_t bottom, std::uint16_t n, const Cell& blank) {
    if (top > bottom || bottom >= rows_) return;
    n = std::min<std::uint16_t>(n, bottom - top + 1);
    // The region's slot numbers turn by n; the n leaving lines end at the bottom, to be cleared.
    rotate_ring(top, bottom, n);
    for (int l = bottom - n + 1; l <= bottom; ++l) clear_line(l, blank);
}

void Grid::scroll_region_down(std::uint16_t top, std::uint16_t bottom, std::uint16_t n, const Cell& blank) {
    if (top > bottom || bottom >= rows_) return;
    n = std::min<std::uint16_t>(n, bottom - top + 1);
    rotate_ring(top, bottom, static_cast<std::uint16_t>(bottom - top + 1 - n));
    for (int l = top; l < top + n; ++l) clear_line(l, blank);
}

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
    const int len = bottom - top + 1;
    reverse(0, n);
    reverse(n, len);
    reverse(0, len);
}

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
    if (span > ring_.size()) grow(span);
    const int old_rows = rows_;
    zero_ = ring_pos(top);
    history_ = history;
    rows_ = rows;
    for (int l = std::max(old_rows - top, 0); l < rows_; ++l) reset_slot(slot(l), Cell{});
    // History lines that came down onto the screen can be written again.
    for (int l = 0; l < rows_; ++l) meta(l).flow_known = false;
}

void Grid::copy_line(int to, const Grid& from, int l) {
    std::copy_n(from.line(l).cells().data(), std::min(cols_, from.cols_), cells(to));
    RowMeta& m = meta(to);
    const RowMeta& f = from.meta(l);
    m.wrapped = f.wrapped;
    m.used = f.used;
    m.touched = cols_;
    m.maybe_wide = f.maybe_wide;
    m.flow_known = false;
    m.extras = f.extras ? std::make_unique<RowExtras>(*f.extras) : nullptr;
}

void Grid::drop_oldest_history(std::size_t n) {
    for (n = std::min(n, history_); n > 0; --n, --history_) reset_slot(slot(-static_cast<int>(history_)), Cell{});
}

void Grid::set_history(std::size_t lines) {
    if (std::size_t{rows_} + lines > ring_.size()) grow(std::size_t{rows_} + lines);
    // Screen lines keep their slots; the ones above become history.
    history_ = lines;
}

std::size_t Grid::memory_bytes() const {
    std::size_t bytes = blocks_.size() * kBlockRows * cols_ * sizeof(Cell) + meta_.capacity() * sizeof(RowMeta) +
                        ring_.capacity() * sizeof(std::uint32_t);
    for (const auto& spare : spare_extras_)
        bytes += sizeof(RowExtras) + spare->slots.capacity() * sizeof(CellExtra) + spare->free.capacity() * sizeof(std::uint16_t);
    for (const RowMeta& m : meta_) {
        if (!m.extras) continue;
        bytes += sizeof(RowExtras) + m.extras->slots.capacity() * sizeof(CellExtra) +
                 m.extras->free.capacity() * sizeof(std::uint16_t);
    }
    return bytes;
}

} // namespace vt
