#pragma once
// The one-line texts and the compact edit view that every producer and view
// of agent activity shares. Limits count characters (Unicode scalar values);
// a cut line ends in "…". Pure functions.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::activity {

// The words of `text` joined by single blanks, at most `max_chars` characters;
// a longer text is cut, trailing blanks dropped, and ends in "…". What cannot
// be shown as it stands is left out: terminal escape sequences whole, controls,
// and characters that hide or turn text around; a byte that is no character
// shows as U+FFFD. Every agents text reaches the screen through here.
[[nodiscard]] std::string clip_line(std::string_view text, std::size_t max_chars);

// Where a session whose tab was closed (and is held) is, as every view says it:
// "closed · {n} min left to bring it back", under two minutes "under a minute".
[[nodiscard]] std::string closed_tab_words(std::uint64_t minutes_left);

// The first non-blank line through `clip_line`; a further non-blank line is
// marked with "…" unless the line was already cut or fills the limit.
[[nodiscard]] std::string summary_line(std::string_view text, std::size_t max_chars);

// The lines of a text: cut at line feeds, a carriage return before one belongs
// to it, and a final line feed starts no further line.
[[nodiscard]] std::vector<std::string_view> split_lines(std::string_view text);

enum class DiffKind : std::uint8_t { Same, Removed, Added, Skipped };

struct DiffLine {
    DiffKind kind = DiffKind::Same;
    // The line itself, or for `Skipped` "{n} unchanged line(s)".
    std::string text;
    friend bool operator==(const DiffLine&, const DiffLine&) = default;
};

// Line by line, with three lines of context around the change; middles of more
// than 400 lines are shown as all removed, then all added.
[[nodiscard]] std::vector<DiffLine> line_diff(std::string_view old_text, std::string_view new_text);

// The last character boundary at or before byte `at` (at most the text's size).
[[nodiscard]] std::size_t boundary_before(std::string_view text, std::size_t at);

// `text` when it holds at most `max_bytes` bytes; else its longest head within
// the limit that ends on a character boundary, then "\n…{n} more bytes".
[[nodiscard]] std::string clip_bytes(std::string_view text, std::size_t max_bytes);

} // namespace tallowin::activity
