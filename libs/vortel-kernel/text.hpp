#pragma once
// Small text helpers the kernel's modules share: size texts, percent
// decoding, JSON quoting, base64, the synthetic address of a name, agent
// names and line helpers.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vortel_kernel {

// "0 bytes", "1 byte", "1023 bytes", "1.5 KiB", "1 MiB".
[[nodiscard]] std::string size_text(std::uint64_t bytes);
// The size text, or the exact comma-grouped count when the count is over the
// limit yet would read the same as it.
[[nodiscard]] std::string size_text_against(std::uint64_t bytes, std::uint64_t limit);
[[nodiscard]] std::string group_thousands(std::uint64_t value);

// Strict: the query cut away, every escape valid, UTF-8 without a zero byte.
[[nodiscard]] std::optional<std::string> percent_decode_path(std::string_view path);
// One lenient pass: valid escapes decoded, anything else kept.
[[nodiscard]] std::string percent_decode_lax(std::string_view text);

[[nodiscard]] std::string json_quote(std::string_view text);
[[nodiscard]] std::string base64_encode(std::span<const std::uint8_t> bytes);

// fd6f:6272:6978:0000 and the first eight bytes of the name's SHA-256.
[[nodiscard]] std::array<std::uint8_t, 16> name_address(std::string_view name);

// The trimmed, lower-cased agent name, or the sentence refusing it.
[[nodiscard]] std::expected<std::string, std::string> agent_name(std::string_view text);

// A small ASCII letter or a digit: the characters every kernel name is made of.
[[nodiscard]] constexpr bool lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// ASCII capitals as small letters; every other byte kept.
[[nodiscard]] std::string ascii_lower(std::string_view text);

[[nodiscard]] std::optional<std::uint64_t> first_number_line(std::string_view text);
[[nodiscard]] std::string_view strip_newline(std::string_view text);

} // namespace vortel_kernel
