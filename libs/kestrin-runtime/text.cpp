/*
 * Reads UTF-8 one code point at a time and builds two things on that: a case mapping that succeeds
 * only if the whole result is ASCII, and a copy in which bad bytes become U+FFFD. Both loops step
 * forward by the length decode() reports, which is at least 1 even for bad input, so they always
 * end. The mapping gives up at the first character it can't turn into ASCII, while the copy
 * carries on to the end.
 */
#include "kestrin-runtime/text.hpp"

#include <array>
#include <cstdint>
#include <utility>

namespace kestrin_runtime::text {
namespace {

// The defaults are the failure result: `return {}` means one bad byte, which the caller steps
// over.
struct Decoded {
    char32_t c = 0;
    std::size_t length = 1;
    bool valid = false;
};

// One code point at `at`; an invalid sequence is one byte long and not valid.
Decoded decode(std::string_view s, std::size_t at) {
    // Bounds aren't checked here, so `at` must lie inside the text; the callers' loop conditions
    // see to that.
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[at + i]); };
    const std::uint8_t b0 = byte(0);
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t length = 0;
    char32_t c = 0;
    char32_t min = 0;
    // 0xC0 and 0xC1 could only begin overlong forms of ASCII, and 0x80 to 0xBF only continue a
    // sequence, so they all count as invalid here.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, c = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, c = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        return {};
    }
    // Has to come before the loop, which would otherwise read past the end of a text cut off in
    // mid-character.
    if (at + length > s.size()) return {};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return {};
        c = (c << 6) | (byte(i) & 0x3F);
    }
    // Well-formed bits can still spell a forbidden value: E0 80 80 gives 0, below its minimum of
    // 0x800; ED A0 80 gives the surrogate 0xD800; F4 90 80 80 gives 0x110000.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {};
    return {c, length, true};
}

// The only code points beyond ASCII whose full case mapping is all ASCII.
constexpr std::array<std::pair<char32_t, std::string_view>, 10> kUpperToAscii{{
    {0x00DF, "SS"},
    {0x0131, "I"},
    {0x017F, "S"},
    {0xFB00, "FF"},
    {0xFB01, "FI"},
    {0xFB02, "FL"},
    {0xFB03, "FFI"},
    {0xFB04, "FFL"},
    {0xFB05, "ST"},
    {0xFB06, "ST"},
}};
constexpr std::array<std::pair<char32_t, std::string_view>, 1> kLowerToAscii{{
    {0x212A, "k"}, // KELVIN SIGN
}};

template <std::size_t N>
std::optional<std::string> map_to_ascii(std::string_view s, bool upper,
                                        const std::array<std::pair<char32_t, std::string_view>, N>& table) {
    std::string out;
    // Enough for any result, since no replacement in the tables is longer than the UTF-8 bytes it
    // stands for.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        Decoded d = decode(s, i);
        if (!d.valid) return std::nullopt;
        i += d.length;
        if (d.c < 0x80) {
            char ch = static_cast<char>(d.c);
            if (upper && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
            if (!upper && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
            out += ch;
            continue;
        }
        bool found = false;
        for (const auto& [from, to] : table) {
            if (from == d.c) {
                out += to;
                found = true;
                break;
            }
        }
        if (!found) return std::nullopt;
    }
    return out;
}

} // namespace

std::optional<std::string> ascii_upper(std::string_view s) { return map_to_ascii(s, true, kUpperToAscii); }
std::optional<std::string> ascii_lower(std::string_view s) { return map_to_ascii(s, false, kLowerToAscii); }

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        // Bad bytes are replaced one by one: E0 80 at the end of a text gives two U+FFFD, so the
        // copy can grow to three times the input.
        Decoded d = decode(bytes, i);
        if (d.valid)
            out.append(bytes.substr(i, d.length));
        else
            out += "\xEF\xBF\xBD";
        i += d.length;
    }
    return out;
}

} // namespace kestrin_runtime::text
