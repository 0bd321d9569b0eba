/*
 * Checks the plain functions that turn tabs, terminal contents and focus into what the Daemon is
 * told, and those that read a path in a request to open a tab. Each test hands in values and
 * compares what comes back, so none needs a running Daemon. The terminal cases feed bytes through
 * a real vt::Terminal, since rows, wrapping and history decide the text. The focus cases compare a
 * previous record with the present one.
 */
#include "app/daemon_handoff.hpp"

#include "vt/terminal.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tallowin::app {
namespace {

namespace fs = std::filesystem;

tab::Tab viewer_in(std::uint64_t id, std::optional<std::string> cwd) {
    return tab::Tab::new_viewer(id, 13, tab::ViewerState{}, "v", std::move(cwd));
}

TEST(TileFolders, KnownFoldersSortedAndEachOnce) {
    std::vector<tab::Tab> tabs;
    tabs.push_back(viewer_in(1, "/work/b"));
    tabs.push_back(viewer_in(2, std::nullopt));
    tabs.push_back(viewer_in(3, "/work/a"));
    tabs.push_back(viewer_in(4, "/work/b"));
    // Tab 2 has no folder and adds nothing, and the "/work/b" of tabs 1 and 4 appears once. The
    // order is by path, not by tab.
    EXPECT_EQ(tile_folders(tabs), (std::vector<fs::path>{"/work/a", "/work/b"}));
    EXPECT_TRUE(tile_folders({}).empty());
}

TEST(FocusedTerminal, TextHoldsTheLinesTheTerminalHoldsBlankOnesIncluded) {
    vt::Terminal term({.cols = 20, .rows = 5});
    term.feed("one\r\n\r\nthree\r\nfour\r\nfive\r\nsix");
    // One line went into history: six are held, the screen's five and it.
    EXPECT_EQ(terminal_text(term, 120), "one\n\nthree\nfour\nfive\nsix\n");
    // The limit keeps the newest lines: of the six held, the last three.
    EXPECT_EQ(terminal_text(term, 3), "four\nfive\nsix\n");

    struct Case {
        const char* name;
        const char* fed;
        std::size_t max_lines;
        const char* text;
    };
    // Blank cells after the last written one are cut, as in "ls   ", but not where the row wraps
    // on. At 20 columns "0123456789abcdefgh  xy" breaks right after its two blanks, and they stay.
    // The limit counts lines, not rows: the 25 characters of "0123456789abcdefghijKLMNO" fill two
    // rows and use up one of the two lines allowed.
    for (const Case c : {Case{"a prompt over blank rows", "ls   ", 120, "ls\n"},
                         Case{"the lines counted up from the last written row", "a\r\nb\r\nc", 2, "b\nc\n"},
                         Case{"a blank row between written ones stays", "a\r\n\r\nb", 120, "a\n\nb\n"},
                         Case{"a screen with nothing on it", "", 120, ""},
                         Case{"a soft-wrapped line is one line", "not a git repository (or any)\r\nnext", 120,
                              "not a git repository (or any)\nnext\n"},
                         Case{"lines are counted whole", "first\r\n0123456789abcdefghijKLMNO\r\nlast", 2,
                              "0123456789abcdefghijKLMNO\nlast\n"},
                         Case{"a wrapped row's blanks are the line's", "0123456789abcdefgh  xy", 120,
                              "0123456789abcdefgh  xy\n"},
                         Case{"this program's restore marker stays out",
                              "old\r\n\x1b[2m\u2500\u2500 earlier \u00b7 Mar 5 14:03 \u2500\u2500\x1b[0m\r\nnew", 120,
                              "old\nnew\n"}}) {
        // With 30 rows nothing scrolls into history, and the unwritten rows below must not show up
        // as empty lines.
        vt::Terminal fresh({.cols = 20, .rows = 30});
        fresh.feed(c.fed);
        EXPECT_EQ(terminal_text(fresh, c.max_lines), c.text) << c.name;
    }

    vt::Terminal wide({.cols = 10, .rows = 1});
    wide.feed("\xe6\x97\xa5\xe6\x9c\xac x");
    EXPECT_EQ(terminal_text(wide, 120), "\xe6\x97\xa5\xe6\x9c\xac x\n") << "a wide character's second cell adds nothing";
}

TEST(OpenTabRequest, HomePathsAndTheMarkdownEndings) {
    const std::optional<fs::path> home = fs::path("/home/ann");
    EXPECT_EQ(expand_home("~/x.md", home), "/home/ann/x.md");
    EXPECT_EQ(expand_home("~", home), "/home/ann");
    // "~" stands for home alone or before a slash; "~ann" is left as it is.
    EXPECT_EQ(expand_home("~ann/x", home), "~ann/x");
    EXPECT_EQ(expand_home("/tmp/~/x", home), "/tmp/~/x");
    EXPECT_EQ(expand_home("~/x.md", std::nullopt), "~/x.md");

    using Content = tab::ViewerState::Content;
    for (const char* md : {"notes.MD", "a.markdown", "b.mdx", "c.Mkd", "~/d/e.md"})
        EXPECT_EQ(content_kind(std::string(md)), Content::Markdown) << md;
    // An ending needs a name before its dot, so "md" and ".md" both count as plain text.
    for (const char* text : {"notes.txt", "md", ".md", "readme"})
        EXPECT_EQ(content_kind(std::string(text)), Content::Text) << text;
    EXPECT_EQ(content_kind(std::nullopt), Content::Text);
}

TEST(FocusEvents, AMoveSendsOnlyFocusThenTheTileFolderChangesAreReported) {
    using Event = tab::TabEvent;
    const FocusRecord a{0, 11, "/x"};
    const FocusRecord b{1, 12, "/y"};
    EXPECT_EQ(focus_event(std::nullopt, a), Event{Event::FocusChanged{}});
    EXPECT_EQ(focus_event(a, a), std::nullopt);
    // The folder differs too, "/x" against "/y", yet the move alone is reported.
    EXPECT_EQ(focus_event(a, b), Event{Event::FocusChanged{}});
    // Same place and same tab, so this is a folder change. The event holds the new folder first,
    // then the old one.
    EXPECT_EQ(focus_event(b, FocusRecord{1, 12, "/z"}), (Event{Event::FolderChanged{"/z", "/y"}}));
    EXPECT_EQ(focus_event(FocusRecord{1, 12, std::nullopt}, FocusRecord{1, 12, "/z"}),
              (Event{Event::FolderChanged{"/z", std::nullopt}}));
    EXPECT_EQ(focus_event(b, FocusRecord{1, 12, std::nullopt}), std::nullopt) << "an unknown folder is no change";
    EXPECT_EQ(focus_event(b, FocusRecord{1, 13, "/y"}), Event{Event::FocusChanged{}}) << "another tab in the same place";
}

} // namespace
} // namespace tallowin::app
