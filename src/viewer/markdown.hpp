#pragma once
// The viewer's own small Markdown reading: each line alone decides what block
// it is (heading, rule, list item, quote, fenced code, blank, paragraph line),
// and paragraph-like lines split into inline spans. Not CommonMark: unknown
// syntax stays plain text and nothing is ever an error.

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::viewer {

struct Span {
    enum class Kind : std::uint8_t { Plain, Bold, Italic, Code, Link };
    Kind kind = Kind::Plain;
    std::string text;
    std::string url;  // links only
    friend bool operator==(const Span&, const Span&) = default;
};

struct Block {
    enum class Kind : std::uint8_t { Blank, Heading, Rule, Bullet, Numbered, Quote, Paragraph, Code };
    Kind kind = Kind::Paragraph;
    std::uint8_t level = 0;     // headings: 1 to 6
    std::uint8_t depth = 0;     // list items: 0 to 6
    std::uint32_t number = 0;   // numbered items
    std::string text;           // heading text; a code block's lines ("\n" after each)
    std::string info;           // a code block's text after its opening fence (kept, not shown)
    std::vector<Span> spans;    // list items, quotes and paragraph lines
};

// Splits one line into inline spans (code, bold, italic, link, plain), left to right.
[[nodiscard]] std::vector<Span> markdown_spans(std::string_view line);

// The blocks of a whole document, in order.
[[nodiscard]] std::vector<Block> parse_markdown(std::string_view text);

// A link target the viewer may hand to the desktop: http, https or mailto
// only, so a document cannot start a local program or open a local file.
[[nodiscard]] bool link_opens(std::string_view url);

// ---- Layout: where each piece of a document goes, for a width ----

struct MarkdownPiece {
    enum class Look : std::uint8_t { Plain, Bold, Italic, Code, Link, Heading, Marker, Bar, Rule, CodeFrame, CodeText };
    Look look = Look::Plain;
    float x = 0, y = 0, w = 0, h = 0;  // pixels from the body's top-left corner
    float size = 0;                    // font size in pixels
    std::uint8_t colour = 0;           // a theme key, see view.cpp
    std::string_view text;             // points into the document's blocks
    std::string_view url;
};

struct MarkdownLayout {
    // What the layout was made for; another value of any of them lays out anew.
    float width = -1, base = -1, scale = -1;
    const void* font = nullptr;
    const void* blocks = nullptr;
    float height = 0;
    float extent = 0;  // the right end of the widest piece
    std::vector<MarkdownPiece> pieces;      // in block order, top to bottom
    std::vector<float> block_top;           // y of each block
    std::vector<std::uint32_t> first_piece; // index of each block's first piece (size = blocks + 1)
    std::deque<std::string> marker_texts;   // "12." markers the pieces point into
};

// Lays out the blocks for a width; `measure` gives a text's width in pixels at
// a look and size. Pure, for tests and the benchmark.
using MeasureText = std::function<float(MarkdownPiece::Look look, float size, std::string_view text)>;
[[nodiscard]] MarkdownLayout layout_markdown(const std::vector<Block>& blocks, float width, float base_px,
                                             float scale, const MeasureText& measure);

} // namespace tallowin::viewer
