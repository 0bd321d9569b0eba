#include "base/base64.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace base {
namespace {

int value_of(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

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
    std::string out;
    out.reserve(text.size() / 4 * 3);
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
        out.push_back(static_cast<char>(v >> 16));
        if (data > 2) out.push_back(static_cast<char>(v >> 8));
        if (data > 3) out.push_back(static_cast<char>(v));
    }
    return out;
}

} // namespace base
