#pragma once
// Case mapping of a manifest's words to the ASCII names the rules compare
// against, and lossy UTF-8 for folder names (trimming is base::trim).

#include <optional>
#include <string>
#include <string_view>

namespace kestrin_runtime::text {

// The full Unicode upper (or lower) case of `s` when it is all ASCII, else
// nothing: callers only compare the result with ASCII names, so a text whose
// case mapping keeps anything beyond ASCII can never match.
[[nodiscard]] std::optional<std::string> ascii_upper(std::string_view s);
[[nodiscard]] std::optional<std::string> ascii_lower(std::string_view s);

// Bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

} // namespace kestrin_runtime::text
