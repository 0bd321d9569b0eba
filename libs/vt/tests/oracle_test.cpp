// The terminal against an independent emulator (libvterm) on program-like output: the
// visible text and the cursor must agree.
#include <random>

#include <gtest/gtest.h>
#include <vterm.h>

#include "corpus.hpp"
#include "helpers.hpp"

namespace vt {
namespace {

// Plays the same bytes into `Terminal` and into libvterm and requires equal rows of text and equal
// cursors. `Oracle` owns one libvterm instance and turns its screen cells into UTF-8 lines that
// can be set against `test::line_text`. `compare` drives both emulators through a stream piece by
// piece; one test runs it over the corpus at three sizes, the other feeds short hand-written
// sequences directly.
class Oracle {
public:
    // `vterm_new` takes rows before columns, the reverse of this constructor. The alternate screen
    // has to be enabled for libvterm to switch to it when a program asks.
    Oracle(int cols, int rows) : vt_(vterm_new(rows, cols)), cols_(cols), rows_(rows) {
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_enable_altscreen(screen_, 1);
        vterm_screen_reset(screen_, 1);
    }
    ~Oracle() { vterm_free(vt_); }
    Oracle(const Oracle&) = delete;
    Oracle& operator=(const Oracle&) = delete;

    void feed(std::string_view bytes) {
        vterm_input_write(vt_, bytes.data(), bytes.size());
        // Drain its replies; we do not compare them.
        char sink[256];
        while (vterm_output_read(vt_, sink, sizeof sink) > 0) {}
    }
    // `keep` marks the end of the last non-blank cell, so blanks inside a line stay and trailing
    // ones go: cells `a`, blank, `b`, blank give "a b".
    std::string line(int row) const {
        std::string out;
        std::size_t keep = 0;
        for (int col = 0; col < cols_; ++col) {
            VTermScreenCell cell{};
            vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
            if (cell.chars[0] == 0 || cell.chars[0] == ' ') {
                out += ' ';
            } else {
                for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i) test_append(out, cell.chars[i]);
                keep = out.size();
            }
            // A wide character fills two cells; its right half must not add a blank.
            if (cell.width == 2) ++col;
        }
        out.resize(keep);
        return out;
    }
    CursorPos cursor() const {
        VTermPos pos;
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
        return {static_cast<std::uint16_t>(pos.row), static_cast<std::uint16_t>(pos.col)};
    }

private:
    static void test_append(std::string& out, std::uint32_t cp) { append_utf8(out, cp); }
    VTerm* vt_;
    VTermScreen* screen_;
    int cols_;
    int rows_;
};

// Feeds a stream to both in random chunk sizes and compares at every tenth chunk.
void compare(const test::Stream& stream, int cols, int rows, std::uint32_t seed) {
    Terminal ours(Config{.cols = static_cast<std::uint16_t>(cols), .rows = static_cast<std::uint16_t>(rows)});
    Oracle theirs(cols, rows);
    std::mt19937 rng(seed);
    std::size_t pos = 0;
    int chunk = 0;
    while (pos < stream.bytes.size()) {
        std::size_t n = std::min<std::size_t>(stream.bytes.size() - pos, std::uniform_int_distribution<std::size_t>(1, 700)(rng));
        // libvterm garbles a UTF-8 character split between two writes: cut between characters.
        auto continuation = [&](std::size_t i) {
            return i < stream.bytes.size() && (static_cast<unsigned char>(stream.bytes[i]) & 0xC0) == 0x80;
        };
        while (n > 1 && continuation(pos + n)) --n;
        while (continuation(pos + n)) ++n;
        // The cut first moves back, then forward if the piece would end inside its first
        // character: at a 3-byte character with n = 2, n drops to 1, then grows to 3.
        const std::string_view piece(stream.bytes.data() + pos, n);
        ours.feed(piece);
        theirs.feed(piece);
        pos += n;
        // The last chunk is compared too, whatever its number.
        if (++chunk % 10 != 0 && pos < stream.bytes.size()) continue;
        for (int r = 0; r < rows; ++r) {
            ASSERT_EQ(test::line_text(ours, r), theirs.line(r))
                << stream.name << " " << cols << "x" << rows << ": row " << r << " after byte " << pos;
        }
        ASSERT_EQ(ours.cursor(), theirs.cursor()) << stream.name << " " << cols << "x" << rows << " after byte " << pos;
    }
}

TEST(Oracle, VisibleTextAndCursorAgreeWithLibvterm) {
    const std::vector<std::pair<int, int>> sizes = {{80, 24}, {100, 30}, {37, 11}};
    for (auto [cols, rows] : sizes) {
        for (const auto& stream : test::corpus(1234, cols, rows)) {
            SCOPED_TRACE(stream.name);
            compare(stream, cols, rows, 99);
            // A failed ASSERT leaves only `compare`, so the test has to stop itself.
            if (HasFatalFailure()) return;
        }
    }
}

TEST(Oracle, DeletingFromAWideCharactersRightHalfAgreesWithLibvterm) {
    // `CSI 2G` puts the cursor on the right half of the wide character in columns 1 and 2; in the
    // third input, column 3 is the right half of the one after `x`. The literals are split because
    // `a` and `b` would otherwise be read as more hex digits of the escape before them.
    for (const std::string input : {"\xe4\xb8\xad" "ab\x1b[2G\x1b[P", "\xe4\xb8\xad" "ab\x1b[2G\x1b[2P",
                                    "x\xe4\xb8\xad\xe6\x96\x87" "b\x1b[3G\x1b[3P"}) {
        Terminal ours(Config{.cols = 10, .rows = 2});
        Oracle theirs(10, 2);
        ours.feed(input);
        theirs.feed(input);
        EXPECT_EQ(test::line_text(ours, 0), theirs.line(0));
        EXPECT_EQ(ours.cursor(), theirs.cursor());
    }
}

} // namespace
} // namespace vt
