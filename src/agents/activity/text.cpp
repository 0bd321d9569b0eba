/*
 * Turns arbitrary text into what a view can show: a single clipped line, a compact line diff, or a
 * head of limited size. `summary_line` picks a line with `split_lines` and clips it with
 * `clip_line`, which also removes what must not reach the screen. `line_diff` splits both texts,
 * peels off their common head and tail and leaves what is between to `diff_middle`. Nothing is
 * kept between calls. Line limits count characters while `clip_bytes` counts bytes, so the two
 * kinds of limit must not be mixed.
 */
#include "agents/activity/text.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <span>
#include <unordered_map>

namespace tallowin::activity {
namespace {

constexpr std::string_view kEllipsis = "…";
constexpr std::size_t kContext = 3;
// Bounds the comparison table to 401 by 401 cells and keeps every length in it within 16 bits.
constexpr std::size_t kMaxDiffMiddle = 400;

} // namespace

namespace {

// Plain ASCII words with single blanks between them, short enough: most titles.
bool already_one_line(std::string_view text, std::size_t max_chars) {
    // Bytes may be compared with a character limit here, because the text passes only if it is
    // pure ASCII.
    if (text.size() > max_chars || text.starts_with(' ') || text.ends_with(' ')) return false;
    char before = 'x';
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Turns away DEL, all bytes of non-ASCII characters and all controls, including tab, line
        // feed and ESC. Whatever needs changing thus takes the slow path in `clip_line`.
        if (u >= 0x7F || u < 0x20 || (c == ' ' && before == ' ')) return false;
        before = c;
    }
    return true;
}

// Characters that hide or turn text around, or show as nothing. The joiners
// (U+200C, U+200D) and emoji tags stay: words and emoji are made of them.
constexpr bool hidden(char32_t c) {
    return c == 0x200B || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0x061C || c == 0xFEFF;
}

} // namespace

std::string clip_line(std::string_view text, std::size_t max_chars) {
    if (already_one_line(text, max_chars)) return std::string(text);
    std::string out;
    std::vector<std::size_t> starts; // where each written character begins in `out`
    bool overflow = false;
    bool in_word = false;
    bool any_word = false;
    for (std::size_t at = 0; at < text.size() && !overflow;) {
        const auto ch = base::decode_utf8(text, at);
        // Skipped without touching `in_word`, so a colour change inside a word does not split it:
        // "Ed", a sequence, "it" gives "Edit".
        if (base::starts_escape_sequence(text, at)) {
            at = base::escape_sequence_end(text, at);
            continue;
        }
        // White space just ends the word. The blank is written when another word begins, so blanks
        // at the start or end never get into `out`.
        if (base::is_white_space(ch.cp)) {
            in_word = false;
        } else if (base::is_control(ch.cp) || hidden(ch.cp)) {
            // Dropped without breaking the word it sits in.
        } else {
            // The blank takes up a character of the limit. For "hello world" at 6, "hello" and the
            // blank fill it and the "w" overflows.
            if (!in_word && any_word) {
                if (starts.size() + 1 > max_chars) {
                    overflow = true;
                    break;
                }
                starts.push_back(out.size());
                out += ' ';
            }
            if (starts.size() >= max_chars) {
                overflow = true;
                break;
            }
            starts.push_back(out.size());
            // The length tells the two cases apart: a real U+FFFD in the text is three bytes long
            // and is copied like any other character.
            if (ch.cp == 0xFFFD && ch.length == 1) out.append("\xEF\xBF\xBD"); // a byte that is no character
            else out.append(text.substr(at, ch.length));
            in_word = true;
            any_word = true;
        }
        at += ch.length;
    }
    if (!overflow) return out;
    // Makes room for the ellipsis by going back to `max_chars` - 1 characters, then drops a blank
    // left at the end: "hello " becomes "hello…". At limit 0 `starts` is empty, and the ellipsis
    // alone comes out.
    while (!starts.empty() && starts.size() >= max_chars) {
        out.resize(starts.back());
        starts.pop_back();
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    out += kEllipsis;
    return out;
}

std::string closed_tab_words(std::uint64_t minutes_left) {
    if (minutes_left < 2) return "closed · under a minute left to bring it back";
    return "closed · " + std::to_string(minutes_left) + " min left to bring it back";
}

// The views point into `text`, which has to outlive them. An empty text has no lines, "a\n\n" has
// two, and a carriage return at the very end, with no line feed after it, stays in its line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t lf = text.find('\n', from);
        if (lf == std::string_view::npos) {
            lines.push_back(text.substr(from));
            break;
        }
        std::string_view line = text.substr(from, lf - from);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        from = lf + 1;
    }
    return lines;
}

std::string summary_line(std::string_view text, std::size_t max_chars) {
    const auto lines = split_lines(text);
    auto first = std::find_if(lines.begin(), lines.end(), [](std::string_view l) { return !base::trim(l).empty(); });
    if (first == lines.end()) return {};
    std::string s = clip_line(base::trim(*first), max_chars);
    const bool more = std::any_of(first + 1, lines.end(), [](std::string_view l) { return !base::trim(l).empty(); });
    if (more && !s.ends_with(kEllipsis)) {
        // Characters are counted, not bytes, as the limit is in characters; "é" must count once.
        std::size_t chars = 0;
        for (std::size_t at = 0; at < s.size(); at += base::decode_utf8(s, at).length) ++chars;
        if (chars < max_chars) s += kEllipsis;
    }
    return s;
}

namespace {

DiffLine skipped(std::size_t n) {
    return {DiffKind::Skipped, std::to_string(n) + " unchanged line" + (n == 1 ? "" : "s")};
}

// Finds a longest common subsequence of the two middles and walks along it, appending to `out`.
// Cost and memory grow with the product of the two sizes, hence the cut-off at the top.
void diff_middle(std::span<const std::string_view> a, std::span<const std::string_view> b, std::vector<DiffLine>& out) {
    if (a.size() > kMaxDiffMiddle || b.size() > kMaxDiffMiddle) {
        for (auto l : a) out.push_back({DiffKind::Removed, std::string(l)});
        for (auto l : b) out.push_back({DiffKind::Added, std::string(l)});
        return;
    }
    // Lines compared once, as numbers, so the table compares integers.
    std::unordered_map<std::string_view, std::uint32_t> ids;
    // Both sides share `ids`, so equal lines get equal numbers whichever side they come from.
    const auto numbered = [&](std::span<const std::string_view> lines) {
        std::vector<std::uint32_t> out;
        out.reserve(lines.size());
        for (auto l : lines) out.push_back(ids.try_emplace(l, static_cast<std::uint32_t>(ids.size())).first->second);
        return out;
    };
    const std::vector<std::uint32_t> na = numbered(a);
    const std::vector<std::uint32_t> nb = numbered(b);
    const std::size_t w = b.size() + 1;
    // The extra row and column stay zero and stand for an exhausted side, so looking one step
    // ahead needs no bounds check.
    std::vector<std::uint16_t> lcs((a.size() + 1) * w, 0);
    const auto at = [&](std::size_t x, std::size_t y) -> std::uint16_t& { return lcs[x * w + y]; };
    // Cell (x, y) holds the best length for the rest of both sides from there on. Filling from the
    // end lets the walk below run forwards and emit lines in order.
    for (std::size_t x = a.size(); x-- > 0;)
        for (std::size_t y = b.size(); y-- > 0;)
            at(x, y) = na[x] == nb[y] ? static_cast<std::uint16_t>(at(x + 1, y + 1) + 1)
                                      : std::max(at(x + 1, y), at(x, y + 1));
    std::size_t x = 0;
    std::size_t y = 0;
    while (x < a.size() || y < b.size()) {
        if (x < a.size() && y < b.size() && na[x] == nb[y]) {
            out.push_back({DiffKind::Same, std::string(a[x])});
            ++x;
            ++y;
        } else if (x == a.size() || (y < b.size() && at(x + 1, y) < at(x, y + 1))) {
            out.push_back({DiffKind::Added, std::string(b[y++])});
        } else {
            out.push_back({DiffKind::Removed, std::string(a[x++])});
        }
    }
}

} // namespace

std::vector<DiffLine> line_diff(std::string_view old_text, std::string_view new_text) {
    const auto a = split_lines(old_text);
    const auto b = split_lines(new_text);
    const std::size_t shorter = std::min(a.size(), b.size());
    std::size_t head = 0;
    while (head < shorter && a[head] == b[head]) ++head;
    // Limited to what the head left over, so no line counts twice. For "a\na" against "a" the head
    // takes one line, the tail none, and one "a" is removed.
    std::size_t tail = 0;
    while (tail < shorter - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;

    std::vector<DiffLine> out;
    if (head > kContext) out.push_back(skipped(head - kContext));
    for (std::size_t i = head - std::min(head, kContext); i < head; ++i) out.push_back({DiffKind::Same, std::string(a[i])});
    diff_middle(std::span(a).subspan(head, a.size() - head - tail), std::span(b).subspan(head, b.size() - head - tail),
                out);
    const std::size_t tail_start = a.size() - tail;
    for (std::size_t i = 0; i < std::min(tail, kContext); ++i)
        out.push_back({DiffKind::Same, std::string(a[tail_start + i])});
    if (tail > kContext) out.push_back(skipped(tail - kContext));
    return out;
}

// Steps back over UTF-8 continuation bytes (10xxxxxx) to the first byte of the character. The end
// of the text is itself a boundary and is returned without reading past it.
std::size_t boundary_before(std::string_view text, std::size_t at) {
    at = std::min(at, text.size());
    while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return at;
}

std::string clip_bytes(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    // The count below is taken from `keep` and not from `max_bytes`, so bytes given up to reach a
    // boundary are included.
    const std::size_t keep = boundary_before(text, max_bytes);
    std::string out(text.substr(0, keep));
    out += "\n…";
    out += std::to_string(text.size() - keep);
    out += " more bytes";
    return out;
}

} // namespace tallowin::activity
