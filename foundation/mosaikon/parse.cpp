/*
 * Keeps the running totals of one parse and supplies the text routines its line readers share.
 * ParseContext counts stray lines and drawn pixels as the readers go; what goes over a limit is
 * tallied here rather than reported on the spot, and parse_document turns the tallies into one
 * finding each after the last line. The text routines cut comments, pick out a line's keyword and
 * check sizes and names, and clip shortens quoted input before it enters a message.
 */
#include "mosaikon/parse.hpp"

#include "mosaikon/text.hpp"

#include <fmt/format.h>
#include <limits>

namespace mosaikon {

// The first five calls return true and the caller quotes the line itself. From the sixth on, the
// line is merely counted and the first and last line numbers are kept for the summary.
// stray_first_line is set while stray_more is still 0, so that test must stay ahead of the
// increment.
bool ParseContext::stray(std::uint32_t line, bool counts_as_error) {
    if (stray_quoted >= kMaxQuotedStrays) {
        if (stray_more == 0) stray_first_line = line;
        ++stray_more;
        stray_last_line = line;
        // One error-level line among the unquoted ones raises the whole summary to an error.
        if (counts_as_error) stray_more_is_error = true;
        return false;
    }
    ++stray_quoted;
    return true;
}

bool ParseContext::charge_pixels(std::uint32_t width, std::uint32_t height,
                                 std::string_view clipped_name, SourceSpan span) {
    std::uint64_t area = std::uint64_t{width} * height;
    // Saturates instead of wrapping: a wrapped sum would come out small and slip under the budget.
    // The check subtracts from the maximum because the addition itself could overflow.
    std::uint64_t total = pixel_total > std::numeric_limits<std::uint64_t>::max() - area
                              ? std::numeric_limits<std::uint64_t>::max()
                              : pixel_total + area;
    // A total equal to the budget still fits, so 64 blocks of 512x512 pass and a 65th does not. A
    // refused block leaves pixel_total untouched, which lets a smaller later block still be
    // accepted.
    if (total > kPixelBudget) {
        ++left_out_count;
        if (!left_out_first) left_out_first = LeftOut{std::string(clipped_name), span};
        return false;
    }
    pixel_total = total;
    return true;
}

namespace parse {

std::string line_keyword(std::string_view line) {
    auto w = text::trim(line);
    std::size_t i = 0;
    while (i < w.size()) {
        auto d = text::decode_at(w, i);
        if (text::is_space(d.ch)) break;
        i += d.len;
    }
    return text::ascii_lower(w.substr(0, i));
}

// The first `#` decides: at the start it blanks the line, after white space it cuts the rest, and
// inside a word, as in `a#b`, the text is kept whole.
std::string_view strip_comment(std::string_view t) {
    auto pos = t.find('#');
    if (pos == std::string_view::npos) return t;
    if (pos == 0) return {};
    // The character before the '#' is white space when a trailing white-space
    // character ends exactly there.
    auto before = t.substr(0, pos);
    if (text::trim_end(before).size() < before.size()) return before;
    return t;
}

// The first trim puts the `#` of an indented comment at position 0; the last removes the space
// left before the cut. The result is a view into the argument, which must outlive it.
std::string_view clean(std::string_view line) {
    return text::trim(strip_comment(text::trim(line)));
}

bool is_blank(std::string_view line) { return clean(line).empty(); }

// Matches ignoring case. These words end a palette block, so a new document keyword has to be
// added here too, or its line would be taken for a palette row.
bool ends_block(std::string_view word) {
    static constexpr std::string_view kWords[] = {"mosaikon", "size",   "palette",
                                                  "meta",     "sprite", "draw",
                                                  "anim",     "step",   "tween"};
    for (auto k : kWords)
        if (text::iequals(word, k)) return true;
    return false;
}

SizeReading parse_size(std::string_view t) {
    // Lower-casing first lets `16X16` find its separator.
    auto s = text::ascii_lower(text::trim(t));
    auto x = s.find('x');
    if (x == std::string::npos) return {};
    auto a = text::trim(std::string_view(s).substr(0, x));
    auto b = text::trim(std::string_view(s).substr(x + 1));
    auto read = [](std::string_view p, std::uint64_t& v) {
        if (p.empty()) return false;
        v = 0;
        for (char c : p) {
            if (c < '0' || c > '9') return false;
            // Stops accumulating once past 1,000,000, so a long run of digits cannot overflow yet
            // still ends up far above the canvas limit. The loop keeps going to reject any
            // non-digit that follows.
            if (v <= 1'000'000) v = v * 10 + static_cast<std::uint64_t>(c - '0');
        }
        return true;
    };
    std::uint64_t w = 0, h = 0;
    if (!read(a, w) || !read(b, h)) return {};
    // Zero is tested before the upper limit, so `0x9999` is reported as a zero side. Past both
    // tests each side is 1 to 512 and fits the 16-bit fields.
    if (w == 0 || h == 0) return {SizeReading::Kind::ZeroSide};
    if (w > kMaxCanvasSide || h > kMaxCanvasSide) return {SizeReading::Kind::TooBig};
    return {SizeReading::Kind::Size, static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h)};
}

MessageFix size_issue(std::string_view t, SizeReading::Kind reading, std::string_view example) {
    auto c = clip(t);
    switch (reading) {
    case SizeReading::Kind::ZeroSide:
        return {fmt::format("`{}` has a side of zero", c),
                fmt::format("both sides must be at least 1, e.g. `{}`", example)};
    case SizeReading::Kind::TooBig:
        return {fmt::format("`{}` is bigger than the largest canvas, {}x{}", c, kMaxCanvasSide,
                            kMaxCanvasSide),
                fmt::format("use at most {} on each side — pixel art reads best at 16x16 to "
                            "64x64, e.g. `{}`",
                            kMaxCanvasSide, example)};
    default:
        return {fmt::format("`{}` is not a canvas size", c),
                fmt::format("write it as `{}` — width, the letter x, height", example)};
    }
}

bool is_valid_name(std::string_view n) {
    if (n.empty() || !text::is_alpha(static_cast<unsigned char>(n[0]))) return false;
    for (char c : n) {
        auto u = static_cast<unsigned char>(c);
        if (!text::is_alpha(u) && !text::is_digit(u) && c != '_' && c != '-') return false;
    }
    return true;
}

void check_name(ParseContext& ctx, std::string_view name, SourceSpan span) {
    if (is_valid_name(name)) return;
    ctx.add(LintCode::E209, Severity::Error, span, fmt::format("`{}` is not a usable sprite name", clip(name)),
            "names are letters, digits, `_` and `-`, starting with a letter");
}

// Counts decoded characters, not bytes, so the cut never splits a multi-byte character. Text of
// exactly 40 characters comes back unchanged; the ellipsis appears when something was left over.
std::string clip(std::string_view t) {
    std::size_t i = 0, n = 0;
    while (i < t.size() && n < 40) {
        i += text::decode_at(t, i).len;
        ++n;
    }
    if (i >= t.size()) return std::string(t);
    return std::string(t.substr(0, i)) + "…";
}

std::optional<LintIssue> pixel_budget_issue(const ParseContext& ctx) {
    if (ctx.left_out_count == 0 || !ctx.left_out_first) return std::nullopt;
    return make_issue(
        LintCode::E011, Severity::Error, ctx.left_out_first->span,
        fmt::format("the drawings here add up to more than {} pixels, so {} sprite(s) from `{}` on were not loaded",
                    group_thousands(kPixelBudget), ctx.left_out_count, ctx.left_out_first->name),
        fmt::format("delete or shrink sprites until they add up to at most {} pixels — that is {} sprites at {}x{}, "
                    "and most documents need a handful at 16x16 to 64x64",
                    group_thousands(kPixelBudget), kPixelBudget / (kMaxCanvasSide * kMaxCanvasSide), kMaxCanvasSide,
                    kMaxCanvasSide));
}

} // namespace parse

std::string group_thousands(std::uint64_t n) {
    auto digits = std::to_string(n);
    std::string out;
    auto len = digits.size();
    for (std::size_t i = 0; i < len; ++i) {
        // A comma goes in wherever the digits still to come are a multiple of three: 1234567 gets
        // one before positions 1 and 4, giving 1,234,567.
        if (i > 0 && (len - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

} // namespace mosaikon
