// History, display offset, selection, resize, damage and synchronized output.
#include <malloc.h>

#include <random>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "helpers.hpp"

namespace vt {
namespace {

using test::line_text;
using test::screen_text;
using test::link;

std::string numbered(int from, int to) {
    std::string s;
    for (int i = from; i < to; ++i) s += fmt::format("line{}\r\n", i);
    return s;
}

TEST(History, KeepsTenThousandLinesAndDropsTheOldest) {
    Terminal t(Config{.cols = 20, .rows = 5});
    t.feed(numbered(0, 10'004));
    // 10,004 lines plus the empty cursor line: 5 on screen, 10,000 above, the oldest gone.
    EXPECT_EQ(t.history_size(), 10'000u);
    EXPECT_EQ(line_text(t, -10'000), "line0");
    EXPECT_EQ(line_text(t, 3), "line10003");
    t.feed(numbered(10'004, 10'010));
    EXPECT_EQ(t.history_size(), 10'000u);
    EXPECT_EQ(line_text(t, -10'000), "line6");
    EXPECT_EQ(line_text(t, -1), "line10005");
}

TEST(History, ScrolledBackViewStaysOnItsLinesWhileOutputScrolls) {
    Terminal t(Config{.cols = 20, .rows = 5, .history = 100});
    t.feed(numbered(0, 50));
    t.scroll_display(10);
    const std::string top = line_text(t, -10);
    EXPECT_EQ(t.visible_row(0).cells()[4].ch, U'3');
    EXPECT_EQ(top, "line36");
    t.feed(numbered(50, 60));
    EXPECT_EQ(t.display_offset(), 20u);
    EXPECT_EQ(line_text(t, -static_cast<int>(t.display_offset())), "line36");
    // Once the history is full, the view holds at the oldest line.
    t.feed(numbered(60, 400));
    EXPECT_EQ(t.display_offset(), 100u);
    t.scroll_display(-1000);
    EXPECT_EQ(t.display_offset(), 0u);
    t.scroll_display(1000);
    EXPECT_EQ(t.display_offset(), 100u);
}

TEST(History, RegionsScrollInOrderWhereverTheScreenSitsInTheRing) {
    // Output before the region scroll moves the screen round the history ring, so the
    // region lies in one stretch of it or wraps around its end.
    constexpr int kRows = 6;
    for (int before = 0; before < 16; ++before) {
        for (const char dir : {'S', 'T'}) {
            for (int n = 1; n <= 5; ++n) {
                SCOPED_TRACE(fmt::format("{} lines before, CSI {} {}", before, n, dir));
                Terminal t(Config{.cols = 10, .rows = kRows, .history = 4});
                t.feed(numbered(100, 100 + before));
                std::vector<std::string> want;
                std::string out = "\x1b[H";
                for (int r = 0; r < kRows; ++r) {
                    want.push_back(fmt::format("r{}", r));
                    out += fmt::format("\x1b[{};1H\x1b[2K{}", r + 1, want.back());
                }
                t.feed(out + fmt::format("\x1b[2;5r\x1b[{}{}", n, dir));
                // Lines 1..4 form the region; the lines moved out come back blank.
                std::vector<std::string> region(want.begin() + 1, want.begin() + 5);
                const int k = std::min(n, 4);
                if (dir == 'S') {
                    region.erase(region.begin(), region.begin() + k);
                    region.resize(4);
                } else {
                    region.insert(region.begin(), static_cast<std::size_t>(k), "");
                    region.resize(4);
                }
                std::copy(region.begin(), region.end(), want.begin() + 1);
                for (int r = 0; r < kRows; ++r) EXPECT_EQ(line_text(t, r), want[static_cast<std::size_t>(r)]) << r;
            }
        }
    }
}

TEST(History, LinesComingRoundTheRingAgainAreWhollyBlank) {
    // Clearing a line stops where its writes stopped; anything a write, an erase in colour,
    // a mark, a link or a resize left anywhere on a line must still be cleared.
    const std::vector<std::string> pieces = {
        "text ", "\x1b[31;1m", "\x1b[44m", "\x1b[0m", "\x1b[K", "\x1b[2K", "\x1b[1K", "\x1b[3X", "\x1b[J",
        "\xe4\xb8\xad", "e\xcc\x81", "\x1b]8;;http://a\x1b\\", "\x1b]8;;\x1b\\", "\x1b[4:3m\x1b[58;5;2m",
        "\x1b[24m", "\r\n", "\x1b[12G", "\xe6\x96\x87\xe4\xb8\xad", "\xce\xbb\xcc\x81",
        // Back to plain text, often, so that text also takes the paths of plain output.
        "\x1b[0m\x1b]8;;\x1b\\\x1b[4l", "\x1b[0m\x1b]8;;\x1b\\\x1b[4l", "\x1b[0m\x1b]8;;\x1b\\\x1b[4l",
        "\x1b[2@", "\x1b[2P", "\x1b#8", "\x1b[?1049h", "\x1b[?1049l", "\x1b[2;4r", "\x1b[M", "\x1b[L", "\x1b[S",
        "\x1b[T", "\x1b[4h", "\x1b[4l", " ", "\t",
    };
    for (std::uint32_t seed = 0; seed < 30; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
        std::uniform_int_distribution<int> size(2, 24);
        Terminal t(Config{.cols = 16, .rows = 5, .history = 7});
        // Resizes rewrite every line, so none comes in the last stretch of output.
        for (int i = 0; i < 800; ++i) {
            t.feed(pieces[pick(rng)]);
            if (i % 97 == 0 && i < 400)
                t.resize(static_cast<std::uint16_t>(size(rng)), static_cast<std::uint16_t>(size(rng) / 3 + 1));
        }
        t.feed("\x1b[?1049l\x1b[0m\x1b[r\x1b]8;;\x1b\\" + std::string(100, '\n'));
        for (int l = -static_cast<int>(t.history_size()); l < t.rows(); ++l) {
            const Line line = t.line(l);
            ASSERT_FALSE(line.wrapped()) << l;
            for (std::uint16_t c = 0; c < line.size(); ++c) {
                const Cell& cell = line[c];
                const bool fresh = cell.ch == U' ' && cell.fg == kDefaultFg && cell.bg == kDefaultBg &&
                                   cell.flags == 0 && cell.extra == 0;
                ASSERT_TRUE(fresh) << "line " << l << " cell " << c;
            }
        }
    }
}

TEST(History, AlternateScreenHasNoHistory) {
    Terminal t(Config{.cols = 20, .rows = 5});
    t.feed(numbered(0, 30));
    t.feed("\x1b[?1049h");
    t.feed(numbered(0, 30));
    EXPECT_EQ(t.history_size(), 0u);
    t.scroll_display(5);
    EXPECT_EQ(t.display_offset(), 0u);
    t.feed("\x1b[?1049l");
    EXPECT_EQ(t.history_size(), 26u);
}

TEST(History, EraseScrollbackClearsIt) {
    Terminal t(Config{.cols = 20, .rows = 5});
    t.feed(numbered(0, 30));
    t.scroll_display(3);
    t.feed("\x1b[3J");
    EXPECT_EQ(t.history_size(), 0u);
    EXPECT_EQ(t.display_offset(), 0u);
}

std::size_t heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

TEST(Hyperlinks, AFloodOfDistinctLinksIsCountedAndBoundedByTheHistory) {
    constexpr std::size_t kHistory = 1'000;
    const std::size_t heap_before = heap_in_use();
    auto t = std::make_unique<Terminal>(Config{.cols = 120, .rows = 40, .history = kHistory});
    // 5,000 links of 2,000 bytes, one cell each, 100 to a line: 10 MB of addresses.
    for (int i = 0; i < 5'000; ++i) {
        t->feed(link(fmt::format("https://example.com/{:05}/", i) + std::string(1'975, 'x'), "x"));
        if (i % 100 == 99) t->feed("\r\n");
    }
    const std::size_t heap_used = heap_in_use() - heap_before;
    EXPECT_LE(heap_used, t->memory_bytes() * 5 / 4 + (1u << 20)) << "memory_bytes() misses what links hold";
    const std::size_t cells = std::size_t{120} * (40 + kHistory + 64) * sizeof(Cell);
    const std::size_t links = limits::kHyperlinkBytesPerLine * (kHistory + 40);
    EXPECT_LE(t->memory_bytes(), cells + links + std::size_t{(40 + kHistory + 64)} * 120 * sizeof(CellExtra))
        << "links are bounded by the history limit";
    // The oldest lines went; the newest links are all there.
    EXPECT_LT(t->history_size(), 20u);
    const int last = t->cursor().row - 1;
    ASSERT_NE(t->line(last).hyperlink(99), nullptr);
    EXPECT_TRUE(t->line(last).hyperlink(99)->uri.starts_with("https://example.com/04999/"));
    EXPECT_NE(t->line(last).hyperlink(0), nullptr);
}

TEST(Hyperlinks, OrdinaryLinksCostNoHistory) {
    // A listing with one file link per line keeps its whole history.
    Terminal t(Config{.cols = 80, .rows = 10, .history = 2'000});
    for (int i = 0; i < 3'000; ++i) t.feed(link(fmt::format("file://host/home/user/src/project/file_{}.txt", i), "file") + "\r\n");
    EXPECT_EQ(t.history_size(), 2'000u);
    ASSERT_NE(t.line(-2'000).hyperlink(0), nullptr);
    EXPECT_EQ(t.line(-2'000).hyperlink(0)->uri, "file://host/home/user/src/project/file_991.txt");
}

TEST(Hyperlinks, LinesLeavingTheHistoryGiveTheirLinksBack) {
    // Two terminals see the same lines, with long and with short addresses; once the
    // linked lines have left the history, what the long ones held must be gone too, also
    // from rows whose extras are kept for reuse.
    auto fill = [](Terminal& t, std::size_t uri_bytes) {
        for (int i = 0; i < 100; ++i) {
            const std::string uri = fmt::format("https://example.com/{:03}/", i);
            t.feed(link(uri + std::string(uri_bytes, 'x'), "link") + " e\xcc\x81\r\n");
        }
        t.feed(numbered(0, 200));
    };
    Terminal long_links(Config{.cols = 80, .rows = 10, .history = 50});
    Terminal short_links(Config{.cols = 80, .rows = 10, .history = 50});
    fill(long_links, 1'900);
    fill(short_links, 0);
    EXPECT_LT(long_links.memory_bytes(), short_links.memory_bytes() + 1'900);
}

TEST(History, LinesKeepTheirCellsMarksAndLinksIntoAFullHistory) {
    // Each line enters history in the place of one that left it, often longer or with
    // wide characters, marks, links or a coloured erase: it must arrive as written, with
    // nothing of the line it replaced.
    struct Kind {
        std::string text; // what the line shows
        std::uint16_t width = 0; // columns it takes
        bool linked = false;
        bool coloured = false; // erased to the end in blue first
    };
    const std::vector<Kind> kinds = {
        {"abcdefghijklmno", 15},
        {"s", 1},
        {"\xe4\xb8\xad\xe6\x96\x87\xe4\xb8\xad", 6},
        {"e\xcc\x81" "a\xcc\x88\xcc\x81 x", 4},
        {"link", 4, true},
        {"wide\xe4\xb8\xad", 6, true},
        {"", 0, false, true},
        {"in blue", 7, false, true},
        {"", 0},
    };
    constexpr int kRows = 4;
    // Small histories are cleared in place; a wide one is past the cache and fetched ahead.
    const std::vector<std::pair<std::uint16_t, std::size_t>> sizes = {{16, 0}, {16, 3}, {16, 70}, {2'000, 200}};
    for (const auto& [cols, history] : sizes) {
        SCOPED_TRACE(fmt::format("{} columns, {} lines of history", cols, history));
        ASSERT_EQ(cols == 2'000, (history + kRows) * cols * sizeof(Cell) > limits::kCachedHistoryBytes);
        Terminal t(Config{.cols = cols, .rows = kRows, .history = history});
        std::mt19937 rng(static_cast<std::uint32_t>(history));
        std::uniform_int_distribution<std::size_t> pick(0, kinds.size() - 1);
        std::vector<std::size_t> fed;
        for (int i = 0; i < 300; ++i) {
            const Kind& k = kinds[fed.emplace_back(pick(rng))];
            const std::string text = k.linked ? link(fmt::format("http://x/{}", i), k.text) : k.text;
            t.feed((k.coloured ? "\x1b[44m\x1b[K\x1b[0m" : "") + text + "\r\n");
        }
        // The cursor sits on the empty line after the last one fed.
        const int first = -static_cast<int>(t.history_size());
        ASSERT_EQ(t.history_size(), history);
        for (int l = first; l < kRows - 1; ++l) {
            const std::size_t i = fed.size() - static_cast<std::size_t>(kRows - 1 - l);
            const Kind& k = kinds[fed[i]];
            ASSERT_EQ(line_text(t, l), k.text) << "line " << l;
            const Line line = t.line(l);
            const Hyperlink* link = line.hyperlink(0);
            if (k.linked) {
                ASSERT_NE(link, nullptr) << "line " << l;
                EXPECT_EQ(link->uri, fmt::format("http://x/{}", i)) << "line " << l;
            } else {
                EXPECT_EQ(link, nullptr) << "line " << l;
            }
            for (std::uint16_t c = k.width; c < line.size(); ++c) {
                const Cell& cell = line[c];
                EXPECT_TRUE(cell.ch == U' ' && cell.fg == kDefaultFg && cell.flags == 0 && cell.extra == 0)
                    << "line " << l << " cell " << c;
                EXPECT_EQ(cell.bg, k.coloured ? Color::named(NamedColor::Blue) : kDefaultBg) << "line " << l;
            }
        }
    }
}

TEST(Selection, KindsAndText) {
    struct Case {
        const char* name;
        SelectionKind kind;
        Point from;
        Point to;
        std::string text;
    };
    // Screen: "hello world(x)" / "second line" / "third"
    const std::vector<Case> table = {
        {"simple within a line", SelectionKind::Simple, {0, 0, Side::Left}, {0, 4, Side::Right}, "hello"},
        {"simple right half starts after", SelectionKind::Simple, {0, 0, Side::Right}, {0, 4, Side::Right}, "ello"},
        {"simple backwards", SelectionKind::Simple, {0, 4, Side::Right}, {0, 0, Side::Left}, "hello"},
        {"simple empty", SelectionKind::Simple, {0, 3, Side::Left}, {0, 3, Side::Left}, ""},
        {"simple across lines trims", SelectionKind::Simple, {0, 6, Side::Left}, {1, 5, Side::Right},
         "world(x)\nsecond"},
        {"word", SelectionKind::Word, {0, 8, Side::Left}, {0, 8, Side::Left}, "world"},
        {"word stops at brackets", SelectionKind::Word, {0, 12, Side::Left}, {0, 12, Side::Left}, "x"},
        {"word on a separator is that cell", SelectionKind::Word, {0, 5, Side::Left}, {0, 5, Side::Left}, ""},
        {"word extended", SelectionKind::Word, {1, 1, Side::Left}, {1, 8, Side::Left}, "second line"},
        {"line", SelectionKind::Line, {1, 3, Side::Left}, {1, 3, Side::Left}, "second line"},
        {"lines", SelectionKind::Line, {1, 3, Side::Left}, {2, 0, Side::Left}, "second line\nthird"},
        {"block", SelectionKind::Block, {0, 1, Side::Left}, {2, 3, Side::Right}, "ell\neco\nhir"},
    };
    Terminal t(Config{.cols = 20, .rows = 4});
    t.feed("hello world(x)\r\nsecond line\r\nthird");
    for (const auto& c : table) {
        t.start_selection(c.kind, c.from);
        t.update_selection(c.to);
        EXPECT_EQ(t.selection_text(), c.text) << c.name;
        EXPECT_EQ(t.selection_range().has_value(), !c.text.empty() || c.kind == SelectionKind::Word) << c.name;
    }
}

TEST(Selection, RangeContainsFollowsKind) {
    Terminal t(Config{.cols = 10, .rows = 4});
    t.start_selection(SelectionKind::Simple, {0, 5, Side::Left});
    t.update_selection({2, 2, Side::Right});
    auto r = t.selection_range();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->contains(0, 4));
    EXPECT_TRUE(r->contains(0, 9));
    EXPECT_TRUE(r->contains(1, 0));
    EXPECT_TRUE(r->contains(2, 2));
    EXPECT_FALSE(r->contains(2, 3));
    t.start_selection(SelectionKind::Block, {0, 5, Side::Left});
    t.update_selection({2, 2, Side::Right});
    r = t.selection_range();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->block);
    EXPECT_FALSE(r->contains(1, 0));
    EXPECT_TRUE(r->contains(1, 4));
}

TEST(Selection, WrappedLinesJoinAndWordsCrossTheWrap) {
    Terminal t(Config{.cols = 10, .rows = 4});
    t.feed("abc 012345678901 xyz");
    t.start_selection(SelectionKind::Word, {1, 2, Side::Left});
    EXPECT_EQ(t.selection_text(), "012345678901");
    t.start_selection(SelectionKind::Line, {1, 0, Side::Left});
    EXPECT_EQ(t.selection_text(), "abc 012345678901 xyz");
    t.start_selection(SelectionKind::Simple, {0, 0, Side::Left});
    t.update_selection({1, 9, Side::Right});
    EXPECT_EQ(t.selection_text(), "abc 012345678901 xyz");
}

TEST(Selection, WideCharactersAndMarksCopyWhole) {
    Terminal t(Config{.cols = 10, .rows = 2});
    t.feed("a\xe4\xb8\xad" "e\xcc\x81z");
    t.start_selection(SelectionKind::Simple, {0, 2, Side::Left}); // the spacer half
    t.update_selection({0, 3, Side::Right});
    EXPECT_EQ(t.selection_text(), "\u4e2de\u0301");
}

TEST(Selection, StaysOnItsTextWhileOutputScrollsAndGoesWithIt) {
    Terminal t(Config{.cols = 20, .rows = 5, .history = 50});
    t.feed(numbered(0, 10));
    ASSERT_EQ(line_text(t, 2), "line8");
    t.start_selection(SelectionKind::Line, {2, 0, Side::Left});
    t.feed(numbered(10, 30));
    EXPECT_EQ(t.selection_text(), "line8");
    EXPECT_LT(t.selection()->start.line, 0);
    // Scrolled out of the history's top: no selection any more.
    t.feed(numbered(30, 100));
    EXPECT_FALSE(t.selection().has_value());
    EXPECT_EQ(t.selection_text(), "");
}

TEST(Selection, ClearedWhenItsRegionScrolls) {
    Terminal t(Config{.cols = 20, .rows = 5});
    t.feed("a\r\nb\r\nc\r\nd");
    t.start_selection(SelectionKind::Line, {2, 0, Side::Left});
    t.feed("\x1b[2;4r\x1b[4;1H\n");
    EXPECT_FALSE(t.selection().has_value());
}

TEST(Selection, SelectAllCoversHistoryAndScreen) {
    Terminal t(Config{.cols = 20, .rows = 3});
    t.feed("one\r\ntwo\r\nthree\r\nfour");
    const int top = -static_cast<int>(t.history_size());
    t.start_selection(SelectionKind::Line, {top, 0, Side::Left});
    t.update_selection({t.rows() - 1, static_cast<std::uint16_t>(t.cols() - 1), Side::Right});
    EXPECT_EQ(t.selection_text(), "one\ntwo\nthree\nfour");
}

TEST(Resize, ReflowsWrappedLinesAndKeepsHistory) {
    Terminal t(Config{.cols = 10, .rows = 3});
    t.feed("first\r\n0123456789abcdefghij\r\nlast");
    ASSERT_EQ(t.history_size(), 1u);
    t.resize(20, 3);
    EXPECT_EQ(screen_text(t), "first\n0123456789abcdefghij\nlast");
    EXPECT_EQ(t.history_size(), 0u);
    EXPECT_EQ(t.cursor(), (CursorPos{2, 4}));
    t.resize(5, 3);
    EXPECT_EQ(t.history_size(), 3u);
    EXPECT_EQ(line_text(t, -3), "first");
    EXPECT_TRUE(t.line(-2).wrapped());
    EXPECT_EQ(screen_text(t), "abcde\nfghij\nlast");
    EXPECT_EQ(t.cursor(), (CursorPos{2, 4}));
    t.resize(10, 3);
    EXPECT_EQ(screen_text(t), "0123456789\nabcdefghij\nlast");
    t.feed("!");
    EXPECT_EQ(line_text(t, 2), "last!");
}

std::vector<std::string> all_lines(const Terminal& t) {
    std::vector<std::string> out;
    for (int l = -static_cast<int>(t.history_size()); l < t.rows(); ++l) out.push_back(line_text(t, l));
    return out;
}

TEST(Resize, ATransientTinySizeKeepsHistoryAndWideCharacters) {
    struct Case {
        std::uint16_t cols;
        std::uint16_t rows;
    };
    for (const Case tiny : {Case{1, 1}, Case{2, 1}, Case{3, 40}, Case{120, 1}}) {
        Terminal t(Config{.cols = 120, .rows = 40});
        for (int i = 0; i < 1'000; ++i) t.feed(fmt::format("line {} \u4e2d\u6587 and a longer tail of text\r\n", i));
        t.feed("$ ");
        const std::vector<std::string> before = all_lines(t);
        const CursorPos cursor = t.cursor();
        t.resize(tiny.cols, tiny.rows);
        t.resize(120, 40);
        EXPECT_EQ(all_lines(t), before) << tiny.cols << "x" << tiny.rows;
        // One column holds at most one cell of blank distance behind the prompt.
        if (tiny.cols > 1) {
            EXPECT_EQ(t.cursor(), cursor) << tiny.cols << "x" << tiny.rows;
        }
        // The oldest line, "line 0 中文 …", still has its wide character.
        EXPECT_TRUE(t.line(-static_cast<int>(t.history_size()))[7].has(flag::kWide)) << tiny.cols << "x" << tiny.rows;
    }
}

// Every logical line (wrapped lines joined) as its cells that show something: character,
// flags, marks and link. Blanks at a line's end are not kept by a re-wrap, nor are the
// cells left empty before a wide character that went to the next line.
std::vector<std::string> logical_lines(const Terminal& t) {
    std::vector<std::string> out;
    std::string s;
    for (int l = -static_cast<int>(t.history_size()); l < t.rows(); ++l) {
        const Line line = t.line(l);
        for (std::uint16_t c = 0; c < line.size(); ++c) {
            if (line[c].has(flag::kLeadingSpacer)) continue;
            if (line[c].blank() && line.zerowidth(c).empty() && !line.hyperlink(c)) {
                s += ".";
                continue;
            }
            append_utf8(s, line[c].ch);
            s += fmt::format("/{:x}", line[c].flags);
            for (char32_t z : line.zerowidth(c)) append_utf8(s, z);
            if (const Hyperlink* h = line.hyperlink(c)) s += "<" + h->uri + ">";
        }
        if (line.wrapped()) continue;
        while (!s.empty() && s.back() == '.') s.pop_back();
        out.push_back(std::move(s));
        s.clear();
    }
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

TEST(Resize, NarrowingAndWideningBackGivesTheSameCells) {
    const std::vector<std::string> pieces = {"a", "b", " ", "\xe4\xb8\xad", "e\xcc\x81", "\x1b]8;;http://x/1\x1b\\",
                                             "\x1b]8;;\x1b\\", "\x1b[1;31m", "\x1b[0m", "\r\n", "\t"};
    for (std::uint32_t seed = 0; seed < 20; ++seed) {
        std::mt19937 rng(seed);
        std::string text;
        for (int i = 0; i < 3'000; ++i) text += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
        Terminal t(Config{.cols = 30, .rows = 8, .history = 500});
        t.feed(text);
        const auto before = logical_lines(t);
        const auto narrow = static_cast<std::uint16_t>(std::uniform_int_distribution<int>(1, 29)(rng));
        t.resize(narrow, static_cast<std::uint16_t>(std::uniform_int_distribution<int>(1, 12)(rng)));
        t.resize(30, 8);
        EXPECT_EQ(logical_lines(t), before) << "seed " << seed << ", " << narrow << " columns";
    }
}

// A line's visible end is not always where its text ends: coloured erases, characters
// pushed right, a mark on a cell nothing was written to, a test pattern. Each keeps its
// cells through history and a re-wrap there and back.
TEST(Resize, LinesEndingInWhatTheTextDidNotWriteReflowWhole) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"coloured erase to the end", "ab\x1b[41m\x1b[K\x1b[0m"},
        {"coloured erase of characters", "ab\x1b[10G\x1b[44m\x1b[3X\x1b[0m"},
        {"coloured delete", "abc\x1b[1G\x1b[42m\x1b[2P\x1b[0m"},
        {"insert pushing text right", "abc\x1b[1G\x1b[9@"},
        {"insert mode pushing a wide character", "\xe4\xb8\xad" "d\x1b[1G\x1b[4hxyz\x1b[4l"},
        {"a mark on an empty cell", "ab\x1b[8G\xcc\x81"},
        {"a link on an empty cell", "ab\x1b[9G\x1b]8;;http://x/\x1b\\ \x1b]8;;\x1b\\"},
        {"a coloured line scrolled in", "\r\n\r\n\r\n\x1b[43m\r\n\x1b[0mab"},
        {"test pattern", "\x1b#8"},
    };
    for (const auto& [name, text] : cases) {
        Terminal t(Config{.cols = 12, .rows = 4, .history = 100});
        t.feed(text);
        t.feed("\r\n\r\n\r\n\r\n\r\n\r\nend");
        ASSERT_GE(t.history_size(), 3u) << name;
        const auto before = logical_lines(t);
        t.resize(5, 4);
        t.resize(12, 4);
        EXPECT_EQ(logical_lines(t), before) << name;
    }
}

// The cursor stays on screen, so a screen too small for the text below it cuts that text;
// a brief small size and back gives it back, unless output came in between.
TEST(Resize, TextBelowTheCursorCutByABriefSmallSizeComesBack) {
    struct Case {
        std::uint16_t cols;
        std::uint16_t rows;
    };
    for (const Case small : {Case{10, 1}, Case{4, 1}, Case{1, 1}, Case{10, 2}, Case{3, 2}, Case{25, 1}}) {
        Terminal t(Config{.cols = 10, .rows = 5});
        t.feed("top\r\n0123456789abcdefghij\xe4\xb8\xad\x1b]8;;http://x/\x1b\\k\x1b]8;;\x1b\\\r\nbelow\x1b[2;3H");
        const auto before = logical_lines(t);
        const std::string screen = screen_text(t);
        const CursorPos cursor = t.cursor();
        t.resize(small.cols, small.rows);
        t.resize(10, 5);
        EXPECT_EQ(logical_lines(t), before) << small.cols << "x" << small.rows;
        EXPECT_EQ(screen_text(t), screen) << small.cols << "x" << small.rows;
        EXPECT_EQ(t.cursor(), cursor) << small.cols << "x" << small.rows;
        // Through two small sizes in a row too.
        t.resize(small.cols, small.rows);
        t.resize(small.cols > 1 ? small.cols - 1 : 2, 1);
        t.resize(10, 5);
        EXPECT_EQ(logical_lines(t), before) << small.cols << "x" << small.rows << " twice";
    }
    // Output at the small size may have changed what the cut text followed: it is not
    // brought back.
    Terminal t(Config{.cols = 10, .rows = 5});
    t.feed("0123456789abcdefghij\x1b[1;3H");
    t.resize(10, 1);
    t.feed("X");
    t.resize(10, 5);
    EXPECT_EQ(screen_text(t), "01X3456789");
}

TEST(Resize, HistoryLinesWrittenOnATallerScreenReflowWhole) {
    Terminal t(Config{.cols = 10, .rows = 2, .history = 100});
    t.feed("a\r\nb\r\nc\r\nd");
    t.resize(8, 2);
    t.resize(8, 4); // "a" and "b" come back from history onto the screen
    t.feed("\x1b[H0123456\x1b[4;2H");
    t.resize(8, 2);
    t.resize(10, 2);
    EXPECT_EQ(line_text(t, -2), "0123456");
    EXPECT_EQ(line_text(t, -1), "b");
}

TEST(Resize, ADragWithOutputInBetweenKeepsEveryLogicalLine) {
    // Output between the steps rewrites lines that earlier steps already re-wrapped: lines
    // pulled from history onto a taller screen and written again, and history slots reused
    // for new lines once the history is full.
    const std::vector<std::string> pieces = {"ab", "0123456789", "\xe4\xb8\xad", "e\xcc\x81", "\r\n", "\r\n",
                                             "\x1b[3AXYZ\xe4\xb8\xad" "0123456789\x1b[99B\r\n"};
    for (const std::size_t history : {std::size_t{1'000}, std::size_t{20}}) {
        for (std::uint32_t seed = 0; seed < 10; ++seed) {
            std::mt19937 rng(seed);
            Terminal t(Config{.cols = 12, .rows = 6, .history = history});
            for (int step = 0; step < 40; ++step) {
                std::string text;
                for (int i = 0; i < 12; ++i) text += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
                t.feed(text);
                auto before = logical_lines(t);
                // Every other step keeps the width, so only the height moves lines.
                const auto cols = step % 2 ? t.cols() : static_cast<std::uint16_t>(std::uniform_int_distribution<int>(2, 16)(rng));
                t.resize(cols, static_cast<std::uint16_t>(std::uniform_int_distribution<int>(1, 10)(rng)));
                auto after = logical_lines(t);
                if (history < 1'000) {
                    // The oldest line may lose rows at the history's top: compare what follows it.
                    ASSERT_FALSE(after.empty());
                    after.erase(after.begin());
                    ASSERT_LE(after.size(), before.size());
                    before.erase(before.begin(), before.end() - static_cast<std::ptrdiff_t>(after.size()));
                }
                ASSERT_EQ(after, before) << "history " << history << " seed " << seed << " step " << step;
            }
        }
    }
}

TEST(Resize, HeightAloneKeepsEveryLineAndTheCursorOnItsCharacter) {
    // The same width changes nothing but where the screen starts.
    const std::vector<std::string> pieces = {"ab", "\xe4\xb8\xad", "e\xcc\x81", "\x1b]8;;http://x/1\x1b\\x\x1b]8;;\x1b\\",
                                             "\r\n", "\r\n", "\x1b[A", "\x1b[2B", "0123456789"};
    auto lines_to_cursor = [](const Terminal& t) {
        std::vector<std::string> out;
        for (int l = -static_cast<int>(t.history_size()); l <= t.cursor().row; ++l) out.push_back(line_text(t, l));
        return out;
    };
    for (std::uint32_t seed = 0; seed < 20; ++seed) {
        std::mt19937 rng(seed);
        Terminal t(Config{.cols = 12, .rows = 6, .history = 1'000});
        for (int step = 0; step < 40; ++step) {
            std::string text;
            for (int i = 0; i < 30; ++i) text += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
            t.feed(text);
            const auto before = lines_to_cursor(t);
            const std::uint16_t col = t.cursor().col;
            const auto rows = static_cast<std::uint16_t>(std::uniform_int_distribution<int>(1, 15)(rng));
            t.resize(12, rows);
            ASSERT_EQ(t.rows(), rows);
            ASSERT_EQ(lines_to_cursor(t), before) << "seed " << seed << " step " << step;
            ASSERT_EQ(t.cursor().col, col) << "seed " << seed << " step " << step;
        }
    }
}

TEST(Resize, HistoryBeyondTheLimitAfterNarrowingGoesAsOutputArrives) {
    Terminal t(Config{.cols = 20, .rows = 2, .history = 10});
    t.feed(numbered(0, 12));
    ASSERT_EQ(t.history_size(), 10u);
    t.resize(3, 2); // "lineN" takes two rows now
    EXPECT_EQ(t.history_size(), 21u);
    EXPECT_EQ(line_text(t, -21), "lin");
    t.feed("\r\n");
    EXPECT_EQ(t.history_size(), 21u);
    EXPECT_EQ(line_text(t, -21), "e1");
    t.resize(20, 2);
    EXPECT_EQ(t.history_size(), 10u);
    EXPECT_EQ(line_text(t, -10), "line2");
    // Back and forth with output in between: never more than twice the cells of a full
    // history at the width before.
    for (int round = 0; round < 5; ++round) {
        t.resize(5, 2);
        t.feed(numbered(0, 30));
        EXPECT_LE(t.history_size(), 2u * 10 * 20 / 5) << round;
        t.resize(20, 2);
        EXPECT_LE(t.history_size(), 10u) << round;
    }
}

TEST(Resize, CursorOnTheRightHalfOfAWideCharacterStaysOnIt) {
    for (const std::uint16_t cols : {1, 2, 5}) {
        Terminal t(Config{.cols = 10, .rows = 3});
        t.feed("ab\xe4\xb8\xad" "cd\r\nx\x1b[1;4H");
        t.resize(cols, 3);
        EXPECT_EQ(t.line(t.cursor().row)[t.cursor().col].ch, U'\u4e2d') << cols;
        t.resize(10, 3);
        EXPECT_EQ(t.cursor(), (CursorPos{0, 2})) << cols;
    }
}

TEST(Resize, WideCharacterMovesWholeToTheNextLine) {
    Terminal t(Config{.cols = 6, .rows = 2});
    t.feed("abcd\xe4\xb8\xad");
    t.resize(5, 2);
    EXPECT_TRUE(t.line(0)[4].has(flag::kLeadingSpacer));
    EXPECT_EQ(line_text(t, 0), "abcd");
    EXPECT_EQ(line_text(t, 1), "\u4e2d");
}

TEST(Resize, HeightChangesMoveLinesBetweenScreenAndHistory) {
    Terminal t(Config{.cols = 10, .rows = 4});
    t.feed("a\r\nb\r\nc\r\nd");
    t.resize(10, 2);
    EXPECT_EQ(screen_text(t), "c\nd");
    EXPECT_EQ(t.history_size(), 2u);
    EXPECT_EQ(t.cursor(), (CursorPos{1, 1}));
    t.resize(10, 4);
    EXPECT_EQ(screen_text(t), "a\nb\nc\nd");
    EXPECT_EQ(t.history_size(), 0u);
}

TEST(Resize, AlternateScreenIsCutAndMainScreenKeptUnderneath) {
    Terminal t(Config{.cols = 10, .rows = 3});
    t.feed("0123456789abc\x1b[?1049h\x1b[3;1Hbottom");
    t.resize(4, 2);
    EXPECT_EQ(t.cursor(), (CursorPos{1, 3}));
    t.feed("\x1b[?1049l");
    EXPECT_EQ(screen_text(t), "89ab\nc");
}

TEST(Damage, RowsMarkedByWritesAndAllByScroll) {
    Terminal t(Config{.cols = 10, .rows = 4});
    t.clear_damage();
    t.feed("\x1b[3;1Hx");
    EXPECT_FALSE(t.row_damaged(0));
    EXPECT_TRUE(t.row_damaged(2));
    t.clear_damage();
    EXPECT_FALSE(t.row_damaged(2));
    t.feed("\x1b[4;1H\n");
    EXPECT_TRUE(t.fully_damaged());
}

TEST(Damage, ARegionScrollMarksOnlyTheRegion) {
    // Region 2..4 of 6 lines; each way of scrolling it leaves the other lines clean.
    for (const char* scroll : {"\x1b[4;1H\n", "\x1b[2;1H\x1bM", "\x1b[S", "\x1b[2T", "\x1b[2;1H\x1b[L", "\x1b[2;1H\x1b[M"}) {
        SCOPED_TRACE(::testing::PrintToString(std::string(scroll)));
        Terminal t(Config{.cols = 10, .rows = 6});
        t.feed("\x1b[2;4r");
        t.clear_damage();
        t.feed(scroll);
        EXPECT_FALSE(t.fully_damaged());
        for (std::uint16_t r = 0; r < 6; ++r) EXPECT_EQ(t.row_damaged(r), r >= 1 && r <= 3) << r;
    }
}

TEST(Damage, RedrawingOnlyDamagedRowsShowsTheScreen) {
    // A painter that keeps each row's text and redraws only what is marked must always
    // show what the terminal holds, through region scrolls, screens and a scrolled view.
    const std::vector<std::string> pieces = {
        "text ", "\r\n", "\n", "\x1b[3;6r", "\x1b[2;5r", "\x1b[r", "\x1b[S", "\x1b[2T", "\x1b[L", "\x1b[2M",
        "\x1bM", "\x1b" "D", "\x1b[5;1H", "\x1b[2;3H", "\x1b[6;1H", "\x1b[J", "\x1b[2K", "\x1b[?1049h", "\x1b[?1049l",
        "\xe4\xb8\xad", "e\xcc\x81", "\x1b[44m", "\x1b[0m", "\x1b[3@", "\x1b[2P",
    };
    constexpr std::uint16_t kRows = 7;
    for (std::uint32_t seed = 0; seed < 20; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
        std::uniform_int_distribution<int> view(-3, 3);
        Terminal t(Config{.cols = 12, .rows = kRows, .history = 20});
        std::vector<std::string> painted(kRows);
        for (int i = 0; i < 600; ++i) {
            t.feed(pieces[pick(rng)]);
            if (i % 50 == 49) t.scroll_display(view(rng));
            const int offset = static_cast<int>(t.display_offset());
            for (std::uint16_t r = 0; r < kRows; ++r)
                if (t.row_damaged(r)) painted[r] = line_text(t, r - offset);
            t.clear_damage();
            for (std::uint16_t r = 0; r < kRows; ++r)
                ASSERT_EQ(painted[r], line_text(t, r - offset)) << "step " << i << " row " << r;
        }
    }
}

TEST(Synchronized, OutputHeldUntilTheUpdateEnds) {
    Terminal t(Config{.cols = 10, .rows = 2});
    t.feed("a\x1b[?2026hb");
    EXPECT_TRUE(t.modes().synchronized);
    EXPECT_TRUE(t.sync_deadline().has_value());
    EXPECT_EQ(screen_text(t), "a");
    t.feed("c\x1b[?20");
    EXPECT_EQ(screen_text(t), "a");
    t.feed("26ld");
    EXPECT_FALSE(t.modes().synchronized);
    EXPECT_EQ(screen_text(t), "abcd");
}

TEST(Synchronized, UpdateEndsHoweverTheModeListIsWritten) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces; // fed one by one after the update began
        bool ends;
    };
    const std::vector<Case> table = {
        {"combined list", {"b\x1b[?25;2026l"}, true},
        {"first in a list", {"b\x1b[?2026;25l"}, true},
        {"split inside the list", {"b\x1b[?25;20", "26l"}, true},
        {"one byte at a time", {"b", "\x1b", "[", "?", "1", ";", "2", "0", "2", "6", "l"}, true},
        {"mode query", {"b\x1b[?2026$p"}, false},
        {"other mode", {"b\x1b[?12026l"}, false},
        {"sub-parameter", {"b\x1b[?1:2026l"}, false},
        {"ansi mode", {"b\x1b[2026l"}, false},
    };
    for (const auto& c : table) {
        Terminal t(Config{.cols = 10, .rows = 2});
        t.feed("a\x1b[?2026h");
        for (const auto& piece : c.pieces) t.feed(piece);
        EXPECT_EQ(t.modes().synchronized, !c.ends) << c.name;
        EXPECT_EQ(screen_text(t), c.ends ? "ab" : "a") << c.name;
    }
}

TEST(Synchronized, FlushAppliesHeldOutputAndANewUpdateCanStart) {
    Terminal t(Config{.cols = 10, .rows = 2});
    t.feed("\x1b[?2026hxy");
    t.flush_sync();
    EXPECT_EQ(screen_text(t), "xy");
    EXPECT_FALSE(t.modes().synchronized);
    t.feed("\x1b[?2026h1\x1b[?2026l\x1b[?2026h2");
    EXPECT_EQ(screen_text(t), "xy1");
    EXPECT_TRUE(t.modes().synchronized);
}

TEST(Synchronized, RepliesOfHeldOutputComeWhenApplied) {
    Terminal t(Config{.cols = 10, .rows = 2});
    t.feed("\x1b[?2026h\x1b[c");
    EXPECT_FALSE(t.has_events());
    t.feed("\x1b[?2026l");
    EXPECT_EQ(test::replies(t.take_events()).size(), 1u);
}

} // namespace
} // namespace vt
