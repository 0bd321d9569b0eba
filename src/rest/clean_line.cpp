/*
 * Walks the text once, an escape sequence or a character at a time, and holds each blank back
 * until a kept character follows it, so none lands at either end.
 */
#include "rest/clean_line.hpp"

#include "base/text.hpp"

namespace tallowin::hub {
namespace {

constexpr bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

constexpr bool is_dropped(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0x061C || c == 0xFEFF ||
           (c >= 0xE0000 && c <= 0xE007F);
}

} // namespace

std::string clean_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pending_space = false;
    for (std::size_t at = 0; at < text.size();) {
        // An escape sequence goes whole: dropping only its ESC left "[31m" in the words.
        if (base::starts_escape_sequence(text, at)) {
            at = base::escape_sequence_end(text, at);
            continue;
        }
        const auto ch = base::decode_utf8(text, at);
        const std::string_view bytes = text.substr(at, ch.length);
        at += ch.length;
        // Must come before the drop test, since tab, line breaks and U+0085 are in both sets:
        // "a\nb" has to give "a b", not "ab".
        if (is_space(ch.cp)) {
            pending_space = !out.empty();
            continue;
        }
        // A pending blank survives a dropped character, so blanks on both sides of one still make
        // a single blank.
        if (is_dropped(ch.cp)) continue;
        if (pending_space) out.push_back(' ');
        pending_space = false;
        // Length 1 marks a byte that did not decode; a real U+FFFD is three bytes long and is
        // copied as it is.
        if (ch.cp == 0xFFFD && ch.length == 1) out.append("\xEF\xBF\xBD");
        else out.append(bytes);
    }
    return out;
}

} // namespace tallowin::hub
