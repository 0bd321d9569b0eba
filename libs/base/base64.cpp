#include "base/base64.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace base {
namespace {

// The value of each byte in the alphabet, -1 for the others.
constexpr std::array<std::int8_t, 256> kValues = [] {
    std::array<std::int8_t, 256> t{};
    t.fill(-1);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}();

int value_of(char c) { return kValues[static_cast<unsigned char>(c)]; }

std::string shown_char(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x21 && byte <= 0x7E) return fmt::format("\"{}\"", c);
    return fmt::format("byte 0x{:02X}", byte);
}

} // namespace

std::expected<std::string, std::string> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::unexpected(fmt::format("{} characters are not a whole number of base64 groups of four", text.size()));
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    std::string out(text.size() / 4 * 3, '\0');
    char* to = out.data();
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const std::size_t data = last ? 4 - padding : 4;
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            const int d = k < data ? value_of(c) : 0;
            if (d < 0)
                return std::unexpected(c == '='
                                           ? fmt::format("padding \"=\" at position {} is not at the end", i + k)
                                           : fmt::format("{} at position {} is not a base64 character", shown_char(c), i + k));
            v = (v << 6) | static_cast<std::uint32_t>(d);
        }
        // Padding leaves bits unused; standard base64 keeps them zero.
        if (last && ((padding == 1 && (v & 0xFF) != 0) || (padding == 2 && (v & 0xFFFF) != 0)))
            return std::unexpected(std::string("the last character before the padding has stray bits set"));
        *to++ = static_cast<char>(v >> 16);
        if (data > 2) *to++ = static_cast<char>(v >> 8);
        if (data > 3) *to++ = static_cast<char>(v);
    }
    out.resize(static_cast<std::size_t>(to - out.data()));
    return out;
}

std::string encode_base64(std::string_view bytes) {
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - at);
        std::uint32_t group = 0;
        for (std::size_t i = 0; i < 3; ++i)
            group = (group << 8) | (i < n ? static_cast<unsigned char>(bytes[at + i]) : 0u);
        for (std::size_t i = 0; i < 4; ++i)
            out += i <= n ? alphabet[(group >> (18 - 6 * i)) & 0x3F] : '=';
    }
    return out;
}

} // namespace base
