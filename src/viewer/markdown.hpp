#pragma once
// The viewer's own small Markdown reading: each line alone decides what block
// it is (heading, rule, list item, quote, fenced code, blank, paragraph line),
// and paragraph-like lines split into inline spans. Not CommonMark: unknown
// syntax stays plain text and nothing is ever an error.

#include <cstdint>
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

} // namespace tallowin::viewer
