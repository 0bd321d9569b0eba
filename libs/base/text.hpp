#pragma once
// Small text helpers shared by the readers: UTF-8 checks and Unicode-aware trimming.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

[[nodiscard]] bool valid_utf8(std::string_view text);

// An optional "+" and decimal digits, without overflow past 2^64 - 1; none otherwise.
[[nodiscard]] std::optional<std::uint64_t> parse_decimal(std::string_view text);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

// The pieces between every `separator`; empty pieces kept ("a,,b" gives three).
[[nodiscard]] std::vector<std::string_view> split(std::string_view text, char separator);

// Appends the UTF-8 form of code point `cp` (at most U+10FFFF) to `out`.
void append_utf8(std::string& out, char32_t cp);

// One character read from UTF-8: a well-formed sequence gives its code point
// and length; any other byte gives U+FFFD and length 1.
struct Utf8Char {
    char32_t cp;
    std::size_t length;
};
[[nodiscard]] Utf8Char decode_utf8(std::string_view text, std::size_t at);

// True for the C0 and C1 control characters and DEL.
[[nodiscard]] constexpr bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// True where a terminal escape sequence starts at `at`: ESC, or CSI (U+009B)
// or OSC (U+009D) as UTF-8.
[[nodiscard]] bool starts_escape_sequence(std::string_view text, std::size_t at);
// Where the escape sequence starting at `at` ends: a control sequence after
// its final byte, a string (OSC, DCS and the like) after BEL, ESC \ or ST
// (U+009C) as UTF-8, any other after its intermediates and final byte. A
// sequence cut short ends where its bytes stop fitting it, so the text after
// it is kept.
[[nodiscard]] std::size_t escape_sequence_end(std::string_view text, std::size_t at);

// True for characters with the Unicode White_Space property.
[[nodiscard]] bool is_white_space(char32_t cp);

// Removes characters with the Unicode White_Space property from both ends.
[[nodiscard]] std::string_view trim(std::string_view text);
// The same, at the end only.
[[nodiscard]] std::string_view trim_end(std::string_view text);

// The first `max_chars` characters (code points) of a UTF-8 text.
[[nodiscard]] std::string_view first_chars(std::string_view text, std::size_t max_chars);

// The first `max_chars` characters of a UTF-8 text that are not control
// characters (those are left out and not counted); a malformed byte is U+FFFD.
[[nodiscard]] std::string printable_prefix(std::string_view text, std::size_t max_chars);

// Trimmed; past `n` characters, its first n − 1 and "…" (only "…" when n is 0).
[[nodiscard]] std::string ellipsize(std::string_view text, std::size_t n);

// RFC 3986 percent-encoding: letters, digits, "-", ".", "_" and "~" stay, every
// other byte becomes "%XX" (upper-case hex); "/" stays too when `keep_slash`.
[[nodiscard]] std::string percent_encode(std::string_view text, bool keep_slash = false);

// Six ASCII hexadecimal digits (either case) as red, green and blue bytes.
[[nodiscard]] std::optional<std::array<std::uint8_t, 3>> hex_rgb(std::string_view six);

// A UUID as 36 lower-case characters with hyphens.
[[nodiscard]] std::string uuid_text(const std::array<std::uint8_t, 16>& id);
// A UUID in any of its usual text forms, hex digits in either case: 32 digits,
// hyphenated (8-4-4-4-12), that in braces, or that after "urn:uuid:".
[[nodiscard]] std::optional<std::array<std::uint8_t, 16>> parse_uuid(std::string_view text);

} // namespace base
