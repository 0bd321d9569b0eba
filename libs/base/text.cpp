/*
 * Reads, checks, trims, encodes and parses text held in string views, working on bytes and without
 * a locale. There are two decoders: the local one is lenient and checks little beyond length, so
 * trimming pairs it with valid_utf8, while decode_utf8 is strict and yields U+FFFD for a bad byte.
 * Both consume at least one byte per call, which is what ends the loops built on them. Functions
 * that return views point into the caller's text, which must outlive the result. Parsers report
 * bad input as an empty optional.
 */
#include "base/text.hpp"

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace base {
namespace {

// Decodes the code point at `i` (text known to be valid UTF-8 or not: a bad
// byte decodes as itself) and returns its length in bytes.
std::size_t decode(std::string_view s, std::size_t i, std::uint32_t& cp) {
    // Through unsigned char, because a plain char may be signed and bytes from 0x80 up would then
    // compare as negative.
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // A sequence cut off by the end of the text, or a stray continuation byte, counts as one byte,
    // so nothing past the end is read.
    if (i + n > s.size() || (c >= 0x80 && c < 0xC0)) {
        cp = c;
        return 1;
    }
    // Keeps the payload bits of the lead byte; each later byte adds six. C3 A9 gives 3, then 3 *
    // 64 + 0x29 = 0xE9. The later bytes are not checked to be continuation bytes.
    cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (b(i + k) & 0x3F);
    return n;
}

} // namespace

// U+200B, the zero width space, falls just outside the range ending at U+200A: it lacks the
// White_Space property.
bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// `at` must be below the size, since the first byte is read unchecked. A failure has length 1, so
// a caller's loop tries again at the very next byte.
Utf8Char decode_utf8(std::string_view s, std::size_t at) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[at + k]); };
    unsigned char c = byte(0);
    if (c < 0x80) return {c, 1};
    constexpr Utf8Char bad{0xFFFD, 1};
    std::size_t n = 0;
    // Bounds for the second byte. Narrowing them for four lead bytes is enough to refuse overlong
    // forms, surrogates and values past the Unicode range.
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp = 0;
    // C0 and C1 could only start overlong forms of ASCII, so two-byte leads begin at C2.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
        // E0 followed by 80 to 9F would encode a value below U+0800, which fits in two bytes.
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F; // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
        // F0 followed by 80 to 8F would encode a value below U+10000, which fits in three bytes.
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F; // nothing above U+10FFFF
    } else {
        return bad;
    }
    // Has to come before the second byte is read, which may lie past the end.
    if (at + n > s.size()) return bad;
    if (byte(1) < lo || byte(1) > hi) return bad;
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(k) & 0xC0) != 0x80) return bad;
        cp = (cp << 6) | (byte(k) & 0x3F);
    }
    return {cp, n};
}

// Skips ASCII in wide steps, then checks one multi-byte sequence and starts over. The lead and
// second byte ranges are those of decode_utf8 and must change together with them, since lossy_utf8
// relies on both.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        // Runs of ASCII, 64 then 8 bytes at a time: stream readers check
        // every byte they receive.
        constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
#if defined(__SSE2__)
        // The OR of four 16-byte blocks has a top bit set if one of the 64 bytes is not ASCII, and
        // movemask gathers those bits. On a break `i` stays at the block's start, so the smaller
        // steps below look for the byte.
        while (i + 64 <= s.size()) {
            const auto* p = reinterpret_cast<const __m128i*>(s.data() + i);
            __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                                       _mm_or_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
            if (_mm_movemask_epi8(any) != 0) break;
            i += 64;
        }
#else
        while (i + 32 <= s.size()) {
            // memcpy allows a start at an unaligned address, which reading through a cast pointer
            // would not.
            std::uint64_t w[4];
            std::memcpy(w, s.data() + i, 32);
            if (((w[0] | w[1] | w[2] | w[3]) & kHigh) != 0) break;
            i += 32;
        }
#endif
        while (i + 8 <= s.size()) {
            std::uint64_t w;
            std::memcpy(&w, s.data() + i, 8);
            if ((w & kHigh) != 0) break;
            i += 8;
        }
        // The wide steps can land exactly on the end, where s[i] must not be read.
        if (i >= s.size()) break;
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t n = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) n = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            n = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else return false;
        if (i + n > s.size()) return false;
        auto second = static_cast<unsigned char>(s[i + 1]);
        if (second < lo || second > hi) return false;
        for (std::size_t k = 2; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// U+20AC takes the three-byte branch: 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C give E2 82 AC. The value
// is not checked, so a surrogate would be written as invalid UTF-8.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A byte that is not valid UTF-8 is never white space, even one that reads
// as U+0085 or U+00A0 on its own.
std::string_view trim(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::uint32_t cp = 0;
        std::size_t n = decode(s, begin, cp);
        // The slice is validated because the lenient decoder also accepts overlong forms: C0 A0
        // decodes to a space but has to stay.
        if (!is_white_space(cp) || !valid_utf8(s.substr(begin, n))) break;
        begin += n;
    }
    return trim_end(s.substr(begin));
}

// Steps back over continuation bytes to a possible lead byte, then decodes forward from there. The
// decoded length must reach exactly to `end`: for a space followed by a stray 80, decoding yields
// the space with length 1, not 2, and trimming stops.
std::string_view trim_end(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        std::uint32_t cp = 0;
        const std::size_t n = decode(s, start, cp);
        if (!is_white_space(cp) || start + n != end || !valid_utf8(s.substr(start, n))) break;
        end = start;
    }
    return s.substr(0, end);
}

std::string percent_encode(std::string_view s, bool keep_slash) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    // Works on bytes, so "é" becomes "%C3%A9". The unsigned type keeps c >> 4 within 0 to 15 as an
    // index into kHex.
    for (unsigned char c : s) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '_' || c == '.' || c == '~' || (keep_slash && c == '/');
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Advances by whole decoded characters, so a well-formed one is never split. A stray byte counts
// as one character, and a limit beyond the text's length gives all of it.
std::string_view first_chars(std::string_view s, std::size_t max_chars) {
    std::size_t i = 0;
    for (std::size_t count = 0; i < s.size() && count < max_chars; ++count) {
        std::uint32_t cp = 0;
        i += decode(s, i, cp);
    }
    return s.substr(0, i);
}

// Only control characters themselves go: from an escape sequence ESC is dropped, but the "[31m"
// after it is kept. The result can have more bytes than the input, as U+FFFD takes three.
std::string printable_prefix(std::string_view text, std::size_t max_chars) {
    std::string kept;
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size() && count < max_chars;) {
        const Utf8Char ch = decode_utf8(text, at);
        if (!is_control(ch.cp)) {
            append_utf8(kept, ch.cp);
            ++count;
        }
        at += ch.length;
    }
    return kept;
}

std::string ellipsize(std::string_view text, std::size_t n) {
    const std::string_view t = trim(text);
    // Handled apart because n - 1 below would wrap around at zero.
    if (n == 0) return t.empty() ? std::string() : "…";
    const std::string_view kept = first_chars(t, n);
    // Equal byte sizes mean the text has at most n characters. With n = 4, "abcd" is returned
    // whole and "abcdef" becomes "abc…", so the mark counts towards the limit.
    if (kept.size() == t.size()) return std::string(t);
    return std::string(first_chars(t, n - 1)) + "…";
}

std::optional<std::array<std::uint8_t, 3>> hex_rgb(std::string_view s) {
    if (s.size() != 6) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::array<std::uint8_t, 3> rgb{};
    for (std::size_t i = 0; i < 3; ++i) {
        int hi = digit(s[2 * i]), lo = digit(s[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // Two digits make one byte, so "ff8000" gives 255, 128, 0.
        rgb[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return rgb;
}

std::string uuid_text(const std::array<std::uint8_t, 16>& id) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < id.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping; with 32 digits that
        // fills the 36 reserved characters.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHex[id[i] >> 4]);
        out.push_back(kHex[id[i] & 15]);
    }
    return out;
}

std::optional<std::array<std::uint8_t, 16>> parse_uuid(std::string_view text) {
    // The prefix must be in lower case. The length check below applies to what is left after
    // stripping.
    if (text.starts_with("urn:uuid:")) text.remove_prefix(9);
    else if (text.size() >= 2 && text.front() == '{' && text.back() == '}') text = text.substr(1, text.size() - 2);
    // The length alone decides whether hyphens are required. With 16 pairs and four hyphens the
    // reads end exactly at 36, so the loop needs no bounds checks. A hyphen elsewhere fails as a
    // hex digit.
    const bool hyphens = text.size() == 36;
    if (!hyphens && text.size() != 32) return std::nullopt;
    auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::array<std::uint8_t, 16> out{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) {
            if (text[at] != '-') return std::nullopt;
            ++at;
        }
        const int hi = hex(text[at]), lo = hex(text[at + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
        at += 2;
    }
    return out;
}

// Always returns at least one piece: empty text gives one empty piece, and "a," gives "a" and an
// empty one. After a final separator `start` equals the size, which find and substr both accept.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

std::string lossy_utf8(std::string_view bytes) {
    if (valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size());
    // Each bad byte is replaced on its own, so a cut-off E2 82 becomes two U+FFFD.
    for (std::size_t at = 0; at < bytes.size();) {
        const auto c = decode_utf8(bytes, at);
        append_utf8(out, c.cp);
        at += c.length;
    }
    return out;
}

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
    // Only one sign is dropped: "+" alone is then empty and "++1" fails at the second sign.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since unsigned overflow would wrap unnoticed. After
        // 1844674407370955161 a digit 5 still fits and gives 2^64 - 1, while a 6 is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// `at` must lie inside the text. U+009B and U+009D are matched as C2 9B and C2 9D; a bare 9B byte
// does not count.
bool starts_escape_sequence(std::string_view text, std::size_t at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == 0x1B) return true;
    return c == 0xC2 && at + 1 < text.size() &&
           (static_cast<unsigned char>(text[at + 1]) == 0x9B || static_cast<unsigned char>(text[at + 1]) == 0x9D);
}

// Expects starts_escape_sequence to hold at `at`. For ESC "[31mred" the parameters "31" are
// skipped, "m" is the final byte and the result is 5, the index of "r".
std::size_t escape_sequence_end(std::string_view text, std::size_t at) {
    // Past the end this gives 0, which fits none of the ranges below, so the loops stop there
    // without bounds checks of their own.
    const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    const auto in = [](unsigned c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; };
    std::size_t i = at + 1;
    bool csi = false;
    bool string = false;
    if (byte(at) == 0xC2) { // U+009B or U+009D, two bytes
        csi = byte(at + 1) == 0x9B;
        string = !csi;
        ++i;
    } else if (byte(i) == '[') {
        csi = true;
        ++i;
    } else if (std::string_view("]PX^_").find(static_cast<char>(byte(i))) != std::string_view::npos) {
        string = true;
        ++i;
    }
    if (string) {
        for (; i < text.size(); ++i) {
            if (text[i] == '\a') return i + 1;
            if (text[i] == '\x1b' && byte(i + 1) == '\\') return i + 2;
            if (byte(i) == 0xC2 && byte(i + 1) == 0x9C) return i + 2; // ST as UTF-8
        }
        // A string without a terminator takes the rest of the text.
        return i;
    }
    // Covers short escapes such as ESC "(B": "(" is an intermediate, "B" the final byte, and the
    // end is 3. A lone ESC ends right after itself.
    if (!csi) {
        while (in(byte(i), 0x20, 0x2F)) ++i; // intermediates
        return in(byte(i), 0x30, 0x7E) ? i + 1 : i;
    }
    while (in(byte(i), 0x20, 0x3F)) ++i; // parameters and intermediates
    // A byte that cannot end the sequence is not consumed: for ESC "[3" and a newline, the result
    // is the newline's index.
    return in(byte(i), 0x40, 0x7E) ? i + 1 : i;
}

} // namespace base
