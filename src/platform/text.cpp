/*
 * Converts and checks text byte by byte, without the locale. The case helpers touch only ASCII
 * letters, so multi-byte UTF-8 characters pass through intact. to_valid_utf8 and debug_quoted both
 * step through the text with decode; where it finds no scalar they emit one replacement character
 * and advance one byte, so the loops always end.
 */
#include "platform/text.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>

namespace tallowin::platform::text {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Decodes one UTF-8 scalar at `s[i]`; none for an invalid or truncated sequence.
std::optional<std::pair<char32_t, std::size_t>> decode(std::string_view s, std::size_t i) {
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return std::pair{char32_t(b0), std::size_t(1)};
    std::size_t len;
    char32_t cp;
    // The smallest value that needs this length. C0 80 would decode to 0, below 0x80, and is
    // refused as overlong.
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return std::nullopt;
    }
    // Checked before the loop, which would otherwise read past the end.
    if (i + len > s.size()) return std::nullopt;
    // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 0x82 and then 0x20AC,
    // with length 3.
    for (std::size_t k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Surrogates, D800 to DFFF, are no scalars and are refused even when well formed.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return std::pair{cp, len};
}

} // namespace

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string to_valid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (auto d = decode(s, i)) {
            out.append(s.substr(i, d->second));
            i += d->second;
        } else {
            // Replacement goes by byte, not by sequence: a cut-off E2 82 at the end gives two
            // replacement characters.
            out.append(kReplacement);
            ++i;
        }
    }
    return out;
}

std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        auto d = decode(s, i);
        if (!d) {
            out.append(kReplacement);
            ++i;
            continue;
        }
        char32_t c = d->first;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case 0: out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
            else out.append(s.substr(i, d->second));
        }
        i += d->second;
    }
    out += '"';
    return out;
}

} // namespace tallowin::platform::text
