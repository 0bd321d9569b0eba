/*
 * Colour arithmetic, window framing and shape helpers for drawing with Dear ImGui. New colours go
 * through premul and then scaled, while scale_alpha fades vertices already in a draw list.
 * FramedStyle's pushes are undone by its destructor, so its lifetime must nest properly with other
 * style pushes.
 */
#include "views/presence/paint.hpp"

#include "ui/style.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace tallowin::views::presence_view {

using daemon::face::PremulColor;

namespace {
std::uint8_t times(std::uint8_t v, float f) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(static_cast<float>(v) * f), 0L, 255L));
}
} // namespace

FramedStyle::FramedStyle(app::Rgba fill, app::Rgba border, float margin) {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {margin, margin});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 3);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, app::style::to_imgui(fill));
    ImGui::PushStyleColor(ImGuiCol_Border, app::style::to_imgui(border));
}

PremulColor premul(app::Rgba c) {
    const float a = static_cast<float>(c.a) / 255.0f;
    // Red 200 at alpha 128 becomes 100.
    return {times(c.r, a), times(c.g, a), times(c.b, a), c.a};
}

PremulColor scaled(PremulColor c, float f) {
    // Rounding a NaN or infinity gives no usable number, so such a factor yields full
    // transparency.
    if (!std::isfinite(f)) f = 0;
    return {times(c.r, f), times(c.g, f), times(c.b, f), times(c.a, f)};
}

void scale_alpha(ImDrawList& dl, int first, float f) {
    for (int i = first; i < dl.VtxBuffer.Size; ++i) {
        ImU32& col = dl.VtxBuffer[i].col;
        const auto a = static_cast<std::uint8_t>((col >> IM_COL32_A_SHIFT) & 0xFF);
        // Vertex colours are not premultiplied, so fading changes alpha alone: 46 at 0.22 becomes
        // 10.
        col = (col & ~IM_COL32_A_MASK) | (static_cast<ImU32>(times(a, f)) << IM_COL32_A_SHIFT);
    }
}

void ellipse_filled(ImDrawList& dl, float cx, float cy, float rx, float ry, ImU32 color) {
    constexpr int kCorners = 32;
    std::array<ImVec2, kCorners> points;
    for (int i = 0; i < kCorners; ++i) {
        // The last corner stops one step short of the first; the polygon closes itself.
        const float t = 2 * std::numbers::pi_v<float> * static_cast<float>(i) / kCorners;
        points[static_cast<std::size_t>(i)] = {cx + rx * std::cos(t), cy + ry * std::sin(t)};
    }
    dl.AddConvexPolyFilled(points.data(), kCorners, color);
}

} // namespace tallowin::views::presence_view
