/*
 * Checks how document text becomes blocks, how one line becomes spans, and which link targets may
 * open. Larger tests loop over a table and stream the input into their expectations, so a failing
 * case names itself. Expected spans come from small helper functions and are compared whole
 * through Span's operator==, so kind, text and url must all agree; blocks have no such operator
 * and are checked field by field. The tests share no state and can run in any order.
 */
#include "viewer/markdown.hpp"

#include <gtest/gtest.h>

namespace tallowin::viewer {
namespace {

using K = Block::Kind;
using S = Span::Kind;

// url stays empty here, so a parser that filled it in for anything but a link would fail the
// comparison.
Span plain(std::string t) { return {S::Plain, std::move(t), {}}; }
Span bold(std::string t) { return {S::Bold, std::move(t), {}}; }
Span italic(std::string t) { return {S::Italic, std::move(t), {}}; }
Span code(std::string t) { return {S::Code, std::move(t), {}}; }
Span link(std::string t, std::string u) { return {S::Link, std::move(t), std::move(u)}; }

// One line alone: what block it makes.
TEST(Markdown, LineKinds) {
    // level_or_depth is a level for headings and a depth for list items; for other kinds it is not
    // checked.
    struct Case {
        std::string line;
        K kind;
        int level_or_depth = 0;
        std::string text = {};  // heading text
    };
    // A heading needs one to six '#' at the very start of the line and a space right after them. A
    // rule needs three or more of one character with nothing between, so "- - -" is a bullet.
    // Depth grows with the indent: three spaces give 1, a tab 2, two tabs 4, up to 6.
    const Case cases[] = {
        {"# Title", K::Heading, 1, "Title"},
        {"###### six", K::Heading, 6, "six"},
        {"##   spaced  ", K::Heading, 2, "spaced"},
        {"####### x", K::Paragraph},
        {"#x", K::Paragraph},
        {"  # x", K::Paragraph},
        {"# ", K::Paragraph},  // trailing space trimmed: no space after the '#'
        {"#\t x", K::Paragraph},
        {"***", K::Rule},
        {"---", K::Rule},
        {"___", K::Rule},
        {"-----", K::Rule},
        {"  ---  ", K::Rule},
        {"--", K::Paragraph},
        {"-*-", K::Paragraph},
        {"- - -", K::Bullet, 0},
        {"*-*", K::Paragraph},
        {"- item", K::Bullet, 0},
        {"* item", K::Bullet, 0},
        {"\t- item", K::Bullet, 2},
        {"\t\t- item", K::Bullet, 4},
        {"   - item", K::Bullet, 1},
        {"              - item", K::Bullet, 6},
        {"            - item", K::Bullet, 6},
        {"-item", K::Paragraph},
        {"1. first", K::Numbered, 0},
        {"3.x", K::Paragraph},
        {"> quote", K::Quote},
        {"   > quote", K::Quote},
        {">quote", K::Paragraph},
        {"   ", K::Blank},
        {"plain words", K::Paragraph},
    };
    for (const Case& c : cases) {
        const auto blocks = parse_markdown(c.line);
        ASSERT_EQ(blocks.size(), 1u) << c.line;
        const Block& b = blocks[0];
        EXPECT_EQ(b.kind, c.kind) << c.line;
        if (c.kind == K::Heading) {
            EXPECT_EQ(b.level, c.level_or_depth) << c.line;
            EXPECT_EQ(b.text, c.text) << c.line;
        }
        if (c.kind == K::Bullet || c.kind == K::Numbered) {
            EXPECT_EQ(b.depth, c.level_or_depth) << c.line;
        }
    }
}

TEST(Markdown, ListItemTextAndNumbers) {
    struct Case {
        std::string line;
        std::uint32_t number;
        std::vector<Span> spans;
    };
    // 4294967295 is the largest value the 32-bit number holds; an item number that does not fit
    // becomes 1. Bullets leave it at 0, and only the first marker is taken, so "- - -" keeps "- -"
    // as text.
    const Case cases[] = {
        {"1. first", 1, {plain("first")}},
        {"42. answer", 42, {plain("answer")}},
        {"4294967295. max", 4294967295u, {plain("max")}},
        {"99999999999. x", 1, {plain("x")}},
        {"- - -", 0, {plain("- -")}},
        {"\t- item", 0, {plain("item")}},
        {"* **b** x", 0, {bold("b"), plain(" x")}},
    };
    for (const Case& c : cases) {
        const auto blocks = parse_markdown(c.line);
        ASSERT_EQ(blocks.size(), 1u) << c.line;
        EXPECT_EQ(blocks[0].number, c.number) << c.line;
        EXPECT_EQ(blocks[0].spans, c.spans) << c.line;
    }
}

TEST(Markdown, InlineSpans) {
    struct Case {
        std::string line;
        std::vector<Span> spans;
    };
    // Markers do not nest: what stands between a pair becomes the span's text as written, so
    // "**a*b**" is one bold span with a star in it. An underscore inside a word opens italics too.
    // A link needs its '(' directly after the ']'.
    const Case cases[] = {
        {"snake_case_name", {plain("snake"), italic("case"), plain("name")}},
        {"a * b", {plain("a * b")}},
        {"**bold** and *it*", {bold("bold"), plain(" and "), italic("it")}},
        {"*-*", {italic("-")}},
        {"[notes](notes.md)", {link("notes", "notes.md")}},
        {"[a] (b)", {plain("[a] (b)")}},
        {"see [x](http://a.b/c) now", {plain("see "), link("x", "http://a.b/c"), plain(" now")}},
        {"[open](never closed", {plain("[open](never closed")}},
        {"use `a*b*c` here", {plain("use "), code("a*b*c"), plain(" here")}},
        {"tick ` alone", {plain("tick ` alone")}},
        {"trailing *", {plain("trailing *")}},
        {"_x", {plain("_x")}},
        // An unclosed "**" falls to the italic rule, whose closer is the second star.
        {"**open", {italic(""), plain("open")}},
        {"**", {italic("")}},
        {"****", {bold("")}},
        {"**a*b**", {bold("a*b")}},
        {"**`x`**", {bold("`x`")}},
        {"é_ü_ö", {plain("é"), italic("ü"), plain("ö")}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(markdown_spans(c.line), c.spans) << c.line;
}

TEST(Markdown, ParagraphKeepsLeadingSpacesAndLinesStaySeparate) {
    // One string covers three rules: leading spaces stay while trailing ones go, the '\r' before a
    // newline is dropped, and neighbouring lines are not joined into one paragraph.
    const auto blocks = parse_markdown("  indented  \nnext\r\nlast");
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].spans, std::vector<Span>{plain("  indented")});
    EXPECT_EQ(blocks[1].spans, std::vector<Span>{plain("next")});
    EXPECT_EQ(blocks[2].spans, std::vector<Span>{plain("last")});
}

TEST(Markdown, Fences) {
    struct Case {
        std::string doc;
        std::vector<std::string> code;  // the code blocks' texts, in order
        std::size_t blocks;
    };
    // Lines inside a fence are kept as they are, each with a '\n' after it even when the document
    // ends without one. An unclosed fence runs to the end, but with no line after it makes no
    // block, whereas an opening and closing pair gives an empty one.
    const Case cases[] = {
        {"```cpp\nint x;\n  # not a heading\n```\nafter", {"int x;\n  # not a heading\n"}, 2},
        {"```\n```", {""}, 1},
        {"```\n```\n", {""}, 1},
        {"text\n```\nopen to the end\nstill", {"open to the end\nstill\n"}, 2},
        {"```\n", {}, 0},
        {"  ```\nx\n  ```", {"x\n"}, 1},
    };
    for (const Case& c : cases) {
        const auto blocks = parse_markdown(c.doc);
        EXPECT_EQ(blocks.size(), c.blocks) << c.doc;
        std::vector<std::string> code;
        for (const auto& b : blocks)
            if (b.kind == K::Code) code.push_back(b.text);
        EXPECT_EQ(code, c.code) << c.doc;
    }
    EXPECT_EQ(parse_markdown("``` python  \nx\n```")[0].info, "python");
}

TEST(Markdown, LinesAndEmptyDocuments) {
    EXPECT_TRUE(parse_markdown("").empty());
    const auto blanks = parse_markdown("\n\n");
    ASSERT_EQ(blanks.size(), 2u);  // a final '\n' adds no line
    EXPECT_EQ(blanks[0].kind, K::Blank);
    EXPECT_EQ(parse_markdown("a\n").size(), 1u);
}

TEST(Markdown, OnlyWebAndMailLinksOpen) {
    struct Case {
        std::string url;
        bool opens;
    };
    // The scheme is matched in either case, and something must follow it: "http:" and "mailto:"
    // alone do not open. File names and paths have no scheme and are refused.
    const Case cases[] = {
        {"https://example.org/x", true},
        {"HTTP://example.org", true},
        {"mailto:someone@example.org", true},
        {"notes.md", false},
        {"file:///etc/passwd", false},
        {"/usr/bin/xterm", false},
        {"javascript:alert(1)", false},
        {"ssh://host", false},
        {"http:", false},
        {"https://", false},
        {"mailto:", false},
        {"-x", false},
    };
    for (const Case& c : cases) EXPECT_EQ(link_opens(c.url), c.opens) << c.url;
}

} // namespace
} // namespace tallowin::viewer
