/*
 * Turns premultiplied colours into straight ones and fills rectangles with them.
 */
#include "views/daemon/face_painter.hpp"

#include <imgui.h>

#include <algorithm>

namespace tallowin::views {

unsigned straight_color(daemon::face::PremulColor c) {
    if (c.a == 0) return 0;
    // Rounds to nearest: 64 at alpha 128 gives (16320 + 64) / 128 = 128. Components above alpha
    // are capped at 255.
    auto unmul = [&](std::uint8_t v) { return std::min(255u, (unsigned{v} * 255 + c.a / 2) / c.a); };
    return IM_COL32(unmul(c.r), unmul(c.g), unmul(c.b), c.a);
}

void ImGuiFacePainter::fill_rect(const daemon::face::PaintRect& rect, daemon::face::PremulColor color) {
    m_draw_list.AddRectFilled({rect.left, rect.top}, {rect.right, rect.bottom}, straight_color(color));
}

} // namespace tallowin::views
