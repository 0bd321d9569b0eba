/*
 * Turns Markdown text into a flat list of blocks and decides which link targets may be opened.
 * Each line outside a code fence becomes one block, and the lines inside a fence are gathered into
 * one. The block forms are tried in a fixed order and the first match wins; the text of list
 * items, quotes and paragraphs is then cut into inline spans. Nothing nests: what a span encloses
 * is not parsed again.
 */
#include "viewer/markdown.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace tallowin::viewer {
namespace {

bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// One character of a line: its code point and where its bytes start.
struct Char {
    char32_t cp;
    std::size_t at;
};

std::vector<Char> characters(std::string_view s) {
    std::vector<Char> out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length: C3 A9 has n = 2 and yields (0x03 << 6) | 0x29 = 0xE9. A
        // stray continuation byte counts as one character, so the scan moves on over malformed
        // text too.
        std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (c >= 0x80 && c < 0xC0) n = 1;
        // A sequence cut off by the end of the line is taken byte by byte; the loop below would
        // otherwise read past it.
        if (i + n > s.size()) n = 1;
        char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back({cp, i});
        i += n;
    }
    return out;
}

std::string_view trim_start(std::string_view s) {
    const std::string_view t = base::trim(s);
    if (t.empty()) return {};
    // Works because trim returns a view into the same buffer, so the pointer difference is the
    // number of bytes skipped. An empty result is handled earlier, without relying on its pointer.
    return s.substr(static_cast<std::size_t>(t.data() - s.data()));
}

std::string_view trim_end(std::string_view s) {
    const std::string_view t = base::trim(s);
    if (t.empty()) return {};
    return s.substr(0, static_cast<std::size_t>(t.data() - s.data()) + t.size());
}

std::optional<Block> heading(std::string_view t) {
    std::size_t hashes = 0;
    while (hashes < t.size() && t[hashes] == '#') ++hashes;
    // The size test comes before t[hashes] is read. "##x" and seven hashes are no headings, nor is
    // an indented one, since the caller keeps leading space.
    if (hashes < 1 || hashes > 6 || hashes >= t.size() || t[hashes] != ' ') return std::nullopt;
    const std::string_view rest = trim_start(t.substr(hashes + 1));
    if (rest.empty()) return std::nullopt;
    Block b;
    b.kind = Block::Kind::Heading;
    b.level = static_cast<std::uint8_t>(hashes);
    b.text = rest;
    return b;
}

bool is_rule(std::string_view t) {
    const std::string_view s = base::trim(t);
    if (s.size() < 3 || (s[0] != '*' && s[0] != '-' && s[0] != '_')) return false;
    // Inner spaces are not allowed, so "- - -" is no rule and goes on to become a bullet.
    return std::all_of(s.begin(), s.end(), [&](char c) { return c == s[0]; });
}

std::optional<Block> list_item(std::string_view line) {
    std::size_t columns = 0, i = 0;
    for (; i < line.size() && (line[i] == ' ' || line[i] == '\t'); ++i) columns += line[i] == '\t' ? 4 : 1;
    const std::string_view r = line.substr(i);
    Block b;
    if (r.starts_with("- ") || r.starts_with("* ")) {
        b.kind = Block::Kind::Bullet;
        b.spans = markdown_spans(r.substr(2));
    } else {
        std::size_t digits = 0;
        while (digits < r.size() && r[digits] >= '0' && r[digits] <= '9') ++digits;
        if (digits == 0 || r.substr(digits, 2) != ". ") return std::nullopt;
        std::uint64_t n = 0;
        // Stops as soon as the value passes 32 bits, long before 64 could overflow; such a number
        // is shown as 1.
        for (std::size_t k = 0; k < digits && n <= 0xFFFFFFFFu; ++k) n = n * 10 + static_cast<unsigned>(r[k] - '0');
        b.kind = Block::Kind::Numbered;
        b.number = n > 0xFFFFFFFFu ? 1 : static_cast<std::uint32_t>(n);
        b.spans = markdown_spans(r.substr(digits + 2));
    }
    // Two columns make a level and a tab counts as four: one tab gives depth 2, and 12 columns or
    // more give 6.
    b.depth = static_cast<std::uint8_t>(columns >= 12 ? 6 : columns / 2);
    return b;
}

} // namespace

// Scans left to right. A form that matches emits its span and jumps past the closing marker;
// otherwise the character joins `plain`, which is flushed before the next span to keep the order.
std::vector<Span> markdown_spans(std::string_view line) {
    const std::vector<Char> cs = characters(line);
    const std::size_t n = cs.size();
    const auto at = [&](std::size_t k) { return k < n ? cs[k].at : line.size(); };
    const auto piece = [&](std::size_t from, std::size_t to) { return std::string(line.substr(at(from), at(to) - at(from))); };
    const auto find = [&](char32_t c, std::size_t from) {
        for (std::size_t k = from; k < n; ++k)
            if (cs[k].cp == c) return k;
        return n;
    };

    std::vector<Span> out;
    std::string plain;
    const auto add = [&](Span::Kind kind, std::string text, std::string url = {}) {
        if (!plain.empty()) out.push_back({Span::Kind::Plain, std::exchange(plain, {}), {}});
        out.push_back({kind, std::move(text), std::move(url)});
    };

    std::size_t i = 0;
    while (i < n) {
        const char32_t c = cs[i].cp;
        if (c == '`') {
            // Markers between the backticks stay literal, since the scan resumes after the closing
            // one.
            if (const std::size_t close = find('`', i + 1); close < n) {
                add(Span::Kind::Code, piece(i + 1, close));
                i = close + 1;
                continue;
            }
        } else if (c == '*' || c == '_') {
            if (c == '*' && i + 1 < n && cs[i + 1].cp == '*' && n - i >= 4) {
                // For "**ab**" the search starts at 2 and stops at 4, giving "ab" and resuming at
                // 6.
                std::size_t close = i + 2;
                while (close + 1 < n && !(cs[close].cp == '*' && cs[close + 1].cp == '*')) ++close;
                if (close + 1 < n) {
                    add(Span::Kind::Bold, piece(i + 2, close));
                    i = close + 2;
                    continue;
                }
            }
            // The space test keeps "2 * 3 * 4" plain.
            if (i + 1 < n && !is_space(cs[i + 1].cp)) {
                if (const std::size_t close = find(c, i + 1); close < n) {
                    add(Span::Kind::Italic, piece(i + 1, close));
                    i = close + 1;
                    continue;
                }
            }
        } else if (c == '[') {
            const std::size_t rb = find(']', i + 1);
            // The parenthesis must follow the bracket directly, so "[1] (x)" stays plain. When no
            // bracket closes, rb is n and the bound fails.
            if (rb + 1 < n && cs[rb + 1].cp == '(') {
                if (const std::size_t rp = find(')', rb + 2); rp < n) {
                    add(Span::Kind::Link, piece(i + 1, rb), piece(rb + 2, rp));
                    i = rp + 1;
                    continue;
                }
            }
        }
        // Copies the source bytes rather than re-encoding the code point, so malformed input
        // passes through unchanged.
        plain += line.substr(cs[i].at, at(i + 1) - cs[i].at);
        ++i;
    }
    if (!plain.empty()) out.push_back({Span::Kind::Plain, std::move(plain), {}});
    return out;
}

std::vector<Block> parse_markdown(std::string_view text) {
    std::vector<Block> out;
    std::optional<Block> code;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? text.size() : end + 1;
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);

        // Tested before all other forms, and the same test opens and closes a fence. `code` holds
        // a value exactly while one is open.
        if (trim_start(line).starts_with("```")) {
            if (code) {
                out.push_back(std::move(*code));
                code.reset();
            } else {
                std::string_view rest = trim_start(line);
                while (rest.starts_with('`')) rest.remove_prefix(1);
                code.emplace();
                code->kind = Block::Kind::Code;
                code->info = base::trim(rest);
            }
            continue;
        }
        if (code) {
            // Kept raw, indentation included; each line ends in a bare newline even when the
            // source used CR LF.
            code->text += line;
            code->text += '\n';
            continue;
        }
        const std::string_view t = trim_end(line);
        if (t.empty()) {
            out.push_back({.kind = Block::Kind::Blank});
        } else if (auto h = heading(t)) {
            out.push_back(std::move(*h));
        } else if (is_rule(t)) {
            out.push_back({.kind = Block::Kind::Rule});
        } else if (auto item = list_item(line)) {
            // Matched against the untrimmed line: "- " with nothing after it is still an empty
            // bullet, while the trimmed "-" would not be.
            out.push_back(std::move(*item));
        } else if (const std::string_view q = trim_start(t); q.starts_with("> ")) {
            out.push_back({.kind = Block::Kind::Quote, .spans = markdown_spans(q.substr(2))});
        } else {
            out.push_back({.kind = Block::Kind::Paragraph, .spans = markdown_spans(t)});
        }
    }
    // A fence left open at the end still yields its text, but one opened on the last line adds no
    // block.
    if (code && !code->text.empty()) out.push_back(std::move(*code));
    return out;
}

bool link_opens(std::string_view url) {
    std::string scheme;
    const std::string_view u = base::trim(url);
    const std::size_t colon = u.find(':');
    if (colon == std::string_view::npos) return false;
    for (char c : u.substr(0, colon)) scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (scheme == "mailto") return colon + 1 < u.size();
    // Other schemes are refused. With "http" the colon is at 4, so the test below needs more than
    // 7 bytes: at least one after the slashes.
    if (scheme != "http" && scheme != "https") return false;
    // A host must follow; "http:foo" names nothing on the network.
    return u.substr(colon + 1).starts_with("//") && u.size() > colon + 3;
}

} // namespace tallowin::viewer
