#pragma once
// UTF-8 helpers for the ZELN readers. Text arrives as raw bytes: an invalid
// byte decodes as one U+FFFD character so that counting and quoting never fail.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mosaikon::text {

// One decoded character and how many bytes it took.
struct Decoded {
    char32_t ch;
    std::uint32_t len;
};

[[nodiscard]] Decoded decode_at(std::string_view s, std::size_t pos);
[[nodiscard]] std::u32string decode(std::string_view s);
void append_utf8(std::string& out, char32_t ch);
[[nodiscard]] std::string encode(char32_t ch);
[[nodiscard]] std::string encode(std::u32string_view s);

// Unicode white space as the readers define it.
[[nodiscard]] constexpr bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

[[nodiscard]] std::string_view trim(std::string_view s);
[[nodiscard]] std::string_view trim_start(std::string_view s);
[[nodiscard]] std::string_view trim_end(std::string_view s);
[[nodiscard]] std::vector<std::string_view> words(std::string_view s);
[[nodiscard]] std::size_t char_count(std::string_view s);
// The first character of a text, or 0 when it is empty.
[[nodiscard]] char32_t first_char(std::string_view s);
[[nodiscard]] std::string ascii_lower(std::string_view s);
[[nodiscard]] bool iequals(std::string_view a, std::string_view b);
[[nodiscard]] bool istarts_with(std::string_view s, std::string_view prefix);
[[nodiscard]] constexpr bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
[[nodiscard]] constexpr bool is_alpha(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
[[nodiscard]] constexpr char32_t ascii_swap_case(char32_t c) {
    if (c >= 'a' && c <= 'z') return c - 32;
    if (c >= 'A' && c <= 'Z') return c + 32;
    return c;
}

// Whole numbers: an optional sign (when allowed) and decimal digits only.
[[nodiscard]] bool parse_i32(std::string_view s, std::int32_t& out, bool allow_minus = true);
[[nodiscard]] bool parse_u32(std::string_view s, std::uint32_t& out);
// Decimal floating point in single precision: sign, digits, fraction, exponent,
// or inf/infinity/nan in any case. The whole text must be used.
[[nodiscard]] bool parse_f32(std::string_view s, float& out, bool allow_special = true);

// Rounds half away from zero, in single precision.
[[nodiscard]] float round_half_away(float v);

} // namespace mosaikon::text
