/*
 * Decodes and encodes UTF-8, trims and splits text, compares ASCII without regard to case, and
 * parses numbers strictly. The scanning functions step through `decode_at`, which turns malformed
 * bytes into U+FFFD one at a time, so arbitrary bytes can't stall a loop. Functions that return
 * `string_view` point into the caller's buffer, which must outlive the result. The number parsers
 * accept a string only as a whole and write `out` only on success.
 */
#include "mosaikon/text.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace mosaikon::text {

// Decodes the character at `pos`, which must be less than `s.size()`. The returned length is at
// least 1, and callers rely on that to advance.
Decoded decode_at(std::string_view s, std::size_t pos) {
    auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) return {b0, 1};
    std::uint32_t need = 0;
    char32_t cp = 0;
    // Smallest code point that needs this many bytes. It rejects overlong forms: C0 80 would
    // decode to 0, which is below 0x80.
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        need = 1, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        need = 2, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        need = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        // A continuation byte with no lead, or a byte from 0xF8 up, can't start a character.
        return {0xFFFD, 1};
    }
    // `pos + need` is the index of the last byte wanted, so `>=` catches a sequence cut short by
    // the end of the text.
    if (pos + need >= s.size()) return {0xFFFD, 1};
    for (std::uint32_t i = 1; i <= need; ++i) {
        auto b = static_cast<unsigned char>(s[pos + i]);
        // Only the lead byte is consumed, so the byte that broke the sequence is read again on its
        // own: C3 followed by `A` gives U+FFFD and then `A`.
        if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
        // Each continuation byte adds six bits. For C3 97, (3 << 6) | 0x17 = 0xD7, the sign `×`.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Surrogates and values above U+10FFFF are not characters, even when their bytes are well
    // formed.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
    return {cp, need + 1};
}

std::u32string decode(std::string_view s) {
    std::u32string out;
    // A character takes at least one byte, so the byte count is always enough.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        auto d = decode_at(s, i);
        out.push_back(d.ch);
        i += d.len;
    }
    return out;
}

// Expects a Unicode scalar value such as `decode_at` yields; the range checks only choose the
// sequence length.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string encode(char32_t c) {
    std::string out;
    append_utf8(out, c);
    return out;
}

std::string encode(std::u32string_view s) {
    std::string out;
    // Exact for pure ASCII only; longer characters make the string grow.
    out.reserve(s.size());
    for (char32_t c : s) append_utf8(out, c);
    return out;
}

std::string_view trim_start(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto d = decode_at(s, i);
        if (!is_space(d.ch)) break;
        i += d.len;
    }
    return s.substr(i);
}

namespace {
// Length in bytes of the white-space character ending at `end`, or 0.
std::size_t trailing_space(std::string_view s, std::size_t end) {
    // `end` must be greater than 0. The scan walks back over continuation bytes to a possible lead
    // byte, at most four bytes in all.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
        --start;
    auto d = decode_at(s, start);
    // The decoded character has to end exactly at `end`. In `a` followed by a stray 80, the scan
    // lands on `a` with length 1 instead of 2, so nothing is trimmed.
    if (d.len != end - start) return 0;
    return is_space(d.ch) ? d.len : 0;
}
} // namespace

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::string_view trim_end(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        auto n = trailing_space(s, end);
        if (n == 0) break;
        end -= n;
    }
    return s.substr(0, end);
}

std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    // `npos` means that no word is open at the moment.
    std::size_t start = std::string_view::npos;
    while (i < s.size()) {
        auto d = decode_at(s, i);
        if (is_space(d.ch)) {
            if (start != std::string_view::npos) {
                out.push_back(s.substr(start, i - start));
                start = std::string_view::npos;
            }
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += d.len;
    }
    // A word that runs to the end of the text has no space after it to close it.
    if (start != std::string_view::npos) out.push_back(s.substr(start));
    return out;
}

// Each malformed byte counts as one character.
std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) i += decode_at(s, i).len;
    return n;
}

// Empty text gives 0, the same result as text that starts with a NUL.
char32_t first_char(std::string_view s) { return s.empty() ? 0 : decode_at(s, 0).ch; }

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    // Only `A` to `Z` change. Bytes of multi-byte characters fall outside that range, so UTF-8
    // stays intact and the length is the same.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

// Folds ASCII letters only; other bytes must match exactly.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

bool istarts_with(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

// A leading `+` is always allowed, a `-` only on request. One sign is removed, so `+-5` fails in
// the digit loop.
bool parse_i32(std::string_view s, std::int32_t& out, bool allow_minus) {
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || (allow_minus && s[0] == '-'))) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return false;
    std::int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
        // Without the clamp a long run of digits would overflow 64 bits. The loop goes on, so a
        // later non-digit is still noticed.
        if (v > std::int64_t{1} << 32) v = std::int64_t{1} << 32; // stays out of range
    }
    // Negating in 64 bits lets -2147483648 through, whose magnitude doesn't fit in 32 bits.
    if (neg) v = -v;
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        return false;
    out = static_cast<std::int32_t>(v);
    return true;
}

bool parse_u32(std::string_view s, std::uint32_t& out) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        // Leaving at once keeps `v` within 32 bits before each multiplication, so the 64-bit value
        // can't wrap. 4294967295 passes and 4294967296 fails.
        if (v > 0xFFFFFFFFull) return false;
    }
    out = static_cast<std::uint32_t>(v);
    return true;
}

// Checks the grammar by hand before converting, because `strtof` alone would also take leading
// spaces, hex floats and trailing text. The words for infinity and NaN pass only with
// `allow_special`.
bool parse_f32(std::string_view s, float& out, bool allow_special) {
    if (s.empty() || s.size() > 400) return false;
    std::size_t i = 0;
    if (s[i] == '+' || s[i] == '-') ++i;
    auto rest = s.substr(i);
    if (allow_special) {
        bool neg = s[0] == '-';
        if (iequals(rest, "inf") || iequals(rest, "infinity")) {
            out = neg ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
            return true;
        }
        if (iequals(rest, "nan")) {
            out = std::numeric_limits<float>::quiet_NaN();
            return true;
        }
    }
    // Counts digits on both sides of the point, so `5.` and `.5` pass but a lone `.` does not.
    std::size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
        // An exponent needs digits of its own, so `1e` and `1e+` are refused.
        if (exp_digits == 0) return false;
    }
    if (i != s.size()) return false;
    // `strtof` needs a terminating NUL, which a view doesn't guarantee.
    std::string copy(s);
    out = std::strtof(copy.c_str(), nullptr);
    return true;
}

// Halves move away from zero: 2.5 gives 3 and -2.5 gives -3.
float round_half_away(float v) { return std::round(v); }

} // namespace mosaikon::text
