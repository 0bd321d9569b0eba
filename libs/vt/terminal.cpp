#include "vt/terminal.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vt/width.hpp"

namespace vt {
namespace {

// DEC special graphics for 0x5F..0x7E: line drawing and a few symbols.
constexpr std::array<char32_t, 32> kDecGraphics = {
    U' ',      U'\u25C6', U'\u2592', U'\u2409', U'\u240C', U'\u240D', U'\u240A', U'\u00B0',
    U'\u00B1', U'\u2424', U'\u240B', U'\u2518', U'\u2510', U'\u250C', U'\u2514', U'\u253C',
    U'\u23BA', U'\u23BB', U'\u2500', U'\u23BC', U'\u23BD', U'\u251C', U'\u2524', U'\u2534',
    U'\u252C', U'\u2502', U'\u2264', U'\u2265', U'\u03C0', U'\u2260', U'\u00A3', U'\u00B7',
};

std::uint16_t clamp_dim(std::uint16_t v, std::uint16_t max) { return std::clamp<std::uint16_t>(v, 1, max); }

} // namespace

Terminal::Terminal(Config config)
    : config_(std::move(config)),
      cols_(clamp_dim(config_.cols, limits::kMaxCols)),
      rows_(clamp_dim(config_.rows, limits::kMaxRows)) {
    config_.history = std::min(config_.history, limits::kMaxHistory);
    primary_ = std::make_unique<Grid>(cols_, rows_, config_.history);
    alt_ = std::make_unique<Grid>(cols_, rows_, 0);
    scroll_bottom_ = rows_ - 1;
    damage_.assign(rows_, 0);
    reset_tabs();
    update_fast_path();
}

// ---------------------------------------------------------------- feeding

void Terminal::feed(std::span<const std::uint8_t> bytes) {
    if (modes_.synchronized) {
        sync_buffer_.insert(sync_buffer_.end(), bytes.begin(), bytes.end());
    } else {
        process(bytes);
    }
    // Apply held output once the update ends, grows too large or takes too long.
    while (modes_.synchronized && !sync_buffer_.empty()) {
        const bool ended = held_update_ends();
        const bool too_big = sync_buffer_.size() > limits::kMaxSyncBytes;
        const bool too_long = std::chrono::steady_clock::now() - sync_since_ >= limits::kSyncTimeout;
        if (!ended && !too_big && !too_long) break;
        flush_sync();
    }
}

void Terminal::process(std::span<const std::uint8_t> bytes) {
    if (!bytes.empty()) below_.reset(); // the screen above them may change
    while (!bytes.empty()) {
        const std::size_t used = parser_.advance(*this, bytes.data(), bytes.size());
        bytes = bytes.subspan(used);
        if (modes_.synchronized && !bytes.empty()) {
            sync_buffer_.insert(sync_buffer_.end(), bytes.begin(), bytes.end());
            break;
        }
    }
}

bool Terminal::held_update_ends() {
    // The held bytes go through a second parser that acts on nothing, so the end is found
    // however it is written (`CSI ? 25 ; 2026 l`, split over reads) and each byte is read once.
    struct Watch {
        Parser& parser;
        bool ended = false;
        void print_ascii(const char*, std::size_t) {}
        void print(char32_t) {}
        void print_text(const char32_t*, std::size_t) {}
        void execute(char32_t) {}
        void esc_dispatch(const Intermediates&, char32_t) {}
        void csi_dispatch(const Params& p, const Intermediates& inter, char32_t final_char) {
            if (final_char != 'l' || inter.view() != "?") return;
            for (std::size_t i = 0; i < p.count; ++i) {
                if (!p.is_sub(i) && p.values[i] == 2026) {
                    ended = true;
                    parser.pause();
                    return;
                }
            }
        }
        void osc_dispatch(std::string_view) {}
        void dcs_hook(const Params&, const Intermediates&, char32_t) {}
        void dcs_put(char32_t) {}
        void dcs_unhook() {}
    };
    Watch watch{sync_watch_};
    sync_watched_ += sync_watch_.advance(watch, sync_buffer_.data() + sync_watched_, sync_buffer_.size() - sync_watched_);
    return watch.ended;
}

void Terminal::flush_sync() {
    if (!modes_.synchronized) return;
    std::vector<std::uint8_t> held;
    held.swap(sync_buffer_);
    // Output held after this update is watched afresh, from the parser's ground state.
    sync_watch_.reset();
    sync_watched_ = 0;
    modes_.synchronized = false;
    process(held);
    damage_all();
    if (sync_buffer_.capacity() > (1u << 16) && sync_buffer_.empty()) sync_buffer_.shrink_to_fit();
}

std::optional<std::chrono::steady_clock::time_point> Terminal::sync_deadline() const {
    if (!modes_.synchronized) return std::nullopt;
    return sync_since_ + limits::kSyncTimeout;
}

std::vector<Event> Terminal::take_events() {
    std::vector<Event> out;
    out.swap(events_);
    return out;
}

std::size_t Terminal::memory_bytes() const {
    return primary_->memory_bytes() + alt_->memory_bytes() + (below_ ? below_->memory_bytes() : 0) + *link_bytes_ +
           sync_buffer_.capacity() + events_.capacity() * sizeof(Event) + damage_.capacity();
}

// ---------------------------------------------------------------- printing

std::uint16_t Terminal::link_tag(Grid& g) {
    if (!hyperlink_) return 0;
    std::uint16_t tag = g.pen_link(hyperlink_);
    if (tag == 0 && &g == primary_.get() && g.history() > 0) {
        // Every number of the link table is taken: the oldest lines give theirs back.
        while (tag == 0 && g.history() > 0) {
            g.drop_oldest_history(1);
            tag = g.pen_link(hyperlink_);
        }
        history_trimmed();
    }
    return tag;
}

void Terminal::set_hyperlink(std::shared_ptr<const Hyperlink> link) {
    hyperlink_ = std::move(link);
    primary_->close_pen_link();
    alt_->close_pen_link();
}

Cell Terminal::blank() const {
    Cell c;
    c.bg = cursor_.pen.bg; // erased cells take the current background, as xterm does
    return c;
}

void Terminal::update_fast_path() {
    fast_path_ = !modes_.insert && modes_.autowrap && cursor_.charsets[cursor_.gl] == Charset::Ascii;
}

void Terminal::clear_wide_pair(Cell* row, std::uint16_t col) {
    // Overwriting one half of a wide character leaves the other half blank.
    if (row[col].has(flag::kWideSpacer) && col > 0) {
        row[col - 1].ch = U' ';
        row[col - 1].flags &= static_cast<std::uint16_t>(~flag::kWide);
    } else if (row[col].has(flag::kWide) && col + 1 < cols_) {
        row[col + 1].ch = U' ';
        row[col + 1].flags &= static_cast<std::uint16_t>(~flag::kWideSpacer);
    }
}

namespace {

#if defined(__SSE2__)
// A cell without its character and extra slot, in a register: loaded whole, as a copy
// through the stack would be stored in halves and read back at once, which stalls.
inline __m128i pattern_of(const Cell& c) {
    const __m128i keep = _mm_set_epi32(0xFFFF, -1, -1, 0); // flags, bg, fg; not extra or ch
    return _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&c)), keep);
}

inline __m128i with_extra(__m128i pattern, std::uint16_t extra) {
    return _mm_or_si128(pattern, _mm_set_epi32(static_cast<int>(std::uint32_t{extra} << 16), 0, 0, 0));
}

inline __m128i with_flags(__m128i pattern, std::uint16_t set, std::uint16_t clear) {
    const __m128i cleared = _mm_andnot_si128(_mm_set_epi32(clear, 0, 0, 0), pattern);
    return _mm_or_si128(cleared, _mm_set_epi32(set, 0, 0, 0));
}

// Two cells of `pattern` with the characters in the 64-bit halves of `chars`.
[[gnu::always_inline]] inline void write_pair(__m128i* cells, __m128i pattern, __m128i chars) {
    _mm_storeu_si128(cells, _mm_or_si128(pattern, _mm_move_epi64(chars)));
    _mm_storeu_si128(cells + 1, _mm_or_si128(pattern, _mm_srli_si128(chars, 8)));
}

// Eight cells of `pattern` with the characters text[0..8), the characters widened at once.
[[gnu::always_inline]] inline void write_ascii8(__m128i* cells, __m128i pattern, const char* text) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(text));
    const __m128i words = _mm_unpacklo_epi8(bytes, zero);
    const __m128i lo = _mm_unpacklo_epi16(words, zero); // characters 0..3, 32 bits each
    const __m128i hi = _mm_unpackhi_epi16(words, zero);
    write_pair(cells, pattern, _mm_unpacklo_epi32(lo, zero)); // 0 and 1, 64 bits each
    write_pair(cells + 2, pattern, _mm_unpackhi_epi32(lo, zero));
    write_pair(cells + 4, pattern, _mm_unpacklo_epi32(hi, zero));
    write_pair(cells + 6, pattern, _mm_unpackhi_epi32(hi, zero));
}

// The same for four.
[[gnu::always_inline]] inline void write_ascii4(__m128i* cells, __m128i pattern, const char* text) {
    const __m128i zero = _mm_setzero_si128();
    std::uint32_t four = 0;
    std::memcpy(&four, text, 4);
    const __m128i lo = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(four)), zero), zero);
    write_pair(cells, pattern, _mm_unpacklo_epi32(lo, zero));
    write_pair(cells + 2, pattern, _mm_unpackhi_epi32(lo, zero));
}

// Cells of `pattern` with the characters of text, one store per cell. The last stretch
// shorter than the stride is written as one that overlaps the one before, so a run of
// any length takes a few stores chosen by its size class rather than a loop whose end
// is a branch mispredicted on every short run of a repaint.
[[gnu::always_inline]] inline void write_ascii(Cell* out, __m128i pattern, const char* text, std::size_t n) {
    auto* cells = reinterpret_cast<__m128i*>(out);
    if (n >= 8) {
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) write_ascii8(cells + i, pattern, text + i);
        if (i < n) write_ascii8(cells + n - 8, pattern, text + n - 8);
    } else if (n >= 4) {
        write_ascii4(cells, pattern, text);
        write_ascii4(cells + n - 4, pattern, text + n - 4);
    } else if (n > 0) {
        const auto put = [&](std::size_t i) {
            _mm_storeu_si128(cells + i,
                             _mm_or_si128(pattern, _mm_cvtsi32_si128(static_cast<unsigned char>(text[i]))));
        };
        put(0);
        put(n >> 1);
        put(n - 1);
    }
}
#else
void write_ascii(Cell* out, const Cell& pen, const char* text, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = pen;
        out[i].ch = static_cast<unsigned char>(text[i]);
    }
}
#endif

#if defined(__SSE2__)
// A row being written by `print_utf8`, as its fast lane takes and hands it back.
struct TextLane {
    Cell* cells;
    int col;
    int cols;
    int base;         // column of the last character written, where marks attach; -1 for none
    bool base_bare;   // that cell has no slot yet
    ExtraSlot* slots; // the row's slots, null without any to spare
    ExtraSlot* spare; // the next unused one, the row's `live` past `slots`
    ExtraSlot* spare_end;
    int ascii; // printable ASCII characters just written
    char32_t last;
    bool wide; // a wide character was written
};

// A slot holding only `mark` and the link, as one store.
inline __m128i slot_v(char32_t mark, std::uint16_t link_id) {
    static_assert(offsetof(ExtraSlot, mark) == 0 && offsetof(ExtraSlot, underline) == 4 &&
                  offsetof(ExtraSlot, link) == 8 && offsetof(ExtraSlot, more) == 10 &&
                  offsetof(ExtraSlot, has_underline) == 12);
    return _mm_set_epi32(0, link_id, 0, static_cast<int>(mark));
}

// Letters each with one mark of U+0300–U+036F, three bytes a cell, the common case of
// marked text, written as cells of the pen (in halves, character 0) holding their mark, up
// to `room` of them; returns how many, with p after them.
inline int write_marked_letters(Cell* out, int room, const std::uint8_t*& p, const std::uint8_t* end, __m128i narrow) {
    const auto pen_lo = static_cast<std::uint64_t>(_mm_cvtsi128_si64(narrow));
    const auto pen_hi = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(narrow, narrow)));
    // Each half with a plain store: halves gathered into a vector would go through the stack.
    auto put = [&](int i, std::uint64_t letter, std::uint64_t lead, std::uint64_t cont) {
        const std::uint64_t cell = pen_lo | (letter & 0xFF);
        const std::uint64_t tag = kInlineMark + (((lead & 1) << 6) | (cont & 0x3F));
        const std::uint64_t rest = pen_hi | (tag << 48);
        std::memcpy(reinterpret_cast<char*>(out + i), &cell, 8);
        std::memcpy(reinterpret_cast<char*>(out + i) + 8, &rest, 8);
    };
    const std::uint8_t* q = p;
    int n = 0;
    // Five cells a turn, checked together: each byte in its place's range (a letter
    // printable ASCII, a lead byte 0xCC or 0xCD, a continuation byte 0x80 to 0xBF, or to
    // 0xAF after 0xCD: U+0370 on are letters, not marks), as an unsigned distance from
    // the range's start.
    const __m128i starts = _mm_setr_epi8(0x20, -52, -128, 0x20, -52, -128, 0x20, -52, -128, 0x20, -52, -128, 0x20, -52,
                                         -128, 0);
    const __m128i spans = _mm_setr_epi8(0x5E, 1, 0x3F, 0x5E, 1, 0x3F, 0x5E, 1, 0x3F, 0x5E, 1, 0x3F, 0x5E, 1, 0x3F, -1);
    const __m128i letters = _mm_setr_epi8(-1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, 0);
    const auto at_marks = [](char v) { return _mm_setr_epi8(0, 0, v, 0, 0, v, 0, 0, v, 0, 0, v, 0, 0, v, 0); };
    const __m128i low6 = at_marks(0x3F), bit6 = at_marks(0x40), past_af = at_marks(0x10);
    // A cell's letter in its first byte, its tag's low byte in byte 14; the pen has the rest.
    const __m128i ends = _mm_setr_epi8(-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, 0);
    const __m128i pen = _mm_or_si128(narrow, _mm_slli_si128(_mm_cvtsi32_si128(kInlineMark >> 8), 15));
    while (end - q >= 16 && room - n >= 5) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        // 0xFF in each continuation byte's place whose lead byte is 0xCD.
        const __m128i cd = _mm_slli_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xCD))), 1);
        const __m128i limits = _mm_sub_epi8(spans, _mm_and_si128(cd, past_af));
        const __m128i from = _mm_sub_epi8(v, starts);
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(from, limits), limits)) != 0xFFFF) break;
        // Each letter in its place, each mark's offset from U+0300 in its continuation
        // byte's place; a cell's four bytes from there are moved to its own place and
        // spread over the whole cell, of which `ends` keeps the first and byte 14.
        const __m128i w0 =
            _mm_or_si128(_mm_and_si128(v, letters), _mm_or_si128(_mm_and_si128(v, low6), _mm_and_si128(cd, bit6)));
        const __m128i w1 = _mm_srli_si128(w0, 1), w2 = _mm_srli_si128(w0, 2), w3 = _mm_srli_si128(w0, 3);
        auto* cell = reinterpret_cast<__m128i*>(out + n);
        const auto put_cell = [&](int k, __m128i spread) {
            _mm_storeu_si128(cell + k, _mm_or_si128(pen, _mm_and_si128(spread, ends)));
        };
        put_cell(0, _mm_shuffle_epi32(w0, 0x00));
        put_cell(1, _mm_shuffle_epi32(w3, 0x00));
        put_cell(2, _mm_shuffle_epi32(w2, 0x55));
        put_cell(3, _mm_shuffle_epi32(w1, 0xAA));
        put_cell(4, _mm_shuffle_epi32(w0, 0xFF));
        n += 5;
        q += 15;
    }
    // Then one a turn.
    while (end - q >= 3 && n < room) {
        const unsigned b0 = q[0], b1 = q[1], b2 = q[2];
        if (b0 - 0x20 >= 0x5F || (b2 & 0xC0u) != 0x80 || (b1 != 0xCC && (b1 != 0xCD || b2 >= 0xB0))) break;
        put(n, b0, b1, b2);
        ++n;
        q += 3;
    }
    p = q;
    return n;
}

// Writes whole characters, narrow or wide, each with at most a first combining mark of
// two bytes, into cells of the lane's row that are `Cell{}` from its column on, so nothing
// there is read, released or split first. Stops before anything else: a mark of more
// bytes, a second mark, a mark without a spare slot, a character that must wrap first.
// Out of line, so its state lives in registers. Text under a link keeps its marks in
// slots; other text keeps them in its cells. `wide` and `spacer` are the pen of a wide
// character's two cells.
template <bool Linked>
[[gnu::noinline]] const std::uint8_t* run_text_lane(TextLane& lane, const std::uint8_t* p, const std::uint8_t* end,
                                                    __m128i narrow, __m128i wide, __m128i spacer,
                                                    std::uint16_t link_id, int ascii_stretch) {
    const WidthTable& widths = WidthTable::get();
    Cell* const cells = lane.cells;
    const int cols = lane.cols;
    int col = lane.col;
    int base = lane.base;
    bool bare = lane.base_bare;
    ExtraSlot* spare = lane.spare;
    ExtraSlot* const spare_end = lane.spare_end;
    ExtraSlot* const slots = lane.slots;
    const __m128i slot_pattern = slot_v(0, link_id);
    int ascii = lane.ascii;
    char32_t last = lane.last;
    bool wrote_wide = lane.wide;
    while (p < end) {
        if constexpr (!Linked) {
            if (const int n = write_marked_letters(cells + col, cols - col, p, end, narrow); n > 0) {
                col += n;
                base = col - 1;
                last = p[-3];
                bare = false;
                ascii = 0;
                if (p == end) break;
            }
        }
        const std::uint8_t b = *p;
        char32_t cp = b;
        if (static_cast<unsigned>(b - 0x20) < 0x5F) {
            if (ascii == ascii_stretch || col == cols) break; // `print_ascii` takes the rest faster
            ++p;
            ++ascii;
        } else if (b >= 0xE0) {
            // Three or four bytes: CJK, symbols, emoji. Marks of that length (and joiners,
            // variation selectors) take the general path.
            const std::uint8_t* q = p;
            cp = decode_utf8_whole(q, end);
            if (cp == 0) break;
            const int width = widths.stored(cp);
            if (width == 2) {
                if (col + 2 > cols) break;
                _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + col),
                                 _mm_or_si128(wide, _mm_cvtsi32_si128(static_cast<int>(cp))));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + col + 1), spacer);
                base = col;
                col += 2;
                bare = true;
                wrote_wide = true;
                last = cp;
                ascii = 0;
                p = q;
                continue;
            }
            if (width != 1 || col == cols) break;
            p = q;
            ascii = 0;
        } else {
            if (b < 0xC2 || end - p < 2 || (p[1] & 0xC0) != 0x80) break;
            cp = (char32_t{b & 0x1Fu} << 6) | (p[1] & 0x3Fu);
            if (cp < 0xA0) break; // a C1 control
            // The combining diacritical marks are all of zero width.
            const int width = cp - 0x300 < 0x70 ? 0 : widths.stored(cp);
            if (width == 0) {
                if (!bare) break;
                if constexpr (!Linked) {
                    const std::uint16_t tag = inline_mark_tag(cp);
                    if (tag == 0) break;
                    cells[base].extra = tag;
                    bare = false;
                    p += 2;
                    ascii = 0;
                    continue;
                }
                if (spare == spare_end) break;
                _mm_storeu_si128(reinterpret_cast<__m128i*>(spare),
                                 _mm_or_si128(slot_pattern, _mm_cvtsi32_si128(static_cast<int>(cp))));
                cells[base].extra = static_cast<std::uint16_t>(++spare - slots);
                bare = false;
                p += 2;
                ascii = 0;
                continue;
            }
            if (width != 1 || col == cols) break;
            p += 2;
            ascii = 0;
        }
        const __m128i cell = _mm_or_si128(narrow, _mm_cvtsi32_si128(static_cast<int>(cp)));
        base = col++;
        last = cp;
        // A mark right after it, the common case: the cell is stored once, with its slot.
        if (end - p >= 2 && (p[0] == 0xCC || (p[0] == 0xCD && p[1] < 0xB0)) && (p[1] & 0xC0) == 0x80 &&
            (!Linked || spare != spare_end)) {
            const auto mark = static_cast<int>(((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu));
            if constexpr (!Linked) {
                const auto tag = inline_mark_tag(static_cast<char32_t>(mark));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + base), _mm_insert_epi16(cell, tag, 7));
                bare = false;
                p += 2;
                ascii = 0;
                continue;
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(spare), _mm_or_si128(slot_pattern, _mm_cvtsi32_si128(mark)));
            const auto number = static_cast<std::uint16_t>(++spare - slots);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + base), _mm_insert_epi16(cell, number, 7));
            bare = false;
            p += 2;
            ascii = 0;
            continue;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + base), cell);
        bare = true;
    }
    lane.col = col;
    lane.base = base;
    lane.base_bare = bare;
    lane.spare = spare;
    lane.ascii = ascii;
    lane.last = last;
    lane.wide = wrote_wide;
    return p;
}
#endif

// `c` written at `col`; a wide character leaves its spacer in the cell to its right.
inline void place_cell(Cell* cells, std::uint16_t col, Cell c, int width) {
    if (width == 2) {
        c.flags |= flag::kWide;
        cells[col] = c;
        c.ch = U' ';
        c.flags = static_cast<std::uint16_t>((c.flags & ~flag::kWide) | flag::kWideSpacer);
        cells[col + 1] = c;
    } else {
        cells[col] = c;
    }
}

} // namespace

void Terminal::print_ascii(const char* text, std::size_t n) {
    if (!fast_path_) {
        for (std::size_t i = 0; i < n; ++i) print(static_cast<unsigned char>(text[i]));
        return;
    }
    // Text under a link is rare: without one no link number lives through the rows, where
    // a copy kept on the stack in halves and read back whole would stall each run.
    if (hyperlink_)
        print_ascii_rows<true>(text, n);
    else if (!print_ascii_in_row(text, n))
        print_ascii_rows<false>(text, n);
}

bool Terminal::print_ascii_in_row(const char* text, std::size_t n) {
    const std::uint16_t col = cursor_.col;
    if (cursor_.pending_wrap || n >= static_cast<std::size_t>(cols_ - col) || underline_color()) return false;
    Grid& g = grid();
    const int row = cursor_.row;
    const auto to = static_cast<std::uint16_t>(col + n);
    const auto [cells, meta] = col == 0 ? g.row_written_from_start(row, to) : g.row(row);
    if (meta.maybe_wide || meta.extras) return false;
    Grid::wrote(meta, to);
#if defined(__SSE2__)
    write_ascii(cells + col, pattern_of(cursor_.pen), text, n);
#else
    Cell pen = cursor_.pen;
    pen.extra = 0;
    pen.ch = 0;
    write_ascii(cells + col, pen, text, n);
#endif
    damage_row(static_cast<std::uint16_t>(row));
    cursor_.col = to;
    last_printed_ = static_cast<unsigned char>(text[n - 1]);
    return true;
}

template <bool Linked>
void Terminal::print_ascii_rows(const char* text, std::size_t n) {
    Grid& g = grid();
    const std::uint16_t link = Linked ? link_tag(g) : 0;
#if defined(__SSE2__)
    const __m128i pen = with_extra(pattern_of(cursor_.pen), link);
#else
    Cell pen = cursor_.pen;
    pen.extra = link;
    pen.ch = 0;
#endif
    const Color* uc = underline_color();
    last_printed_ = static_cast<unsigned char>(text[n - 1]);
    while (n > 0) {
        if (cursor_.pending_wrap) wrap_line();
        const int row = cursor_.row;
        const std::uint16_t col = cursor_.col;
        const std::size_t k = std::min<std::size_t>(n, cols_ - col);
        const auto [cells, meta] = col == 0 ? g.row_written_from_start(row, static_cast<std::uint16_t>(k)) : g.row(row);
        if (meta.maybe_wide) {
            clear_wide_pair(cells, col);
            clear_wide_pair(cells, static_cast<std::uint16_t>(col + k - 1));
        }
        if (meta.extras) g.release_extras(row, col, static_cast<std::uint16_t>(col + k));
        Grid::wrote(meta, static_cast<std::uint16_t>(col + k));
        write_ascii(cells + col, pen, text, k);
        if (Linked && link) g.hold_link(meta, link);
        if (uc)
            for (std::size_t i = 0; i < k; ++i) g.set_underline_color(row, static_cast<std::uint16_t>(col + i), *uc);
        damage_row(cursor_.row);
        text += k;
        n -= k;
        if (col + k >= cols_) {
            cursor_.col = cols_ - 1;
            cursor_.pending_wrap = true;
        } else {
            cursor_.col = static_cast<std::uint16_t>(col + k);
        }
    }
}

void Terminal::print_text(const char32_t* text, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        print(text[i]);
}

const std::uint8_t* Terminal::print_utf8(const std::uint8_t* p, const std::uint8_t* end) {
    // Insert mode, line drawing and underline colours are rare: the general path.
    if (!fast_path_ || underline_color()) return p;
    // A longer ASCII stretch ends the run: `print_ascii` takes the rest of it faster.
    constexpr int kAsciiStretch = 16;
    const WidthTable& widths = WidthTable::get();
    Grid& g = grid();
    const std::uint16_t link = link_tag(g);
    const auto link_id = static_cast<std::uint16_t>(link & ~kLinkOnly);
#if defined(__SSE2__)
    // A wide character's spacer carries no link.
    const __m128i plain_v = pattern_of(cursor_.pen);
    const __m128i narrow_v = with_extra(plain_v, link);
    const __m128i wide_v = with_flags(narrow_v, flag::kWide, 0);
    const __m128i spacer_v =
        _mm_or_si128(with_flags(plain_v, flag::kWideSpacer, flag::kWide), _mm_cvtsi32_si128(U' '));
    const Cell blank_cell{};
    const __m128i blank_v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&blank_cell));
#else
    Cell narrow = cursor_.pen;
    narrow.extra = link;
    narrow.ch = 0;
#endif
    constexpr std::uint16_t kHalves = flag::kWide | flag::kWideSpacer;
    int ascii = 0; // printable ASCII characters just written
    while (p < end) {
        // One row at a time, with the cursor kept in locals; a character that must wrap
        // first ends the row and takes the general path.
        const int row = cursor_.row;
        // A row cleared for reuse is cleared only past what the lane writes from its start.
        bool unsettled = !cursor_.pending_wrap && cursor_.col == 0;
        const auto [cells, meta] = unsettled ? g.row_unsettled(row) : g.row(row);
        bool row_wide = meta.maybe_wide;
        int col = cursor_.pending_wrap ? cols_ : cursor_.col;
        auto settle = [&] {
            if (unsettled) g.written_from_start(row, static_cast<std::uint16_t>(col));
            unsettled = false;
        };
        int base = -1; // column of the last character written in this row, where marks attach
        // The base cell was written here and has no slot yet: its `extra` is the pen's
        // link, known without reading back the store just made.
        bool base_bare = false;
        // The row's unused slots, while none was released: a first mark takes the next.
        ExtraSlot* slots = nullptr;
        ExtraSlot* spare = nullptr;
        ExtraSlot* spare_end = nullptr;
        auto find_spares = [&] {
            slots = spare = spare_end = nullptr;
            if (RowExtras* ex = meta.extras.get(); ex && ex->free.empty()) {
                slots = ex->slots.data();
                spare = slots + ex->live;
                spare_end = ex->slots.data() + ex->slots.size();
            }
        };
        find_spares();
        auto add_mark = [&](char32_t cp) {
            const std::uint16_t tag = link_id ? 0 : inline_mark_tag(cp);
            if (base_bare && tag) [[likely]] {
                cells[base].extra = tag; // the first mark on a cell just written, held in it
            } else if (base_bare && spare != spare_end) {
                // The first mark on a cell just written: one slot stored.
                spare->reset(cp, link_id);
                cells[base].extra = static_cast<std::uint16_t>(++meta.extras->live);
                ++spare;
            } else {
                if (base < 0)
                    attach_zerowidth(cp); // the cursor is still as this row found it
                else
                    g.add_mark({cells, meta}, static_cast<std::uint16_t>(base), cp);
                if (meta.extras) g.spare_slots(*meta.extras); // the next marks take them here
                find_spares();
            }
            base_bare = false;
        };
        // Cells from here on are `Cell{}`: nothing to release or split before writing.
        const int clean = meta.touched;
        char32_t last = 0;
        char32_t wraps = 0; // the character that did not fit
        while (p < end) {
#if defined(__SSE2__)
            if (col >= clean && (static_cast<unsigned>(*p - 0x20) < 0x5F || (*p >= 0xC2 && *p <= 0xF4))) {
                TextLane lane{cells, col, cols_, base, base_bare, slots, spare, spare_end, ascii, last, row_wide};
                p = link_id
                        ? run_text_lane<true>(lane, p, end, narrow_v, wide_v, spacer_v, link_id, kAsciiStretch)
                        : run_text_lane<false>(lane, p, end, narrow_v, wide_v, spacer_v, link_id, kAsciiStretch);
                col = lane.col;
                row_wide = lane.wide;
                base = lane.base;
                base_bare = lane.base_bare;
                if (spare != lane.spare) {
                    spare = lane.spare;
                    meta.extras->live = static_cast<std::uint16_t>(spare - slots);
                }
                ascii = lane.ascii;
                last = lane.last;
                settle();
                if (p == end) break;
            }
#endif
            settle();
            char32_t cp = *p;
            int width = 1;
            if (cp < 0x80) {
                if (cp - 0x20 >= 0x5F || ascii == kAsciiStretch) break; // a control, DEL, or plain text
                ++p;
                ++ascii;
            } else {
                cp = decode_utf8_whole(p, end);
                if (cp == 0) break;
                width = widths.stored(cp);
                ascii = 0;
            }
            if (width == 0) {
                add_mark(cp);
                continue;
            }
            if (col + width > cols_) {
                wraps = cp;
                ascii = 0;
                break;
            }
            // The cell after this one: a wide character's spacer goes there, a narrow one
            // writes back what it holds, so both widths take the same stores.
            const int after = std::min(col + 1, cols_ - 1);
            if (col < clean && ((cells[col].extra | cells[after].extra) != 0 ||
                                (row_wide && ((cells[col].flags | cells[after].flags) & kHalves) != 0))) [[unlikely]] {
                if (row_wide) {
                    if (cells[col].has(kHalves)) clear_wide_pair(cells, static_cast<std::uint16_t>(col));
                    if (width == 2 && cells[col + 1].has(kHalves))
                        clear_wide_pair(cells, static_cast<std::uint16_t>(col + 1));
                }
                if (cells[col].extra || (width == 2 && cells[col + 1].extra)) {
                    g.release_extras(row, static_cast<std::uint16_t>(col), static_cast<std::uint16_t>(col + width));
                    find_spares();
                }
            }
            const bool is_wide = width == 2;
#if defined(__SSE2__)
            const __m128i pick = _mm_set1_epi32(-static_cast<int>(is_wide));
            const __m128i held =
                col < clean ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + after)) : blank_v;
            const __m128i cell = _mm_or_si128(_mm_or_si128(_mm_and_si128(pick, wide_v), _mm_andnot_si128(pick, narrow_v)),
                                              _mm_cvtsi32_si128(static_cast<int>(cp)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + after),
                             _mm_or_si128(_mm_and_si128(pick, spacer_v), _mm_andnot_si128(pick, held)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + col), cell);
#else
            Cell c = narrow;
            c.ch = cp;
            place_cell(cells, static_cast<std::uint16_t>(col), c, width);
#endif
            row_wide = row_wide || is_wide;
            base = col;
            base_bare = true;
            col += width;
            last = cp;
        }
        if (base >= 0) {
            if (link) g.hold_link(meta, link);
            meta.maybe_wide = row_wide;
            if (col > meta.used) meta.used = static_cast<std::uint16_t>(col);
            if (col > meta.touched) meta.touched = static_cast<std::uint16_t>(col);
            damage_row(static_cast<std::uint16_t>(row));
            last_printed_ = last;
            cursor_.pending_wrap = col >= cols_; // autowrap is on whenever this path runs
            cursor_.col = static_cast<std::uint16_t>(cursor_.pending_wrap ? cols_ - 1 : col);
        }
        if (wraps == 0) break;
        print(wraps); // wraps first
    }
    return p;
}

void Terminal::print(char32_t cp) {
    if (cp >= 0x5F && cp <= 0x7E && cursor_.charsets[cursor_.gl] == Charset::DecGraphics)
        cp = kDecGraphics[cp - 0x5F];
    const int width = char_width(cp);
    if (width == 0) {
        attach_zerowidth(cp);
        return;
    }
    if (cursor_.pending_wrap && modes_.autowrap) wrap_line();
    if (width == 2 && cursor_.col + 1 >= cols_) {
        if (!modes_.autowrap || cols_ < 2) return; // a wide character that cannot fit
        Grid& g = grid();
        Cell* cells = g.cells(cursor_.row);
        clear_wide_pair(cells, cursor_.col);
        g.release_extras(cursor_.row, cursor_.col, cols_);
        cells[cursor_.col] = blank();
        cells[cursor_.col].flags = flag::kLeadingSpacer;
        g.wrote(cursor_.row, cols_);
        wrap_line();
    }
    if (modes_.insert) {
        const bool pending = cursor_.pending_wrap;
        insert_chars(static_cast<std::uint16_t>(width));
        cursor_.pending_wrap = pending;
    }
    write_cell(cp, width);
    last_printed_ = cp;
}

void Terminal::write_cell(char32_t ch, int width) {
    Grid& g = grid();
    const int row = cursor_.row;
    const std::uint16_t col = cursor_.col;
    Cell* cells = g.cells(row);
    clear_wide_pair(cells, col);
    if (width == 2) clear_wide_pair(cells, static_cast<std::uint16_t>(col + 1));
    g.release_extras(row, col, static_cast<std::uint16_t>(col + width));
    Cell c = cursor_.pen;
    c.extra = 0;
    c.ch = ch;
    place_cell(cells, col, c, width);
    g.wrote(row, static_cast<std::uint16_t>(col + width), width == 2);
    if (const std::uint16_t link = link_tag(g)) {
        cells[col].extra = link;
        g.hold_link(row, link);
    }
    if (const auto uc = underline_color())
        for (int i = 0; i < width; ++i) g.set_underline_color(row, static_cast<std::uint16_t>(col + i), *uc);
    damage_row(cursor_.row);
    const int next = col + width;
    if (next >= cols_) {
        cursor_.col = cols_ - 1;
        cursor_.pending_wrap = modes_.autowrap;
    } else {
        cursor_.col = static_cast<std::uint16_t>(next);
    }
}

void Terminal::attach_zerowidth(char32_t cp) {
    std::uint16_t col = cursor_.col;
    if (!cursor_.pending_wrap) {
        if (col == 0) return; // nothing to attach to
        --col;
    }
    Grid& g = grid();
    const Cell* cells = g.cells(cursor_.row);
    if (cells[col].has(flag::kWideSpacer) && col > 0) --col;
    g.add_mark(cursor_.row, col, cp);
    damage_row(cursor_.row);
}

// ---------------------------------------------------------------- controls

void Terminal::execute(char32_t control) {
    switch (control) {
    case 0x07: emit(Bell{}); break;
    case 0x08:
        if (cursor_.col > 0) --cursor_.col;
        cursor_.pending_wrap = false;
        break;
    case 0x09: tab_forward(1); break;
    case 0x0A:
    case 0x0B:
    case 0x0C: linefeed(); break;
    case 0x0D: carriage_return(); break;
    case 0x0E:
        cursor_.gl = 1;
        update_fast_path();
        break;
    case 0x0F:
        cursor_.gl = 0;
        update_fast_path();
        break;
    case 0x84: // IND
        cursor_.pending_wrap = false;
        if (cursor_.row == scroll_bottom_) scroll_up(scroll_top_, scroll_bottom_, 1);
        else if (cursor_.row + 1 < rows_) ++cursor_.row;
        break;
    case 0x85: // NEL
        carriage_return();
        execute(0x84);
        break;
    case 0x88: tabs_[cursor_.col] = true; break; // HTS
    case 0x8D: reverse_index(); break;           // RI
    default: break;
    }
}

void Terminal::wrap_line() {
    grid().meta(cursor_.row).wrapped = true;
    cursor_.pending_wrap = false;
    cursor_.col = 0;
    if (cursor_.row == scroll_bottom_) scroll_up(scroll_top_, scroll_bottom_, 1);
    else if (cursor_.row + 1 < rows_) ++cursor_.row;
}

void Terminal::linefeed() {
    cursor_.pending_wrap = false;
    if (cursor_.row == scroll_bottom_) scroll_up(scroll_top_, scroll_bottom_, 1);
    else if (cursor_.row + 1 < rows_) ++cursor_.row;
    if (modes_.newline) cursor_.col = 0;
}

void Terminal::reverse_index() {
    cursor_.pending_wrap = false;
    if (cursor_.row == scroll_top_) scroll_down(scroll_top_, scroll_bottom_, 1);
    else if (cursor_.row > 0) --cursor_.row;
}

void Terminal::scroll_up(std::uint16_t top, std::uint16_t bottom, std::uint16_t n) {
    if (n == 0) return;
    Grid& g = grid();
    if (top == 0 && bottom == rows_ - 1 && !modes_.alt_screen) {
        n = std::min(n, rows_);
        g.scroll_into_history(n, blank());
        lines_scrolled_into_history(n);
        damage_all();
    } else {
        g.scroll_region_up(top, bottom, n, blank());
        region_changed(top, bottom);
    }
}

void Terminal::scroll_down(std::uint16_t top, std::uint16_t bottom, std::uint16_t n) {
    if (n == 0) return;
    grid().scroll_region_down(top, bottom, n, blank());
    region_changed(top, bottom);
}

void Terminal::lines_scrolled_into_history(std::size_t n) {
    if (display_offset_ > 0) display_offset_ = std::min<std::size_t>(display_offset_ + n, grid().history());
    if (!selection_) return;
    // Lines are numbered from the screen's top, so everything moved up by n.
    auto shift = [&](Point& p) { p.line -= static_cast<int>(n); };
    shift(selection_->start);
    shift(selection_->end);
    history_trimmed();
}

void Terminal::history_trimmed() {
    const auto history = static_cast<long>(grid().history());
    display_offset_ = std::min<std::size_t>(display_offset_, grid().history());
    if (!selection_) return;
    const bool start_gone = selection_->start.line < -history;
    const bool end_gone = selection_->end.line < -history;
    if (start_gone && end_gone) {
        selection_.reset();
        return;
    }
    auto clamp = [&](Point& p) {
        if (p.line < -history) p = Point{static_cast<int>(-history), 0, Side::Left};
    };
    clamp(selection_->start);
    clamp(selection_->end);
}

void Terminal::region_changed(std::uint16_t top, std::uint16_t bottom) {
    // Only the region's rows show something else; the rest stay as the view drew them.
    const std::size_t end = std::min<std::size_t>(std::size_t{bottom} + 1, damage_.size());
    if (top < end) std::fill(damage_.begin() + top, damage_.begin() + static_cast<std::ptrdiff_t>(end), std::uint8_t{1});
    if (!selection_) return;
    const int lo = std::min(selection_->start.line, selection_->end.line);
    const int hi = std::max(selection_->start.line, selection_->end.line);
    if (hi >= top && lo <= bottom) selection_.reset(); // its text moved under it
}

// ---------------------------------------------------------------- cursor

void Terminal::move_up(std::uint16_t n) {
    const int limit = cursor_.row >= scroll_top_ ? scroll_top_ : 0;
    move_to(std::max(static_cast<int>(cursor_.row) - n, limit), cursor_.col);
}

void Terminal::move_down(std::uint16_t n) {
    const int limit = cursor_.row <= scroll_bottom_ ? scroll_bottom_ : rows_ - 1;
    move_to(std::min(static_cast<int>(cursor_.row) + n, limit), cursor_.col);
}

void Terminal::reset_tabs() {
    tabs_.assign(cols_, false);
    for (std::size_t c = 8; c < cols_; c += 8) tabs_[c] = true;
}

void Terminal::tab_forward(std::uint16_t n) {
    std::uint16_t col = cursor_.col;
    while (n-- > 0 && col + 1 < cols_) {
        ++col;
        while (col + 1 < cols_ && !tabs_[col]) ++col;
    }
    // At the last column a tab goes nowhere and a pending wrap stays pending, as in xterm.
    cursor_.col = col;
}

void Terminal::tab_backward(std::uint16_t n) {
    std::uint16_t col = cursor_.col;
    while (n-- > 0 && col > 0) {
        --col;
        while (col > 0 && !tabs_[col]) --col;
    }
    cursor_.col = col;
    cursor_.pending_wrap = false;
}

void Terminal::save_cursor() { (modes_.alt_screen ? saved_alt_ : saved_primary_) = cursor_; }

void Terminal::restore_cursor() {
    cursor_ = modes_.alt_screen ? saved_alt_ : saved_primary_;
    cursor_.row = std::min<std::uint16_t>(cursor_.row, rows_ - 1);
    cursor_.col = std::min<std::uint16_t>(cursor_.col, cols_ - 1);
    modes_.origin = cursor_.origin;
    update_fast_path();
}

// ---------------------------------------------------------------- editing

void Terminal::erase_display(std::uint16_t mode) {
    Grid& g = grid();
    const Cell b = blank();
    cursor_.pending_wrap = false;
    switch (mode) {
    case 0:
        erase_line(0);
        for (int l = cursor_.row + 1; l < rows_; ++l) g.clear_line(l, b);
        break;
    case 1:
        for (int l = 0; l < cursor_.row; ++l) g.clear_line(l, b);
        erase_line(1);
        break;
    case 2:
        for (int l = 0; l < rows_; ++l) g.clear_line(l, b);
        break;
    case 3:
        if (selection_ && std::min(selection_->start.line, selection_->end.line) < 0) selection_.reset();
        g.clear_history();
        display_offset_ = 0;
        break;
    default: return;
    }
    damage_all();
}

void Terminal::erase_line(std::uint16_t mode) {
    Grid& g = grid();
    Cell* cells = g.cells(cursor_.row);
    std::uint16_t from = 0;
    std::uint16_t to = cols_;
    switch (mode) {
    case 0: from = cursor_.col; break;
    case 1: to = static_cast<std::uint16_t>(cursor_.col + 1); break;
    case 2: break;
    default: return;
    }
    clear_wide_pair(cells, from);
    clear_wide_pair(cells, static_cast<std::uint16_t>(to - 1));
    g.fill(cursor_.row, from, to, blank());
    if (to == cols_) g.meta(cursor_.row).wrapped = false;
    cursor_.pending_wrap = false;
    damage_row(cursor_.row);
}

void Terminal::erase_chars(std::uint16_t n) {
    Grid& g = grid();
    Cell* cells = g.cells(cursor_.row);
    const auto to = static_cast<std::uint16_t>(std::min<int>(cols_, cursor_.col + n));
    clear_wide_pair(cells, cursor_.col);
    clear_wide_pair(cells, static_cast<std::uint16_t>(to - 1));
    g.fill(cursor_.row, cursor_.col, to, blank());
    cursor_.pending_wrap = false;
    damage_row(cursor_.row);
}

void Terminal::insert_chars(std::uint16_t n) {
    Grid& g = grid();
    const std::uint16_t col = cursor_.col;
    n = static_cast<std::uint16_t>(std::min<int>(n, cols_ - col));
    Cell* cells = g.cells(cursor_.row);
    // A pair starting at the cursor moves right whole; one the cursor splits is cleared.
    if (cells[col].has(flag::kWideSpacer)) {
        clear_wide_pair(cells, col);
        cells[col].flags &= static_cast<std::uint16_t>(~flag::kWideSpacer);
    }
    g.release_extras(cursor_.row, static_cast<std::uint16_t>(cols_ - n), cols_);
    std::memmove(cells + col + n, cells + col, sizeof(Cell) * static_cast<std::size_t>(cols_ - col - n));
    std::fill(cells + col, cells + col + n, blank());
    g.wrote(cursor_.row, cols_);
    if (cells[cols_ - 1].has(flag::kWide)) { // its spacer was pushed out
        cells[cols_ - 1].ch = U' ';
        cells[cols_ - 1].flags &= static_cast<std::uint16_t>(~flag::kWide);
    }
    cursor_.pending_wrap = false;
    damage_row(cursor_.row);
}

void Terminal::delete_chars(std::uint16_t n) {
    Grid& g = grid();
    const std::uint16_t col = cursor_.col;
    n = static_cast<std::uint16_t>(std::min<int>(n, cols_ - col));
    Cell* cells = g.cells(cursor_.row);
    // Deleting from a wide character's right half leaves its left half as a one-column
    // glyph, as tmux and libvterm do.
    if (cells[col].has(flag::kWideSpacer) && col > 0) cells[col - 1].flags &= static_cast<std::uint16_t>(~flag::kWide);
    else clear_wide_pair(cells, col);
    if (n > 1) clear_wide_pair(cells, static_cast<std::uint16_t>(col + n - 1));
    g.release_extras(cursor_.row, col, static_cast<std::uint16_t>(col + n));
    std::memmove(cells + col, cells + col + n, sizeof(Cell) * static_cast<std::size_t>(cols_ - col - n));
    std::fill(cells + cols_ - n, cells + cols_, blank());
    g.wrote(cursor_.row, cols_);
    cursor_.pending_wrap = false;
    damage_row(cursor_.row);
}

void Terminal::insert_lines(std::uint16_t n) {
    if (cursor_.row < scroll_top_ || cursor_.row > scroll_bottom_) return;
    scroll_down(cursor_.row, scroll_bottom_, n);
    cursor_.col = 0;
    cursor_.pending_wrap = false;
}

void Terminal::delete_lines(std::uint16_t n) {
    if (cursor_.row < scroll_top_ || cursor_.row > scroll_bottom_) return;
    grid().scroll_region_up(cursor_.row, scroll_bottom_, n, blank());
    region_changed(cursor_.row, scroll_bottom_);
    cursor_.col = 0;
    cursor_.pending_wrap = false;
}

void Terminal::set_scroll_region(std::uint16_t top, std::uint16_t bottom) {
    const int t = top == 0 ? 0 : top - 1;
    const int b = bottom == 0 ? rows_ - 1 : std::min<int>(bottom - 1, rows_ - 1);
    if (t >= b) return;
    scroll_top_ = static_cast<std::uint16_t>(t);
    scroll_bottom_ = static_cast<std::uint16_t>(b);
    goto_pos(0, 0);
}

// ---------------------------------------------------------------- screens and resets

void Terminal::enter_alt_screen(bool clear, bool save) {
    if (modes_.alt_screen) return;
    if (save) saved_primary_ = cursor_;
    modes_.alt_screen = true;
    if (clear)
        for (int l = 0; l < rows_; ++l) alt_->clear_line(l, blank());
    selection_.reset();
    display_offset_ = 0;
    damage_all();
}

void Terminal::leave_alt_screen(bool clear, bool restore) {
    if (!modes_.alt_screen) return;
    if (clear)
        for (int l = 0; l < rows_; ++l) alt_->clear_line(l, blank());
    modes_.alt_screen = false;
    if (restore) restore_cursor();
    selection_.reset();
    display_offset_ = 0;
    damage_all();
}

void Terminal::soft_reset() {
    modes_.show_cursor = true;
    modes_.insert = false;
    modes_.origin = false;
    modes_.autowrap = true;
    modes_.app_keypad = false;
    modes_.app_cursor = false;
    scroll_top_ = 0;
    scroll_bottom_ = rows_ - 1;
    cursor_.pen = Cell{};
    cursor_.underline_color.reset();
    cursor_.charsets = {};
    cursor_.gl = 0;
    cursor_.origin = false;
    cursor_.pending_wrap = false;
    saved_primary_ = CursorState{};
    saved_alt_ = CursorState{};
    set_hyperlink(nullptr);
    update_fast_path();
}

void Terminal::full_reset() {
    const bool synchronized = modes_.synchronized;
    modes_ = Modes{};
    modes_.synchronized = synchronized;
    primary_ = std::make_unique<Grid>(cols_, rows_, config_.history);
    alt_ = std::make_unique<Grid>(cols_, rows_, 0);
    cursor_ = CursorState{};
    saved_primary_ = CursorState{};
    saved_alt_ = CursorState{};
    scroll_top_ = 0;
    scroll_bottom_ = rows_ - 1;
    reset_tabs();
    set_hyperlink(nullptr);
    selection_.reset();
    display_offset_ = 0;
    last_printed_ = 0;
    update_fast_path();
    damage_all();
}

// ---------------------------------------------------------------- view

void Terminal::scroll_display(int lines) {
    const long next = static_cast<long>(display_offset_) + lines;
    set_display_offset(static_cast<std::size_t>(std::clamp<long>(next, 0, static_cast<long>(grid().history()))));
}

void Terminal::set_display_offset(std::size_t offset) {
    offset = std::min(offset, grid().history());
    if (offset != display_offset_) {
        display_offset_ = offset;
        damage_all();
    }
}

bool Terminal::row_damaged(std::uint16_t r) const {
    if (full_damage_) return true;
    const long l = static_cast<long>(r) - static_cast<long>(display_offset_);
    return l >= 0 && l < rows_ && damage_[static_cast<std::size_t>(l)] != 0;
}

void Terminal::clear_damage() {
    std::fill(damage_.begin(), damage_.end(), 0);
    full_damage_ = false;
}

} // namespace vt
