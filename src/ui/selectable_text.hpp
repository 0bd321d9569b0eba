#pragma once
// A wrapped, read-only text whose characters the pointer can select: a drag
// selects across rows, Shift+click extends, Ctrl+C (with or without Shift)
// copies the selected characters, and a click anywhere else ends the
// selection. One selection at a time per window.

#include "ui/theme_colors.hpp"

#include <string_view>

struct ImFont;

namespace tallowin::ui {

// Draws the text at the cursor, wrapped to the width left, in the font at
// `size` pixels; the widget id is `id` under the current id stack.
void selectable_text(const char* id, std::string_view text, ImFont* font, float size, app::Rgba color);

} // namespace tallowin::ui
