#pragma once
// Text from a hosted service, git or another program is untrusted: it may hold
// escape sequences that recolour or retitle the terminal and invisible or
// bidirectional characters that hide words from the user and the AI. These
// pure functions clean it, clip it to a budget of characters (code points,
// never bytes), fold it onto one line and encode it for URL queries.

#include <cstddef>
#include <string>
#include <string_view>

namespace tallowin::plugins::util {

// Removes escape sequences and control strings (7-bit and 8-bit forms),
// unsafe controls and invisible or direction-changing characters; CR LF, a
// lone CR and the Unicode line and paragraph separators become LF. Invalid
// UTF-8 comes out as U+FFFD.
[[nodiscard]] std::string sanitize_untrusted(std::string_view text);

// The first `limit` characters and "…" when the text is longer; "" for 0.
[[nodiscard]] std::string clip(std::string_view text, std::size_t limit);

// Sanitised, runs of white space folded to one blank (none at the ends),
// clipped to `limit`.
[[nodiscard]] std::string one_line(std::string_view text, std::size_t limit);

// Sanitised tool output laid out for a call card: " text" on one line, or
// each line behind "\n    │ "; text past `limit` is counted in "… (+N chars)".
[[nodiscard]] std::string excerpt(std::string_view text, std::size_t limit);

// A line buffer with a budget in characters; each accepted line costs its
// characters plus one for its line feed. A refused line sets `cut` but does
// not close the buffer: a shorter line may still fit.
struct CappedText {
    std::string text;
    std::size_t used = 0;
    std::size_t limit = 0;
    bool cut = false;

    explicit CappedText(std::size_t limit_) : limit(limit_) {}
    // Appends the line and a line feed when it fits; false (and `cut`) when not.
    bool push_line(std::string_view line);
};

// The gathered text without white space at its end, with a note on its own
// line when something was left out.
[[nodiscard]] std::string text_with_cut_note(CappedText capped);
// The same without the note, for callers that add an ending of their own.
[[nodiscard]] std::string text_without_cut_note(CappedText capped);

// The number of characters (code points) of UTF-8 text.
[[nodiscard]] std::size_t char_count(std::string_view text);

// Every `what` in `text` as `with`, left to right; a replacement is not searched again.
void replace_all(std::string& text, std::string_view what, std::string_view with);

// Whether UTF-8 text holds a control character (U+0000–U+001F, U+007F–U+009F).
[[nodiscard]] bool has_control(std::string_view text);

// A name from a service as one line of at most 40 characters, "?" when empty.
[[nodiscard]] std::string clip_name(std::string_view text);

// A title from a service as one line of at most 100 characters, "(untitled)" when empty.
[[nodiscard]] std::string display_title(std::string_view text);

// An answer for the AI of at most `limit` characters: longer, it is cut there
// (at its last line break when that lies in the cut's second half) and a note
// says the rest was left out.
[[nodiscard]] std::string cap_answer(std::string text, std::size_t limit = 4'000);

// Percent-encodes every byte but the RFC 3986 unreserved ones, for a query value.
[[nodiscard]] std::string url_encode(std::string_view text);

// Every character in its Unicode lower case (one character for one).
[[nodiscard]] std::string unicode_lower(std::string_view text);
// Full Unicode lower-casing in the root locale, where one character may become
// several ("İ" is "i" and a combining dot): for matching what people typed.
[[nodiscard]] std::string lower_full(std::string_view text);

} // namespace tallowin::plugins::util
