#pragma once
// One clean line out of a text a service or a transport wrote, for error
// sentences shown to the user and the AI: a careless or hostile server cannot
// put line breaks, controls, or invisible and direction-changing characters
// into them.

#include <string>
#include <string_view>

namespace tallowin::hub {

// Escape sequences and control strings are removed whole, white space of
// every kind becomes one blank, controls and invisible or direction
// characters are dropped, and the words are joined by single blanks.
[[nodiscard]] std::string clean_line(std::string_view text);

} // namespace tallowin::hub
