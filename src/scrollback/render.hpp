#pragma once
// A terminal's recent output as ANSI text: the characters of its cells with the
// SGR sequences that give back their colours and attributes, lines joined by
// CR LF except where a line wraps (so the text rewraps at another width).

#include <cstddef>
#include <string>

namespace vt {
class Terminal;
}

namespace tallowin::scrollback {

// The rendered text stays within this; a reader refuses more than kMaxRead.
inline constexpr std::size_t kMaxText = 4'194'304;
inline constexpr std::size_t kMaxRead = 4'259'840;

// The last `max_lines` lines up to the lowest line that is not blank; empty
// when every line is blank.
[[nodiscard]] std::string render(const vt::Terminal& term, std::size_t max_lines);

}  // namespace tallowin::scrollback
