#pragma once
// Small text helpers the platform layer shares: ASCII case, replacing invalid
// UTF-8, and the quoted debug form of a text in log lines. UTF-8 checks and
// trimming are base::valid_utf8 and base::trim.

#include <string>
#include <string_view>

namespace tallowin::platform::text {

[[nodiscard]] std::string ascii_lower(std::string_view s);
[[nodiscard]] std::string ascii_upper(std::string_view s);
[[nodiscard]] bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// Every invalid sequence becomes U+FFFD.
[[nodiscard]] std::string to_valid_utf8(std::string_view s);

// The text between double quotes with backslash escapes, as log lines show a value.
[[nodiscard]] std::string debug_quoted(std::string_view s);

} // namespace tallowin::platform::text
