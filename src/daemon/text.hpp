#pragma once
// Text helpers the Daemon's workers and prompt builders share. Lengths count
// characters (code points), never bytes, and a cut never splits one.

#include "base/json.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace tallowin::daemon {

// The first N − 10 characters and "\n[clipped]" (N characters in all); below
// 11 only the first N characters of the mark. Callers clip only longer texts.
[[nodiscard]] std::string clip_text(std::string_view text, std::size_t budget);

// Every line of the text behind the gutter "\n    │ ", the first included;
// every line break of Unicode counts, and "" gives one empty gutter line.
[[nodiscard]] std::string frame_block(std::string_view text);

// "  key: value" for an approval card: the key on one line within 60
// characters, the value as a call-card excerpt within `value_budget`.
[[nodiscard]] std::string card_line(std::string_view key, std::string_view value, std::size_t value_budget);

// The text when it has at most n characters, else "…" and its last n − 1
// characters (n in all); 0 gives "".
[[nodiscard]] std::string tail_chars(std::string_view text, std::size_t n);

// Line feed, vertical tab, form feed, carriage return, U+0085, U+2028 or U+2029.
[[nodiscard]] bool is_line_break(char32_t cp);

// A JSON string's own text ("" shows as two double quotes), any other value
// as compact JSON.
[[nodiscard]] std::string json_value_text(const base::json::Value& value);

} // namespace tallowin::daemon
