/*
 * Paints a dark veil, a neon frame and one centred line straight onto ImGui's foreground draw
 * list, with no window and no kept state.
 */
#include "views/drop_overlay.hpp"

#include "ui/style.hpp"
#include "ui/theme_colors.hpp"

#include <imgui.h>

namespace tallowin::app::drops {

void paint_hover_overlay(float width, float height) {
    const ThemeColors c = current_theme_colors();
    const float s = style::ui_scale();
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    dl->AddRectFilled({0, 0}, {width, height}, IM_COL32(0, 0, 0, 140));
    const ImU32 neon = style::to_imgui(c.accents.neon);
    dl->AddRect({6 * s, 6 * s}, {width - 6 * s, height - 6 * s}, neon, 4 * s, 0, 2 * s);
    const float px = 15 * s;
    ImFont* font = style::monospace(15);
    // Measured with the font and size it is drawn with and no wrapping, so halving the space left
    // over centres the line.
    const ImVec2 size = font->CalcTextSizeA(px, 1e9f, 0, kHoverText.data(), kHoverText.data() + kHoverText.size());
    dl->AddText(font, px, {(width - size.x) / 2, (height - size.y) / 2}, neon, kHoverText.data(),
                kHoverText.data() + kHoverText.size());
}

} // namespace tallowin::app::drops
