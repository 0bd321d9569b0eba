#pragma once
// Display width of a character in cells, from utf8proc's tables.

#include <cstdint>

namespace vt {

// 0 for combining and other zero-width characters, 2 for wide (East Asian, emoji), else 1.
[[nodiscard]] int char_width(char32_t cp);

} // namespace vt
