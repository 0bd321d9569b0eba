#pragma once
// The frame both kestrin windows share: the dimmed backdrop, a window at the
// top centre framed in neon on bg_modal that never scrolls itself, its
// heading, separators, the height left for its scrolling list, and "close".

#include "kestrin/store_rows.hpp"

#include <string_view>

namespace tallowin::views::kestrin_store {

// `top` and `size` in points; every begin is matched by an end.
void begin_kestrin_modal(const char* name, float screen_width, kestrin::ModalSize size, float top);
void end_kestrin_modal();

// "// <name>" in magenta, the subtitle under it, then a separator.
void modal_heading(std::string_view heading, std::string_view subtitle);
// A separator with 6 points of space on each side.
void spaced_separator();
// The list's height (pixels): `wanted` points, less when the window would
// otherwise not hold `footer` pixels under it, never under 80 points.
[[nodiscard]] float list_height(float wanted, float footer);
// "close" at the right end of the current row (hover "esc"); true when clicked.
[[nodiscard]] bool close_at_right();

} // namespace tallowin::views::kestrin_store
