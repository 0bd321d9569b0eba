// Links, combining marks and underline colours: what a cell holds besides itself, through
// scrolling, history, resizing, editing and copying.
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "helpers.hpp"

namespace vt {
namespace {

using test::line_text;
using test::link;

// The cells of line l that hold extras: "col:marks<uri>_colour", space separated.
std::string extras(const Terminal& t, int l) {
    // Cells without extras are skipped, so an empty result means the line holds none. Within a
    // cell the order is fixed as marks, link, colour, and the expected strings must follow it.
    const Line line = t.line(l);
    std::string out;
    for (std::uint16_t c = 0; c < line.size(); ++c) {
        std::string cell;
        for (char32_t z : line.zerowidth(c)) cell += fmt::format("+{:x}", static_cast<std::uint32_t>(z));
        if (const Hyperlink* h = line.hyperlink(c)) cell += "<" + h->uri + ">";
        // Only the r component is printed; for the indexed colour set by 58;5;9 the cases expect 9
        // there.
        if (const auto uc = line.underline_color(c)) cell += fmt::format("_{}", uc->r);
        if (cell.empty()) continue;
        if (!out.empty()) out += ' ';
        out += fmt::format("{}:{}", c, cell);
    }
    return out;
}

// One table row: input is fed to a fresh terminal of cols by 4 with 100 lines of history, act runs
// unless it is null, and then one line is compared with text and extras. act is a plain function
// pointer, so its lambdas cannot capture anything.
struct ExtrasCase {
    const char* name;
    std::uint16_t cols;
    std::string input;
    // Run after the input, before looking.
    void (*act)(Terminal&);
    // 0 is the top row of the screen and -1 the line that scrolled off last.
    int line; // the line looked at (negative: history)
    std::string text;
    std::string extras;
};

TEST(Extras, SurviveWhatHappensToTheirCells) {
    // The literal is split because a hex escape takes in every hex digit after it, and the letter
    // a is one. Other literals here are split before a to f for the same reason.
    const std::string marked = "e\xcc\x81" "a\xcc\x88\xcc\x81";
    // The same two characters spelt as code points, for the expected text. u8 literals have their
    // own character type in C++20, hence the cast to plain char.
    const std::u8string_view shown = u8"e\u0301a\u0308\u0301";
    const std::string marks(reinterpret_cast<const char*>(shown.data()), shown.size());
    std::string nine_marks = "e";
    // Appends U+0300 to U+0308, nine marks of two bytes each. The case expects eight to stay, so
    // its expected text is this string without the last two bytes.
    for (char b = '\x80'; b <= '\x88'; ++b) nine_marks += std::string("\xcc") + b;
    std::string recycled;
    // 110 full lines are more than the 4 rows and 100 history lines can hold, so the oldest are
    // discarded before the case writes its own text on the last row.
    for (int i = 0; i < 110; ++i) recycled += "abcdefghij\r\n";
    // Expected columns are those after the edit. In the inserting case the linked a, the e and the
    // marked a start in columns 0, 1 and 2; two blanks inserted at the front move them to 2, 3 and
    // 4, each with its own link or marks.
    const std::vector<ExtrasCase> cases = {
        {"a link and marks on one cell", 10, "\x1b]8;;http://a\x1b\\e\xcc\x81\xcc\x88\x1b]8;;\x1b\\x", nullptr, 0,
         "e\xcc\x81\xcc\x88x", "0:+301+308<http://a>"},
        {"a mark on a linked cell keeps the link", 10, link("http://a", "ab") + "\xcc\x81", nullptr, 0,
         "ab\xcc\x81", "0:<http://a> 1:+301<http://a>"},
        {"marks beyond what a cell keeps are dropped", 4, nine_marks, nullptr, 0,
         nine_marks.substr(0, nine_marks.size() - 2), "0:+300+301+302+303+304+305+306+307"},
        {"links and marks scroll into history", 10, link("http://a", "ab") + " " + marked + "\r\n1\r\n2\r\n3\r\n4",
         nullptr, -1, "ab " + marks, "0:<http://a> 1:<http://a> 3:+301 4:+308+301"},
        {"a wide character's spacer holds no link", 10, link("http://w", "\xe4\xb8\xad" "b"), nullptr, 0,
         "\xe4\xb8\xad" "b", "0:<http://w> 2:<http://w>"},
        {"overwriting drops the link and the marks", 10, link("http://a", "abc") + marked + "\r" + "xy", nullptr, 0,
         "xyc" + marks, "2:<http://a> 3:+301 4:+308+301"},
        {"inserting moves extras with their cells", 10, link("http://a", "a") + marked + "\r\x1b[2@", nullptr, 0,
         "  a" + marks, "2:<http://a> 3:+301 4:+308+301"},
        {"deleting moves extras with their cells", 10, "xy" + link("http://a", "a") + marked + "\r\x1b[2P", nullptr,
         0, "a" + marks, "0:<http://a> 1:+301 2:+308+301"},
        {"erasing drops them", 10, link("http://a", "ab") + marked + "\x1b[2G\x1b[K", nullptr, 0, "a",
         "0:<http://a>"},
        {"an underline colour beside a link and a mark", 10,
         "\x1b]8;;http://u\x1b\\\x1b[4;58;5;9me\xcc\x81\x1b[0m\x1b]8;;\x1b\\", nullptr, 0, "e\xcc\x81",
         "0:+301<http://u>_9"},
        {"a narrower grid re-wraps them", 6, link("http://a", "abcd") + marked + "xyz",
         [](Terminal& t) { t.resize(3, 4); }, 1, "d" + marks, "0:<http://a> 1:+301 2:+308+301"},
        {"and a wider one joins them again", 6, link("http://a", "abcd") + marked + "xyz",
         [](Terminal& t) {
             // The nine cells take two rows at 6 columns, three at 3 and a single one at 9, so the
             // text is split in new places and then joined.
             t.resize(3, 4);
             t.resize(9, 4);
         },
         0, "abcd" + marks + "xyz", "0:<http://a> 1:<http://a> 2:<http://a> 3:<http://a> 4:+301 5:+308+301"},
        {"the alternate screen keeps them when resized", 8, "\x1b[?1049h" + link("http://a", "ab") + marked,
         [](Terminal& t) { t.resize(5, 4); }, 0, "ab" + marks, "0:<http://a> 1:<http://a> 2:+301 3:+308+301"},
        {"a mark that starts a write goes on the cell before it, in a row reusing spare slots", 10,
         "a\xcc\x81" "b\xcc\x81" "c\xcc\x81" "d\xcc\x81\x1b[2J\x1b[H" "x\xcc\x81y\x1b[m\xcc\x88z\xcc\x81", nullptr, 0,
         "x\xcc\x81y\xcc\x88z\xcc\x81", "0:+301 1:+308 2:+301"},
        {"a mark on a cell written over its old mark's cell", 10, marked + "\r" + "o\xcc\x88", nullptr, 0,
         "o\xcc\x88" "a\xcc\x88\xcc\x81", "0:+308 1:+308+301"},
        {"marks of other blocks, in the cell and past what it holds", 10,
         "a\u05b4b\u20d7c\ufe20d\u0301\ufe20", nullptr, 0, "a\u05b4b\u20d7c\ufe20d\u0301\ufe20",
         "0:+5b4 1:+20d7 2:+fe20 3:+301+fe20"},
        {"and re-wrapped", 6, "xya\u05b4b\u20d7c\ufe20d\u0301\ufe20", [](Terminal& t) { t.resize(3, 4); }, 1,
         "b\u20d7c\ufe20d\u0301\ufe20", "0:+20d7 1:+fe20 2:+301+fe20"},
        {"letters from U+0370 on are no marks", 10, "a\u0371b\u0301\u0370\u0301\u036f", nullptr, 0,
         "a\u0371b\u0301\u0370\u0301\u036f", "2:+301 3:+301+36f"},
        {"an underline colour and a mark without a link re-wrap together", 6,
         "ab\x1b[4;58;5;9me\xcc\x81\x1b[0mxyz", [](Terminal& t) { t.resize(3, 4); }, 0, "abe\xcc\x81",
         "2:+301_9"},
        {"marked text over a recycled line keeps nothing of it", 10, recycled + "x\xcc\x81y", nullptr, 3,
         "x\xcc\x81y", "0:+301"},
        {"lines a resize cuts below the screen come back whole", 8,
         "\r\n" + link("http://a", "ab") + marked + "\x1b[1;1H",
         [](Terminal& t) {
             // The cursor was put on the first row, so shrinking to one row cuts the text below
             // it; growing again must bring that text back with its extras.
             t.resize(8, 1);
             t.resize(8, 4);
         },
         1, "ab" + marks, "0:<http://a> 1:<http://a> 2:+301 3:+308+301"},
    };
    for (const ExtrasCase& c : cases) {
        // Names the case in a failure message; the checks are EXPECT, so the remaining cases still
        // run.
        SCOPED_TRACE(c.name);
        Terminal t(Config{.cols = c.cols, .rows = 4, .history = 100});
        t.feed(c.input);
        if (c.act) c.act(t);
        EXPECT_EQ(line_text(t, c.line), c.text);
        EXPECT_EQ(extras(t, c.line), c.extras);
    }
}

TEST(Extras, AMarkOnEveryCellOfAnyWidth) {
    // Rows filled with marked letters, a few under a link, some cells with a second mark,
    // and a marked letter that wraps: through rows fresh, recycled and overwritten.
    for (const std::uint16_t cols : {3, 80, 2000}) {
        SCOPED_TRACE(cols);
        Terminal t(Config{.cols = cols, .rows = 3, .history = 4});
        std::string line;
        std::string want;
        const int link_from = cols / 2;
        // The link covers three cells, clamped to the row: columns 40 to 42 of 80, but only 1 and
        // 2 of 3.
        const int link_to = std::min(cols - 1, link_from + 2);
        for (int c = 0; c < cols; ++c) {
            const bool linked = c >= link_from && c <= link_to;
            // Columns 1, 6, 11 and so on get U+036F as a second mark after U+0301.
            const bool twice = c % 5 == 1;
            if (c == link_from) line += "\x1b]8;;http://a\x1b\\";
            line += static_cast<char>('a' + c % 26);
            line += twice ? "\xcc\x81\xcd\xaf" : "\xcc\x81";
            if (c == link_to) line += "\x1b]8;;\x1b\\";
            // Built beside the input from the same conditions, so the two must be changed
            // together.
            want += fmt::format("{}{}:+301{}{}", c ? " " : "", c, twice ? "+36f" : "", linked ? "<http://a>" : "");
        }
        // The letters fill the row exactly, so z wraps and each pass takes two lines. Twelve
        // passes make 24 lines plus the empty cursor line, of which the 3 rows and 4 history lines
        // hold the last 7.
        for (int i = 0; i < 12; ++i) t.feed(line + "z\xcc\x88\r\n");
        for (int l = -4; l < 2; l += 2) {
            EXPECT_EQ(extras(t, l), want) << "line " << l;
            EXPECT_EQ(extras(t, l + 1), "0:+308") << "line " << l + 1;
        }
        // Writes the same content over a row that already holds it: old marks and links must be
        // replaced, not added to.
        t.feed("\x1b[1;1H" + line);
        EXPECT_EQ(extras(t, 0), want);
    }
}

TEST(Extras, HistoryLinesKeepTheirOwnLinks) {
    // Every line under a link of its own, through a full history that recycles its rows.
    Terminal t(Config{.cols = 20, .rows = 5, .history = 50});
    for (int i = 0; i < 400; ++i) t.feed(link(fmt::format("http://x/{}", i), "ln") + "e\xcc\x81\r\n");
    ASSERT_EQ(t.history_size(), 50u);
    for (int l = -50; l < 4; ++l) {
        const int i = 400 - 4 + l;
        ASSERT_EQ(extras(t, l), fmt::format("0:<http://x/{0}> 1:<http://x/{0}> 2:+301", i)) << "line " << l;
    }
}

TEST(Extras, SelectionCopiesMarks) {
    Terminal t(Config{.cols = 10, .rows = 3});
    t.feed(link("http://a", "a\xcc\x88" "b") + "e\xcc\x81\xcc\x88" "o\xcc\x88");
    t.start_selection(SelectionKind::Simple, {0, 0});
    // The text fills columns 0 to 3; the end at column 4 lies past it and must add nothing to the
    // copy.
    t.update_selection({0, 4});
    EXPECT_EQ(t.selection_text(), "a\u0308be\u0301\u0308o\u0308");
}

TEST(Extras, ARowRewrittenUnderEverNewLinksHoldsOnlyThoseItShows) {
    // A status line redrawn with a fresh link each time: the links it no longer shows go.
    Terminal t(Config{.cols = 40, .rows = 3, .history = 0});
    t.feed("\x1b[1;1H");
    // Measured after a first feed and before any link exists, so later growth comes from the
    // redraws.
    const std::size_t before = t.memory_bytes();
    // Each address is 233 bytes long, so 5,000 of them come to over 1.1 MB, far beyond the 64 KiB
    // of growth allowed. With no history, the row itself is the only place that shows a link.
    for (int i = 0; i < 5'000; ++i)
        t.feed("\r" + link(fmt::format("https://example.com/status/{:05}/", i) + std::string(200, 'x'), "status"));
    EXPECT_LT(t.memory_bytes(), before + 64 * 1024) << "links the row no longer shows are still held";
    // 36 characters cover the column, the bracket and the address up to its number, leaving out
    // the long filler.
    EXPECT_EQ(extras(t, 0).substr(0, 36), "0:<https://example.com/status/04999/");
}

TEST(Extras, MoreLinksThanATableHoldsPushOutTheOldestLines) {
    // Short distinct links on every line: past what one grid numbers, the oldest lines go
    // and the newest lines keep theirs.
    Terminal t(Config{.cols = 4, .rows = 2, .history = 40'000});
    // The history limit lies above the number of lines fed, so it is not what discards lines here.
    for (int i = 0; i < 36'000; ++i) t.feed(link(fmt::format("h:{}", i), "a") + "\r\n");
    EXPECT_LT(t.history_size(), 36'000u);
    EXPECT_GT(t.history_size(), 30'000u);
    EXPECT_EQ(extras(t, 0), "0:<h:35999>");
    // The top row holds link 35,999, so the oldest of n history lines must hold 35,999 - n; with
    // 32,000 lines kept that is 3,999. A match shows that the lines went from the old end.
    EXPECT_EQ(extras(t, -static_cast<int>(t.history_size())),
              fmt::format("0:<h:{}>", 36'000 - 1 - t.history_size()));
}

} // namespace
} // namespace vt
