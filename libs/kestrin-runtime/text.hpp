#pragma once
// The little Unicode a manifest's words need: trimming White_Space, and case
// folding to the ASCII names the rules compare against.

#include <optional>
#include <string>
#include <string_view>

namespace kestrin_runtime::text {

// The characters with the Unicode White_Space property.
[[nodiscard]] bool is_white_space(char32_t c);
// Removes white space at both ends; invalid UTF-8 is kept as it stands.
[[nodiscard]] std::string_view trim(std::string_view s);
// Empty, or white space only.
[[nodiscard]] bool is_blank(std::string_view s);

// The full Unicode upper (or lower) case of `s` when it is all ASCII, else
// nothing: callers only compare the result with ASCII names, so a text whose
// case mapping keeps anything beyond ASCII can never match.
[[nodiscard]] std::optional<std::string> ascii_upper(std::string_view s);
[[nodiscard]] std::optional<std::string> ascii_lower(std::string_view s);

// Bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

} // namespace kestrin_runtime::text
