#pragma once
// The rule the width table is made from: utf8proc's categories and widths.
// Used when the table is generated and by the test that checks it, never at run time.

namespace vt {

// 0 for combining and other zero-width characters, 2 for wide (East Asian, emoji), else 1.
[[nodiscard]] int width_from_utf8proc(char32_t cp);

} // namespace vt
