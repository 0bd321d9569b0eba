#pragma once
// What a service said in a failed reply, read one way for every family: the
// body is looked at whole (as far as it was kept) and only the service's own
// words come out, never the raw JSON or HTML around them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tallowin::plugins::util {

// The longest message shown, in characters; a longer one is cut at a word.
inline constexpr std::size_t kShownMessageChars = 300;

// The body's bytes as UTF-8: by the charset the content type declares when
// it is one of the Latin ones, else as UTF-8 with each invalid byte written
// as \xNN so that nothing is silently lost.
[[nodiscard]] std::string body_as_text(std::string_view bytes, std::string_view content_type);

// The service's message in an error body: JSON's words (a string body, or
// `message`, `error`, `detail`, `title`; read from the members that arrived
// whole when the body was cut), an HTML page's title or its text, or the
// first line of plain text; on one clean line, cut at a word. Nothing when
// the body holds no words.
[[nodiscard]] std::optional<std::string> error_message(std::string_view body);

// The first `limit` characters, ended at the last blank when there is one in
// the second half, and "…" when anything was left out.
[[nodiscard]] std::string cut_at_word(std::string_view text, std::size_t limit);

} // namespace tallowin::plugins::util
