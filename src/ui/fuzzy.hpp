#pragma once
// The ordered-subsequence score that filters the palette, the switcher and the
// agent picker by typed text.

#include <string_view>

namespace tallowin::text {

// Walks the text once; each query character matched in order scores 5 plus 3
// per match directly before it. −1 when the query is not a subsequence of the
// text; 0 for an empty query. Compares Unicode characters as given (callers
// lower-case both sides for a case-insensitive match).
[[nodiscard]] long fuzzy_score(std::string_view text, std::string_view query);

} // namespace tallowin::text
