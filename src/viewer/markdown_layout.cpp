// Where each piece of a Markdown document goes for a width: blocks stack top
// to bottom, span rows wrap between words.

#include "viewer/markdown.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <string>

namespace tallowin::viewer {
namespace {

using Look = MarkdownPiece::Look;

// Theme keys of the pieces (view.cpp maps them to colours).
enum Colour : std::uint8_t { kBright, kMuted, kNeon, kCyan, kMagenta };

// Indexed by level - 1 and multiplied by the base size: a level 3 heading on a base of 20 pixels
// is 27 high.
constexpr float kHeadingFactor[] = {1.85f, 1.55f, 1.35f, 1.2f, 1.08f, 1.0f};
constexpr float kItemGap = 4;  // points between stacked rows

// Writes pieces at a cursor y. spans(), heading(), rule() and code() leave y below what they
// placed, while words() and text_line() leave it on their last row so that more can follow there.
// The layout and the measure function are held by reference and must outlive the builder.
class Builder {
public:
    Builder(MarkdownLayout& out, float width, float base, float scale, const MeasureText& measure)
        : out_(out), width_(width), b_(base), s_(scale), measure_(measure) {}

    float y = 0;

    void space(float px) { y += px; }
    void gap() { y += kItemGap * s_; }

    void rule() {
        out_.pieces.push_back({Look::Rule, 0, y + 3 * s_, width_, 1, 0, kMuted, {}, {}});
        y += 6 * s_;
    }

    // A row of spans starting at x0; wrapped lines start there too.
    void spans(std::span<const Span> spans, float x0, std::uint8_t colour, float line_px) {
        // x runs on from span to span, since words() takes it by reference, so a change of style
        // in mid-sentence does not start a new row.
        float x = x0;
        for (const Span& sp : spans) {
            const Look look = sp.kind == Span::Kind::Bold     ? Look::Bold
                              : sp.kind == Span::Kind::Italic ? Look::Italic
                              : sp.kind == Span::Kind::Code   ? Look::Code
                              : sp.kind == Span::Kind::Link   ? Look::Link
                                                              : Look::Plain;
            const std::uint8_t c = look == Look::Code   ? std::uint8_t{kCyan}
                                   : look == Look::Link ? std::uint8_t{kNeon}
                                                        : colour;
            words(look, look == Look::Code ? 0.95f * b_ : b_, c, sp.text, sp.url, x, x0, line_px);
        }
        y += line_px;
    }

    // One text's words placed from x, wrapping between words at the width.
    void words(Look look, float size, std::uint8_t colour, std::string_view text, std::string_view url, float& x,
               float wrap_x, float line_px) {
        std::size_t i = 0;
        while (i < text.size()) {
            std::size_t j = i;
            while (j < text.size() && text[j] != ' ') ++j;
            while (j < text.size() && text[j] == ' ') ++j;
            // A token is a word with the spaces after it, so "one two" becomes "one " and "two"
            // and no character is lost. Spaces at the very start form a token of their own, as in
            // " and " after a bold span.
            const std::string_view token = text.substr(i, j - i);
            const float w = measure_(look, size, token);
            // Without the first test, a token wider than the page would leave an empty row before
            // it. It stays where the row starts and overruns the width, which extent() records.
            if (x > wrap_x && x + w > width_) {
                y += line_px;
                x = wrap_x;
            }
            out_.pieces.push_back({look, x, y, w, size, size, colour, token, url});
            x += w;
            extent(x);
            i = j;
        }
    }

    void text_line(Look look, std::string_view text, float x, float size, std::uint8_t colour) {
        const float w = measure_(look, size, text);
        out_.pieces.push_back({look, x, y, w, size, size, colour, text, {}});
        extent(x + w);
    }

    void heading(const Block& b) {
        space(b_points(0.4f));
        const float size = b_ * kHeadingFactor[std::clamp<int>(b.level, 1, 6) - 1];
        // The heading text as written, wrapping between words like any row.
        float x = 0;
        words(Look::Heading, size, b.level <= 2 ? kNeon : kCyan, b.text, {}, x, 0, size);
        y += size;
        if (b.level <= 2) {
            space(2 * s_);
            rule();
        }
        space(2 * s_);
    }

    void code(const Block& b) {
        const float size = 0.95f * b_;
        // Only the view is shortened: newlines at the end, those of empty last lines included,
        // draw no rows.
        std::string_view text = b.text;
        while (text.ends_with('\n')) text.remove_suffix(1);
        const float top = y;
        // The frame precedes its lines in piece order, but its size is known only after them. It
        // is found again by index because push_back may move the pieces.
        const std::size_t frame = out_.pieces.size();
        out_.pieces.push_back({Look::CodeFrame, 0, top, width_, 0, 0, kCyan, {}, {}});
        float inner = 0;
        float ly = top + 6 * s_;
        std::size_t i = 0;
        do {
            std::size_t j = text.find('\n', i);
            if (j == std::string_view::npos) j = text.size();
            const std::string_view line = text.substr(i, j - i);
            const float w = measure_(Look::CodeText, size, line);
            out_.pieces.push_back({Look::CodeText, 8 * s_, ly, w, size, size, kCyan, line, {}});
            inner = std::max(inner, w);
            ly += size;
            i = j + 1;
        } while (i <= text.size() && !text.empty());
        if (text.empty()) ly += size;  // an empty block still shows one empty line
        // 8 points of padding on each side. Code lines do not wrap, so at scale 1 a line of 400
        // pixels makes the frame 416 wide even in a width of 300.
        const float frame_w = std::max(width_, inner + 16 * s_);
        out_.pieces[frame].w = frame_w;
        out_.pieces[frame].h = ly + 6 * s_ - top;
        extent(frame_w);
        y = ly + 6 * s_;
        y += b_points(0.3f);
    }

    void extent(float right) { out_.extent = std::max(out_.extent, right); }

    // A space of k × b, rounded to 1/32 point, in pixels.
    float b_points(float k) const { return std::round(k * b_ / s_ * 32) / 32 * s_; }

private:
    MarkdownLayout& out_;
    float width_, b_, s_;
    const MeasureText& measure_;
};

} // namespace

// Walks the blocks once, with one builder carrying y from block to block. Pieces view the strings
// inside `blocks`, which must stay alive and unchanged for as long as the layout is used.
MarkdownLayout layout_markdown(const std::vector<Block>& blocks, float width, float base_px, float scale,
                               const MeasureText& measure) {
    MarkdownLayout out;
    out.width = width;
    out.base = base_px;
    out.scale = scale;
    out.blocks = blocks.data();
    out.pieces.reserve(blocks.size() * 4);
    out.block_top.reserve(blocks.size() + 1);
    out.first_piece.reserve(blocks.size() + 1);
    Builder b(out, width, base_px, scale, measure);
    const float s = scale;
    for (const Block& block : blocks) {
        // Taken before the block adds anything, so block i owns the pieces from first_piece[i] up
        // to first_piece[i + 1]; a blank block's range is empty.
        out.block_top.push_back(b.y);
        out.first_piece.push_back(static_cast<std::uint32_t>(out.pieces.size()));
        switch (block.kind) {
        case Block::Kind::Blank: b.space(b.b_points(0.5f)); break;
        case Block::Kind::Heading: b.heading(block); break;
        case Block::Kind::Rule: b.rule(); break;
        case Block::Kind::Bullet:
        case Block::Kind::Numbered: {
            const float x0 = std::round((block.depth * 14 + 8) * 32.0f) / 32 * s;
            // Numbers are kept in the layout's own store, which outlives its pieces.
            std::string_view marker = "•";
            if (block.kind == Block::Kind::Numbered) {
                // A deque leaves its elements in place on push_back. In a growing vector a short
                // string's characters would move with it, and earlier markers would dangle.
                out.marker_texts.push_back(std::to_string(block.number) + ".");
                marker = out.marker_texts.back();
            }
            b.text_line(MarkdownPiece::Look::Marker, marker, x0, base_px, kMagenta);
            // text_line() has just pushed the marker, so the last piece holds its width. The
            // item's text starts 4 points after it on the same row, and wrapped rows return to
            // that x.
            const float mw = out.pieces.back().w;
            b.spans(block.spans, x0 + mw + 4 * s, kBright, base_px);
            break;
        }
        case Block::Kind::Quote: {
            b.text_line(MarkdownPiece::Look::Bar, "┃", 8 * s, base_px, kCyan);
            const float bw = out.pieces.back().w;
            b.spans(block.spans, 8 * s + bw + 6 * s, kMuted, base_px);
            break;
        }
        case Block::Kind::Paragraph: b.spans(block.spans, 0, kBright, base_px); break;
        case Block::Kind::Code: b.code(block); break;
        }
        if (block.kind != Block::Kind::Blank) b.gap();
    }
    // One closing entry in both lists, so the last block's end can be read like the others'.
    out.block_top.push_back(b.y);
    out.first_piece.push_back(static_cast<std::uint32_t>(out.pieces.size()));
    out.height = b.y;
    return out;
}

} // namespace tallowin::viewer
