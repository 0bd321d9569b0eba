// Seeded random input: the terminal never crashes, keeps its cursor on the grid, never
// holds more memory than grid, history and its fixed buffers, and always finishes.
#include <random>

#include <gtest/gtest.h>

#include "helpers.hpp"

namespace vt {
namespace {

// Pieces that make random bytes reach deep into the parser and the grid.
const std::vector<std::string> kFuzzPieces = {
    "\x1b[", "\x1b]", "\x1bP", "\x1b_", "\x1b\\", "\x1b(0", "\x1b(B", "\x1b)0", "\x0e", "\x0f", "\x1b#8",
    "\x1b" "7", "\x1b" "8", "\x1bM", "\x1b" "D", "\x1b" "E", "\x1b" "c", "\x1bZ", "?", ">", "!", "$", " ", ";", ":",
    "1", "2", "4", "7", "25", "38", "48", "5", "65535", "99999", "1049", "1047", "47", "2026", "2004", "1000",
    "1006", "h", "l", "m", "H", "J", "K", "L", "M", "P", "@", "X", "r", "S", "T", "b", "c", "n", "p", "g", "I",
    "Z", "\a", "\b", "\t", "\r", "\n", "\x7f", "\x18", "\xc2\x9b", "\xc2\x9d", "\xc2\x9c", "\xe4\xb8\xad",
    "\xcc\x81", "\xf0\x9f\x98\x80", "\xef\xb8\x8f", "\xe2\x80\x8d", "\xff", "\xc3", "\xe2\x82", "8;;http://a",
    "52;c;aGk=", "7;file:///x", "0;title", "4;1;?", "10;?", "abc", "hello world ",
};

// Builds 1 to 60 pieces: one in four is a single raw byte, the rest come from kFuzzPieces. Pieces
// join without separators, so "\x1b[", "25" and "h" in a row form a sequence, while a raw byte in
// between can break it.
std::string random_chunk(std::mt19937& rng) {
    std::string s;
    const int pieces = std::uniform_int_distribution<int>(1, 60)(rng);
    for (int i = 0; i < pieces; ++i) {
        if (std::uniform_int_distribution<int>(0, 3)(rng) == 0) {
            s.push_back(static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng)));
        } else {
            s += kFuzzPieces[std::uniform_int_distribution<std::size_t>(0, kFuzzPieces.size() - 1)(rng)];
        }
    }
    return s;
}

// Holds after any input, so both tests share it. The ASSERT macros leave only this function, so a
// caller that must stop has to ask HasFatalFailure() itself.
void check_invariants(const Terminal& t) {
    ASSERT_LT(t.cursor().row, t.rows());
    ASSERT_LT(t.cursor().col, t.cols());
    ASSERT_LE(t.display_offset(), t.history_size());
    if (auto r = t.selection_range()) {
        // Lines above the screen are negative: with 300 lines of history the oldest is -300. The
        // size is cast before negating because an unsigned value would wrap.
        ASSERT_GE(r->start_line, -static_cast<int>(t.history_size()));
        ASSERT_LT(r->end_line, static_cast<int>(t.rows()));
    }
}

TEST(Fuzz, RandomBytesKeepTheTerminalSoundAndBounded) {
    constexpr std::size_t kHistory = 300;
    for (std::uint32_t seed = 0; seed < 40; ++seed) {
        SCOPED_TRACE(seed);
        // Each seed gets its own generator and terminal, so a failing seed from the trace can be
        // replayed alone.
        std::mt19937 rng(seed);
        auto dim = [&](int lo, int hi) { return static_cast<std::uint16_t>(std::uniform_int_distribution<int>(lo, hi)(rng)); };
        Terminal t(Config{.cols = dim(1, 120), .rows = dim(1, 40), .history = kHistory});
        // The largest grid seen so far, history included; 120 columns by 40 rows gives 120 * 340 =
        // 40,800 cells. Keeping the maximum allows for storage still held after a shrink.
        std::size_t peak_cells = std::size_t{t.cols()} * (t.rows() + kHistory);
        for (int step = 0; step < 1500; ++step) {
            t.feed(random_chunk(rng));
            // Five of the 41 values act on the terminal, so most steps only feed and state can
            // build up between resizes, scrolls and selections.
            switch (std::uniform_int_distribution<int>(0, 40)(rng)) {
            case 0:
                t.resize(dim(1, 120), dim(1, 40));
                peak_cells = std::max(peak_cells, std::size_t{t.cols()} * (t.rows() + kHistory));
                break;
            case 1: t.scroll_display(std::uniform_int_distribution<int>(-50, 50)(rng)); break;
            case 2:
                t.start_selection(static_cast<SelectionKind>(dim(0, 3)),
                                  Point{std::uniform_int_distribution<int>(-400, 50)(rng), dim(0, 200), Side::Left});
                t.update_selection(Point{std::uniform_int_distribution<int>(-400, 50)(rng), dim(0, 200), Side::Right});
                (void)t.selection_text();
                break;
            case 3: t.flush_sync(); break;
            case 4: (void)t.take_events(); break;
            default: break;
            }
            check_invariants(t);
            // Without this return, a broken terminal would be fed for the remaining steps and bury
            // the first failure.
            if (HasFatalFailure()) return;
        }
        // Cells of both screens (grown in doubling steps), each with at most one slot of
        // out-of-line data with a few marks, plus the fixed buffers.
        const std::size_t per_cell = sizeof(Cell) + sizeof(CellExtra) + 16 * sizeof(char32_t);
        const std::size_t bound = 2 * peak_cells * per_cell + 2 * (kHistory + 1'000) * sizeof(RowMeta) * 2 +
                                  2 * limits::kMaxSyncBytes + limits::kMaxPendingEvents * sizeof(Event) + 1'000'000;
        // Measured before take_events() below, while undelivered events are still queued; the
        // bound has a term for them.
        EXPECT_LE(t.memory_bytes(), bound);
        EXPECT_LE(t.take_events().size(), limits::kMaxPendingEvents);
    }
}

TEST(Fuzz, LongRunsOfOneByteFinishAndKeepBounds) {
    // Pathological floods: marks on one cell, parameters without end, strings without end.
    const std::vector<std::string> floods = {
        std::string(200'000, '\xcc') , "a" + std::string(100'000, '\x81'),
        "\x1b[" + std::string(100'000, '9'), "\x1b[" + std::string(100'000, ';'),
        "\x1b]2;" + std::string(3'000'000, 'x') + "\a", "\x1bP" + std::string(1'000'000, 'q'),
        "a\x1b[65535b", std::string(100'000, '\n'),
    };
    for (const auto& f : floods) {
        Terminal t(Config{.cols = 80, .rows = 24, .history = 100});
        // Repeats run on one terminal without a reset, so each copy starts in whatever parser
        // state the last one left.
        for (int i = 0; i < 3; ++i) t.feed(f);
        t.feed("\x1b\\\x18ok");
        check_invariants(t);
        EXPECT_EQ(test::line_text(t, t.cursor().row).ends_with("ok"), true);
        EXPECT_LE(t.line(0).zerowidth(0).size(), limits::kMaxZeroWidthPerCell);
        for (const auto& e : t.take_events()) {
            if (auto* title = std::get_if<Title>(&e)) {
                // Checks only titles that were delivered; a flood that yields no Title event
                // passes too.
                EXPECT_LE(title->text.size(), limits::kMaxOscBytes);
            }
        }
    }
}

} // namespace
} // namespace vt
