#pragma once

#include <cstdint>
#include <string>

namespace vt {

inline void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Decodes a complete printable 2- to 4-byte UTF-8 character at p and advances p; 0
// (p unchanged) for anything else: a byte that starts none, a character cut off by `end`,
// an overlong form, a surrogate or a C1 control.
[[gnu::always_inline]] inline char32_t decode_utf8_whole(const std::uint8_t*& p, const std::uint8_t* end) {
    const std::uint8_t b = *p;
    auto cont = [](std::uint8_t c) { return (c & 0xC0) == 0x80; };
    if (b >= 0xC2 && b <= 0xDF && end - p >= 2 && cont(p[1])) {
        const char32_t cp = (char32_t{b & 0x1Fu} << 6) | (p[1] & 0x3Fu);
        if (cp < 0xA0) return 0;
        p += 2;
        return cp;
    }
    if (b >= 0xE0 && b <= 0xEF && end - p >= 3 && cont(p[1]) && cont(p[2])) {
        const char32_t cp = (char32_t{b & 0x0Fu} << 12) | (char32_t{p[1] & 0x3Fu} << 6) | (p[2] & 0x3Fu);
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
        p += 3;
        return cp;
    }
    if (b >= 0xF0 && b <= 0xF4 && end - p >= 4 && cont(p[1]) && cont(p[2]) && cont(p[3])) {
        const char32_t cp = (char32_t{b & 0x07u} << 18) | (char32_t{p[1] & 0x3Fu} << 12) |
                            (char32_t{p[2] & 0x3Fu} << 6) | (p[3] & 0x3Fu);
        if (cp < 0x10000 || cp > 0x10FFFF) return 0;
        p += 4;
        return cp;
    }
    return 0;
}

} // namespace vt
