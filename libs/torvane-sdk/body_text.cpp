/*
 * Turns the raw bytes of a reply into UTF-8 text. A byte-order mark at the front is looked for
 * first and cut off; without one, the charset parameter is picked out of the content type, mapped
 * to a Charset, and that value selects the conversion. UTF-16 and windows-1252 are converted here
 * unit by unit, while UTF-8 is left to base::lossy_utf8.
 */
#include "torvane-sdk/body_text.hpp"

#include "base/text.hpp"

#include <array>
#include <cstdint>

namespace torvane_sdk {
namespace {

enum class Charset : std::uint8_t { Utf8, Utf16Le, Utf16Be, Windows1252 };

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `a` is folded, so `lower_b` must already be lower case.
bool equal_lower(std::string_view a, std::string_view lower_b) {
    if (a.size() != lower_b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower_b[i]) return false;
    return true;
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The charset parameter of a content type, unquoted; empty without one.
std::string_view charset_label(std::string_view content_type) {
    std::size_t at = content_type.find(';');
    while (at != std::string_view::npos) {
        std::string_view rest = content_type.substr(at + 1);
        const std::size_t next = rest.find(';');
        std::string_view param = trim_blanks(rest.substr(0, next));
        const std::size_t eq = param.find('=');
        if (eq != std::string_view::npos && equal_lower(trim_blanks(param.substr(0, eq)), "charset")) {
            std::string_view value = trim_blanks(param.substr(eq + 1));
            // A lone quote is both front and back; the length check keeps the size minus two from
            // wrapping below zero.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return value;
        }
        // `next` counts from the byte after the current semicolon: with semicolons at 9 and 20 it
        // is 10, and 9 + 1 + 10 gives 20 again.
        at = next == std::string_view::npos ? next : at + 1 + next;
    }
    return {};
}

Charset charset_of(std::string_view label) {
    // Plain utf-16 names no byte order and is read as little-endian.
    for (std::string_view name : {"utf-16le", "utf-16"})
        if (equal_lower(label, name)) return Charset::Utf16Le;
    if (equal_lower(label, "utf-16be")) return Charset::Utf16Be;
    for (std::string_view name : {"iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "l1", "us-ascii", "ascii",
                                  "windows-1252", "cp1252", "x-cp1252"})
        if (equal_lower(label, name)) return Charset::Windows1252;
    return Charset::Utf8;
}

std::string utf16(std::string_view bytes, bool little) {
    std::string out;
    out.reserve(bytes.size());
    auto unit = [&](std::size_t i) {
        const auto a = static_cast<std::uint8_t>(bytes[i]), b = static_cast<std::uint8_t>(bytes[i + 1]);
        return static_cast<char32_t>(little ? a | b << 8 : b | a << 8);
    };
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        const char32_t u = unit(i);
        // A pair needs four bytes, so a high half at the very end falls through to the replacement
        // below.
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
            const char32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600; the extra step skips
                // the low half.
                base::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        // A surrogate without its partner uses up only its own two bytes, so the unit after it is
        // still read for itself.
        base::append_utf8(out, u >= 0xD800 && u <= 0xDFFF ? U'\uFFFD' : u);
    }
    // An odd last byte is half a unit.
    if (i < bytes.size()) base::append_utf8(out, U'\uFFFD');
    return out;
}

std::string windows_1252(std::string_view bytes) {
    // 0x80 to 0x9F; the five holes keep their C1 code points.
    static constexpr std::array<char32_t, 32> kHigh{
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    };
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        // 0x80 becomes U+20AC through the table; 0xE9 is already its own code point, U+00E9.
        if (b < 0x80) out.push_back(c);
        else base::append_utf8(out, b < 0xA0 ? kHigh[b - 0x80] : static_cast<char32_t>(b));
    }
    return out;
}

} // namespace

std::string body_text(std::string_view bytes, std::string_view content_type) {
    if (bytes.starts_with("\xEF\xBB\xBF")) return base::lossy_utf8(bytes.substr(3));
    if (bytes.starts_with("\xFF\xFE")) return utf16(bytes.substr(2), true);
    if (bytes.starts_with("\xFE\xFF")) return utf16(bytes.substr(2), false);
    switch (charset_of(charset_label(content_type))) {
    case Charset::Utf16Le: return utf16(bytes, true);
    case Charset::Utf16Be: return utf16(bytes, false);
    case Charset::Windows1252: return windows_1252(bytes);
    case Charset::Utf8: break;
    }
    return base::lossy_utf8(bytes);
}

} // namespace torvane_sdk
