#pragma once
// Mood, activity and scene words are matched after trimming Unicode white
// space and lower-casing the ASCII capitals; other characters stay.

#include <string>
#include <string_view>

namespace tallowin::daemon::face {

[[nodiscard]] std::string normalize_word(std::string_view word);

} // namespace tallowin::daemon::face
