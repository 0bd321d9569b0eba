// Sequence in, grid/cursor/modes/replies out: one row per behaviour.
#include <functional>

#include <gtest/gtest.h>

#include "helpers.hpp"

namespace vt {
namespace {

// One row of the table: a new terminal of `cols` by `rows` is fed `input` once, then its screen
// text and cursor are compared, and `check`, when given, looks at what text cannot show, such as
// cell flags, colours, links and modes. Rows are filled by position, so the order of the fields
// here is part of every row.
struct Case {
    const char* name;
    std::string input;
    // Rows are separated by "\n", with trailing blanks and empty rows at the bottom left out,
    // while empty rows above text stay: "\x1b[2;3Hx" gives "\n  x". A wide character appears once,
    // without its spacer.
    std::string screen;
    // Zero-based, while the sequences count from 1: "\x1b[2;3Hx" moves to row 1, column 2, and the
    // x leaves {1, 3}. After a full row the column stays at the last one, so "0123456789" ends at
    // {0, 9}, not {0, 10}.
    CursorPos cursor;
    // Left empty when text and cursor say enough. It gets a const terminal, so it can read state
    // but cannot feed more output or take events.
    std::function<void(const Terminal&)> check = nullptr;
    // Many inputs depend on this width: ten digits fill a row exactly and the eleventh character
    // wraps. A row that needs another width must pass nullptr for `check` first, as the "cht and
    // cbt" one does: two tabs reach column 16 of 20 and one back lands on 8.
    std::uint16_t cols = 10;
    std::uint16_t rows = 4;
};

const Cell& at(const Terminal& t, int line, int col) { return t.line(line)[static_cast<std::size_t>(col)]; }

// Built on the first call and kept for the whole run, so the index given to a test, the name made
// for it and the row it reads all refer to the same table.
const std::vector<Case>& cases() {
    // Some literals are split, as in "\x1b" "7", because a hex escape takes every hex digit that
    // follows: unsplit, the 7 would become part of the escape. The same holds for letters a to f,
    // as in "a\x7f" "b". Inputs are built from C strings, so a zero byte would cut one short.
    static const std::vector<Case> table = {
        // Printing, wrapping, controls
        {"plain", "abc", "abc", {0, 3}},
        {"crlf", "ab\r\ncd", "ab\ncd", {1, 2}},
        {"lf keeps column", "ab\ncd", "ab\n  cd", {1, 4}},
        {"pending wrap at last column", "0123456789", "0123456789", {0, 9},
         [](const Terminal& t) { EXPECT_FALSE(t.line(0).wrapped()); }},
        {"autowrap marks the line", "0123456789X", "0123456789\nX", {1, 1},
         [](const Terminal& t) { EXPECT_TRUE(t.line(0).wrapped()); }},
        {"cr cancels pending wrap", "0123456789\rX", "X123456789", {0, 1}},
        {"autowrap off overwrites last column", "\x1b[?7l0123456789XY", "012345678Y", {0, 9},
         [](const Terminal& t) { EXPECT_FALSE(t.modes().autowrap); }},
        {"backspace", "abc\b\bX", "aXc", {0, 2}},
        {"tab stops every 8", "a\tb", "a       b", {0, 9}},
        {"tab at end stops at last column", "\t\t\tx", "         x", {0, 9}},
        {"tab set and clear", "\x1b[3g  \x1bH\r\tx", "  x", {0, 3}},
        {"cht and cbt", "\x1b[2I\x1b[Zx", "        x", {0, 9}, nullptr, 20},
        {"bell is an event", "\a", "", {0, 0}},
        {"del is ignored", "a\x7f" "b", "ab", {0, 2}},
        {"lnm: lf returns", "\x1b[20hab\ncd", "ab\ncd", {1, 2}},
        // Cursor movement
        {"cup", "\x1b[2;3Hx", "\n  x", {1, 3}},
        {"cup clamps", "\x1b[99;99Hx", "\n\n\n         x", {3, 9}},
        {"cuu cud cuf cub", "\x1b[3;5H\x1b[2A\x1b[B\x1b[3C\x1b[1Dx", "\n      x", {1, 7}},
        {"cnl cpl", "ab\x1b[2Ecd\x1b[Fx", "ab\nx\ncd", {1, 1}},
        {"cha hpa vpa", "\x1b[5Gx\x1b[3dy\x1b[2`z", "    x\n\n z   y", {2, 2}},
        {"hvp", "\x1b[2;2fx", "\n x", {1, 2}},
        {"save restore cursor", "ab\x1b" "7\x1b[3;3Hx\x1b" "8y", "aby\n\n  x", {0, 3}},
        {"scosc scorc", "ab\x1b[s\x1b[3;3Hx\x1b[uy", "aby\n\n  x", {0, 3}},
        // Erase
        {"el 0 1 2", "abcdef\x1b[3D\x1b[K", "abc", {0, 3}},
        {"el 1", "abcdef\x1b[3D\x1b[1K", "    ef", {0, 3}},
        {"el 2", "abcdef\x1b[2K", "", {0, 6}},
        {"ed 0", "aa\r\nbb\r\ncc\x1b[2;2H\x1b[J", "aa\nb", {1, 1}},
        {"ed 1", "aa\r\nbb\r\ncc\x1b[2;1H\x1b[1J", "\n b\ncc", {1, 0}},
        {"ed 2", "aa\r\nbb\x1b[2J", "", {1, 2}},
        {"ech", "abcdef\x1b[3G\x1b[2X", "ab  ef", {0, 2}},
        // Insert / delete
        {"ich", "abcdef\x1b[2G\x1b[2@", "a  bcdef", {0, 1}},
        {"dch", "abcdef\x1b[2G\x1b[2P", "adef", {0, 1}},
        {"irm", "abc\x1b[G\x1b[4hXY", "XYabc", {0, 2}},
        // Inserting keeps wide pairs whole; a pair the cursor splits is cleared whole.
        {"ich before a wide pair", "ab\xe4\xb8\xad\xe6\x96\x87\x1b[3G\x1b[1@X", "abX\u4e2d\u6587", {0, 3},
         [](const Terminal& t) {
             // The first pair starts at column 2; one blank inserted there moves it to 3 and 4,
             // and X fills the gap. The flags show that both halves moved together.
             EXPECT_TRUE(at(t, 0, 3).has(flag::kWide));
             EXPECT_TRUE(at(t, 0, 4).has(flag::kWideSpacer));
         }},
        {"irm before a wide pair", "\xe4\xb8\xad\xe6\x96\x87\x1b[1G\x1b[4hX", "X\u4e2d\u6587", {0, 1}},
        {"irm wide before a wide pair", "\xe4\xb8\xad\x1b[1G\x1b[4h\xe6\x96\x87", "\u6587\u4e2d", {0, 2},
         [](const Terminal& t) { EXPECT_TRUE(at(t, 0, 2).has(flag::kWide)); }},
        {"ich on a right half clears the pair", "ab\xe4\xb8\xad\xe6\x96\x87\x1b[4G\x1b[1@X", "ab X \u6587", {0, 4},
         [](const Terminal& t) {
             // The pair sits in columns 2 and 3 with the cursor on 3. Both halves are blanked, the
             // cells from 3 on move right by one, and X is written at 3. Column 4 is checked too,
             // because the old right half's cell lands there and must not bring its flag along.
             for (int c : {2, 3, 4}) EXPECT_EQ(at(t, 0, c).flags & (flag::kWide | flag::kWideSpacer), 0) << c;
         }},
        {"ich pushing a pair past the edge clears it", "abcdefgh\xe4\xb8\xad\x1b[1G\x1b[1@", " abcdefgh", {0, 0},
         [](const Terminal& t) { EXPECT_EQ(at(t, 0, 9).flags, 0); }},
        {"il", "aa\r\nbb\r\ncc\x1b[2;1H\x1b[L", "aa\n\nbb\ncc", {1, 0}},
        {"dl", "aa\r\nbb\r\ncc\x1b[1;1H\x1b[M", "bb\ncc", {0, 0}},
        {"il outside region does nothing", "aa\r\nbb\x1b[2;3r\x1b[1;1H\x1b[L", "aa\nbb", {0, 0}},
        // Scrolling
        {"scroll at bottom", "1\r\n2\r\n3\r\n4\r\n5", "2\n3\n4\n5", {3, 1}},
        {"region scroll", "\x1b[2;3r\x1b[1;1Ha\r\nb\r\nc\r\nd", "a\nc\nd", {2, 1}},
        {"ri at top scrolls down", "a\r\nb\x1b[H\x1bMx", "x\na\nb", {0, 1}},
        {"su sd", "a\r\nb\r\nc\x1b[S", "b\nc", {2, 1}},
        {"sd", "a\r\nb\x1b[2T", "\n\na\nb", {1, 1}},
        {"origin mode", "\x1b[2;3r\x1b[?6h\x1b[1;1Hx\x1b[9;1Hy", "\nx\ny", {2, 1},
         [](const Terminal& t) { EXPECT_TRUE(t.modes().origin); }},
        {"ind nel", "a\x1b" "Db\x1b" "Ec", "a\n b\nc", {2, 1}},
        // Charsets
        {"dec special graphics", "\x1b(0lqk\x1b(Bq", "\u250C\u2500\u2510q", {0, 4}},
        {"shift out to g1", "\x1b)0a\x0eq\x0fq", "a\u2500q", {0, 3}},
        {"decaln", "\x1b#8", "EEEEEEEEEE\nEEEEEEEEEE\nEEEEEEEEEE\nEEEEEEEEEE", {0, 0}},
        // Unicode
        {"utf8", "h\xc3\xa9llo \xe2\x82\xac", "h\u00e9llo \u20ac", {0, 7}},
        {"wide char", "a\xe4\xb8\xad" "b", "a\u4e2db", {0, 4},
         [](const Terminal& t) {
             // The text shows one character for the pair, so only the flags and the cursor at 4
             // prove that it takes columns 1 and 2, with b at 3.
             EXPECT_TRUE(at(t, 0, 1).has(flag::kWide));
             EXPECT_TRUE(at(t, 0, 2).has(flag::kWideSpacer));
         }},
        {"wide char wraps whole", "012345678\xe4\xb8\xad", "012345678\n\u4e2d", {1, 2},
         [](const Terminal& t) {
             // Nine digits leave only column 9 free, too little for a character two columns wide.
             // It goes to the next row whole, and the unused cell is marked so that it can be told
             // from a blank the program wrote.
             EXPECT_TRUE(at(t, 0, 9).has(flag::kLeadingSpacer));
             EXPECT_TRUE(t.line(0).wrapped());
         }},
        {"overwriting half a wide char", "\xe4\xb8\xad\x1b[2Gx", " x", {0, 2},
         [](const Terminal& t) { EXPECT_FALSE(at(t, 0, 0).has(flag::kWide)); }},
        // As tmux and libvterm do: the orphaned left half stays, one column wide.
        {"deleting from a wide char's right half keeps its left half", "\xe4\xb8\xad" "ab\x1b[2G\x1b[P",
         "\u4e2d" "ab", {0, 1},
         [](const Terminal& t) {
             // Deleting column 1 removes the spacer and moves a and b one column left. The screen
             // text would read the same had nothing been deleted, so the cells themselves are
             // checked.
             EXPECT_EQ(at(t, 0, 0).ch, U'\u4e2d');
             EXPECT_FALSE(at(t, 0, 0).has(flag::kWide));
             EXPECT_EQ(at(t, 0, 1).ch, U'a');
             EXPECT_FALSE(at(t, 0, 1).has(flag::kWideSpacer));
         }},
        {"combining mark", "e\xcc\x81x", "e\u0301x", {0, 2},
         [](const Terminal& t) { EXPECT_EQ(t.line(0).zerowidth(0), U"\u0301"); }},
        {"combining mark at pending wrap", "012345678e\xcc\x81", "012345678e\u0301", {0, 9}},
        {"invalid utf8 replaced, never stalls", "a\xff" "b\xe2\x82" "c\xc3", "a\ufffdb\ufffdc", {0, 5}},
        {"overlong and surrogate rejected", "\xc0\xaf\xed\xa0\x80", "\ufffd\ufffd\ufffd\ufffd\ufffd", {0, 5}},
        // C1 controls sent as UTF-8 are neither printed nor run.
        {"utf8 c1 csi does not clear", "\x1b[2;1Hkept\x1b[H" "name\xc2\x9b" "2Jgone", "name2Jgone\nkept", {0, 9}},
        {"utf8 c1 osc and st are not a string", "\xc2\x9d" "2;c1\xc2\x9cx", "2;c1x", {0, 5}},
        {"utf8 c1 inside csi is skipped", "\x1b[2\xc2\x85" "Cx", "  x", {0, 3}},
        {"rep", "a\x1b[3b", "aaaa", {0, 4}},
        // Modes
        {"modes on", "\x1b[?1h\x1b=\x1b[?2004h\x1b[?1004h\x1b[?1002h\x1b[?1006h\x1b[?25l", "", {0, 0},
         [](const Terminal& t) {
             // Starts from the default modes and changes just what the input asks for, so the
             // comparison also covers modes that the input does not name.
             Modes m;
             m.app_cursor = m.app_keypad = m.bracketed_paste = m.focus_events = m.mouse_sgr = true;
             m.mouse = MouseTracking::Drag;
             m.show_cursor = false;
             EXPECT_EQ(t.modes(), m);
         }},
        {"mouse modes replace each other", "\x1b[?1000h\x1b[?1003h", "", {0, 0},
         [](const Terminal& t) { EXPECT_EQ(t.modes().mouse, MouseTracking::Motion); }},
        {"mouse off", "\x1b[?1000h\x1b[?1000l\x1b>", "", {0, 0},
         [](const Terminal& t) {
             EXPECT_EQ(t.modes().mouse, MouseTracking::Off);
             EXPECT_FALSE(t.modes().app_keypad);
         }},
        {"soft reset", "\x1b[?6h\x1b[4h\x1b[1m\x1b[!px", "x", {0, 1},
         [](const Terminal& t) {
             // The pen has no public accessor, so its reset is seen through the x printed
             // afterwards: it must not carry the bold set before.
             EXPECT_FALSE(t.modes().origin);
             EXPECT_FALSE(t.modes().insert);
             EXPECT_EQ(at(t, 0, 0).flags, 0);
         }},
        {"synchronized update ended inside a mode list", "a\x1b[?2026hb\x1b[?25;2026lc", "abc", {0, 3},
         [](const Terminal& t) {
             // The b is held back while the update is open. The end comes second in a list of two
             // modes, so it must be found there, both modes must be switched off, and b must reach
             // the screen before c without a call to `flush_sync`.
             EXPECT_FALSE(t.modes().synchronized);
             EXPECT_FALSE(t.modes().show_cursor);
         }},
        {"full reset", "abc\x1b[?1049h\x1b" "c", "", {0, 0},
         [](const Terminal& t) { EXPECT_FALSE(t.modes().alt_screen); }},
        // Alternate screen
        {"1049 saves, clears and restores", "ab\x1b[?1049hxy\x1b[?1049lc", "abc", {0, 3}},
        {"1049 shows a clean screen", "ab\x1b[?1049hxy", "  xy", {0, 4},
         [](const Terminal& t) { EXPECT_TRUE(t.modes().alt_screen); }},
        {"47 keeps alt content", "\x1b[?47hxy\x1b[?47l\x1b[?47h", "xy", {0, 2}},
        {"1047 clears alt on leave", "\x1b[?1047hxy\x1b[?1047l\x1b[?47h", "", {0, 2}},
        {"1048 save restore", "ab\x1b[?1048h\x1b[3;3H\x1b[?1048lc", "abc", {0, 3}},
        // SGR
        {"sgr attributes", "\x1b[1;2;3;4;5;7;8;9mx\x1b[0my", "xy", {0, 2},
         [](const Terminal& t) {
             // Underline is a style with several values rather than one bit, so it goes through
             // `underline_bits`. Comparing for equality also catches an attribute that was set
             // without being asked for.
             EXPECT_EQ(at(t, 0, 0).flags & flag::kAttributes,
                       flag::kBold | flag::kDim | flag::kItalic | underline_bits(Underline::Single) |
                           flag::kBlink | flag::kInverse | flag::kHidden | flag::kStrike);
             EXPECT_EQ(at(t, 0, 1).flags, 0);
         }},
        {"sgr underline styles", "\x1b[4:3ma\x1b[21mb\x1b[4:5mc\x1b[24md", "abcd", {0, 4},
         [](const Terminal& t) {
             // No reset stands between the first three styles, so each must replace the one before
             // it rather than add its bits to it.
             EXPECT_EQ(at(t, 0, 0).underline(), Underline::Curly);
             EXPECT_EQ(at(t, 0, 1).underline(), Underline::Double);
             EXPECT_EQ(at(t, 0, 2).underline(), Underline::Dashed);
             EXPECT_EQ(at(t, 0, 3).underline(), Underline::None);
         }},
        {"sgr overline on and off", "\x1b[53ma\x1b[55mb", "ab", {0, 2},
         [](const Terminal& t) {
             // All the flags are compared, so overline must not switch on an underline or any
             // other bit.
             EXPECT_EQ(at(t, 0, 0).flags, flag::kOverline);
             EXPECT_EQ(at(t, 0, 1).flags, 0);
         }},
        {"sgr resets", "\x1b[1;2;3;7;9m\x1b[22;23;27;29mx", "x", {0, 1},
         [](const Terminal& t) { EXPECT_EQ(at(t, 0, 0).flags, 0); }},
        {"sgr 16 colours", "\x1b[31;42ma\x1b[91;102mb\x1b[39;49mc", "abc", {0, 3},
         [](const Terminal& t) {
             // Codes 31 and 42 choose the normal colours, 91 and 102 the bright ones, and 39 and
             // 49 go back to the defaults, each for foreground and background separately.
             EXPECT_EQ(at(t, 0, 0).fg, Color::named(NamedColor::Red));
             EXPECT_EQ(at(t, 0, 0).bg, Color::named(NamedColor::Green));
             EXPECT_EQ(at(t, 0, 1).fg, Color::named(NamedColor::BrightRed));
             EXPECT_EQ(at(t, 0, 1).bg, Color::named(NamedColor::BrightGreen));
             EXPECT_EQ(at(t, 0, 2).fg, kDefaultFg);
             EXPECT_EQ(at(t, 0, 2).bg, kDefaultBg);
         }},
        {"sgr 256 and true colour", "\x1b[38;5;208;48;2;10;20;30ma\x1b[38:2::1:2:3;48:5:9mb\x1b[38:2:4:5:6mc",
         "abc", {0, 3},
         [](const Terminal& t) {
             // Three spellings are accepted: semicolons, colons with an empty colour space field
             // (38:2::1:2:3), and colons without that field (38:2:4:5:6). Reading the last like
             // the second would shift its components by one.
             EXPECT_EQ(at(t, 0, 0).fg, Color::indexed(208));
             EXPECT_EQ(at(t, 0, 0).bg, Color::rgb(10, 20, 30));
             EXPECT_EQ(at(t, 0, 1).fg, Color::rgb(1, 2, 3));
             EXPECT_EQ(at(t, 0, 1).bg, Color::indexed(9));
             EXPECT_EQ(at(t, 0, 2).fg, Color::rgb(4, 5, 6));
         }},
        {"sgr bad colour keeps going", "\x1b[38;5;300;1ma", "a", {0, 1},
         [](const Terminal& t) {
             // 300 is above the highest palette index, 255, so the foreground stays as it was, but
             // the 1 after it must still be read as bold.
             EXPECT_EQ(at(t, 0, 0).fg, kDefaultFg);
             EXPECT_TRUE(at(t, 0, 0).has(flag::kBold));
         }},
        {"sgr 58 underline colour", "\x1b[4;58;2;1;2;3mab\x1b[58;5;9mc\x1b[59md\x1b[58:5:4;24me\x1b[4mf\x1b[0;4mg", "abcdefg",
         {0, 7},
         [](const Terminal& t) {
             // The colour lives in the pen apart from the underline. For e it is set to index 4
             // while 24 turns the underline off, so nothing is stored; for f a plain 4 turns the
             // underline on again and index 4 shows up.
             EXPECT_EQ(t.line(0).underline_color(0), Color::rgb(1, 2, 3));
             EXPECT_EQ(t.line(0).underline_color(1), Color::rgb(1, 2, 3));
             EXPECT_EQ(t.line(0).underline_color(2), Color::indexed(9));
             EXPECT_EQ(t.line(0).underline_color(3), std::nullopt); // 59 goes back to the foreground
             EXPECT_EQ(t.line(0).underline_color(4), std::nullopt); // not underlined: nothing kept
             EXPECT_EQ(t.line(0).underline_color(5), Color::indexed(4));
             EXPECT_EQ(t.line(0).underline_color(6), std::nullopt); // 0 resets it
             // The numbers after 58 belong to the underline colour and must not leak into the
             // foreground.
             EXPECT_EQ(at(t, 0, 0).fg, kDefaultFg);
         }},
        {"sgr 58 covers both halves of a wide character", "\x1b[4;58;5;2m\xe4\xb8\xad", "\u4e2d", {0, 2},
         [](const Terminal& t) {
             // The colour is looked up by column, so the spacer must answer with the same one as
             // the character it belongs to.
             EXPECT_EQ(t.line(0).underline_color(0), Color::indexed(2));
             EXPECT_EQ(t.line(0).underline_color(1), Color::indexed(2));
         }},
        {"erase takes background", "\x1b[44m\x1b[2K", "", {0, 0},
         [](const Terminal& t) { EXPECT_EQ(at(t, 0, 5).bg, Color::named(NamedColor::Blue)); }},
        // Strings that must not reach the grid
        {"osc title", "\x1b]2;hi\x07x\x1b]0;there\x1b\\y", "xy", {0, 2}},
        {"dcs passthrough swallowed", "\x1bP1$qm\x1b\\x", "x", {0, 1}},
        {"apc swallowed", "\x1b_hidden\x1b\\x", "x", {0, 1}},
        {"can aborts a sequence", "\x1b[3\x18x", "x", {0, 1}},
        {"unknown csi ignored", "\x1b[?99;5zx", "x", {0, 1}},
        {"hyperlink", "\x1b]8;id=a;http://x\x07ln\x1b]8;;\x07k", "lnk", {0, 3},
         [](const Terminal& t) {
             // An OSC 8 with an empty address closes the link, so l and n carry it and k does not.
             // A failed ASSERT returns from this lambda only, not from the test that called it.
             ASSERT_NE(t.line(0).hyperlink(0), nullptr);
             EXPECT_EQ(t.line(0).hyperlink(1)->uri, "http://x");
             EXPECT_EQ(t.line(0).hyperlink(1)->id, "a");
             EXPECT_EQ(t.line(0).hyperlink(2), nullptr);
         }},
    };
    return table;
}

// The parameter is an index into `cases()`, so test listings show a small number instead of the
// raw bytes of a `Case`.
class Conformance : public ::testing::TestWithParam<std::size_t> {};

TEST_P(Conformance, SequenceGivesScreenAndCursor) {
    const Case& c = cases()[GetParam()];
    // A new terminal for each case: modes, margins, tab stops and pen set by one row cannot reach
    // another.
    Terminal t(Config{.cols = c.cols, .rows = c.rows});
    t.feed(c.input);
    // EXPECT rather than ASSERT, so a wrong screen does not hide a wrong cursor or the result of
    // `check`.
    EXPECT_EQ(test::screen_text(t), c.screen) << c.name;
    EXPECT_EQ(t.cursor(), c.cursor) << c.name;
    // Calling an empty std::function throws, and most rows have none.
    if (c.check) c.check(t);
}

// The end of the range is exclusive, so every row becomes its own test and a new row needs no
// change here.
INSTANTIATE_TEST_SUITE_P(Table, Conformance, ::testing::Range<std::size_t>(0, cases().size()),
                         [](const auto& info) {
                             // GoogleTest requires these names to be unique. Two rows whose names
                             // differ only in punctuation would collide, as "el 1" and "el-1"
                             // would both become "el_1".
                             std::string n = cases()[info.param].name;
                             // Letters and digits are kept and each other character becomes an
                             // underscore, so "lnm: lf returns" turns into "lnm__lf_returns". The
                             // cast matters because isalnum is undefined for negative char values.
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// Replies and events: what each query produces, exactly.
struct EventCase {
    const char* name;
    std::string input;
    // In the order they must come out. An empty list is an expectation too: the input must produce
    // no event at all.
    std::vector<Event> events;
};

TEST(Replies, QueriesGiveExactlyTheirEvents) {
    // In origin mode the cursor report is relative to the region: with margins 2 to 4, "\x1b[2;2H"
    // lands on the third screen row yet is reported as 2;2. In mode reports 1 means set, 2 reset
    // and 0 unknown. Of two OSC 4 pairs, only the one with "?" gives a query, and a title keeps
    // the semicolons after its first one.
    const std::vector<EventCase> table = {
        {"da1", "\x1b[c", {Reply{"\x1b[?62;22c"}}},
        {"da1 with zero", "\x1b[0c", {Reply{"\x1b[?62;22c"}}},
        {"decid", "\x1bZ", {Reply{"\x1b[?62;22c"}}},
        {"da2", "\x1b[>c", {Reply{"\x1b[>1;1500;0c"}}},
        {"da3 unanswered", "\x1b[=c", {}},
        {"dsr", "\x1b[5n", {Reply{"\x1b[0n"}}},
        {"cpr", "\x1b[3;4H\x1b[6n", {Reply{"\x1b[3;4R"}}},
        {"cpr in origin mode", "\x1b[2;4r\x1b[?6h\x1b[2;2H\x1b[6n", {Reply{"\x1b[2;2R"}}},
        {"dec cpr", "\x1b[?6n", {Reply{"\x1b[?1;1R"}}},
        {"decrqm", "\x1b[?2004h\x1b[?2004$p\x1b[?2026$p\x1b[?9999$p\x1b[4$p",
         {Reply{"\x1b[?2004;1$y"}, Reply{"\x1b[?2026;2$y"}, Reply{"\x1b[?9999;0$y"}, Reply{"\x1b[4;2$y"}}},
        {"osc 10 11 unanswered", "\x1b]10;?\x07\x1b]11;?\x1b\\",
         {ColorQuery{ColorQuery::kForeground}, ColorQuery{ColorQuery::kBackground}}},
        {"osc 10 with two queries", "\x1b]10;?;?\x07",
         {ColorQuery{ColorQuery::kForeground}, ColorQuery{ColorQuery::kBackground}}},
        {"osc 4 query", "\x1b]4;1;?;2;rgb:00/00/00\x07", {ColorQuery{1}}},
        {"titles", "\x1b]0;one\x07\x1b]2;t\xc3\xa9;x\x1b\\\x1b]1;icon\x07", {Title{"one"}, Title{"t\u00e9;x"}}},
        {"osc 7", "\x1b]7;file://host/tmp/a%20b\x07", {WorkingDirectory{"file://host/tmp/a%20b"}}},
        {"osc 52 store", "\x1b]52;c;aGVsbG8=\x07", {ClipboardStore{'c', "hello"}}},
        {"osc 52 load", "\x1b]52;p;?\x07", {ClipboardLoad{'p'}}},
        {"osc 52 bad base64", "\x1b]52;c;@@@\x07", {}},
        {"bell", "\a\a", {Bell{}, Bell{}}},
        {"utf8 c1 osc sets no title", "\xc2\x9d" "2;c1\xc2\x9c", {}},
        {"osc split by can", "\x1b]2;no\x18", {}},
    };
    // All rows share one test, so the name added to each expectation is what tells which row
    // failed, and the loop goes on after a failure.
    for (const auto& c : table) {
        Terminal t(Config{.cols = 10, .rows = 4});
        t.feed(c.input);
        EXPECT_EQ(t.take_events(), c.events) << c.name;
        // Taking the events must also empty the queue, or a session would send the same reply to
        // its program twice.
        EXPECT_FALSE(t.has_events()) << c.name;
    }
}

TEST(Replies, EachQueryIsAnsweredOnceEvenWhenSplit) {
    Terminal t(Config{.cols = 10, .rows = 4});
    const std::string q = "\x1b[c";
    // The parser has to keep its state between calls: ESC and "[" alone answer nothing, and the
    // final c completes the query.
    for (char ch : q) t.feed(std::string(1, ch));
    // Comparing with a list of one fails both when the reply is missing and when it is sent more
    // than once.
    EXPECT_EQ(test::replies(t.take_events()), std::vector<std::string>{"\x1b[?62;22c"});
}

} // namespace
} // namespace vt
