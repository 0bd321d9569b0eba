#pragma once
// Drawing helpers of the floating face's layers.

#include "daemon/face/painter.hpp"
#include "term_colors.hpp"

#include <imgui.h>

namespace tallowin::views::presence_view {

// A borderless layer at a place the view sets each frame.
inline constexpr ImGuiWindowFlags kLayerFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                                ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                                                ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoFocusOnAppearing |
                                                ImGuiWindowFlags_NoScrollWithMouse;

// While it lives, layers begun have no padding, border or least size: what
// they show is exactly where the view put it.
class LayerStyle {
  public:
    LayerStyle() {
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, {1, 1});
    }
    ~LayerStyle() { ImGui::PopStyleVar(3); }
    LayerStyle(const LayerStyle&) = delete;
    LayerStyle& operator=(const LayerStyle&) = delete;
};

// While it lives, windows begun are framed: a fill, a 1-point border, an
// inner margin on every side and a corner radius of 3.
class FramedStyle {
  public:
    FramedStyle(app::Rgba fill, app::Rgba border, float margin);
    ~FramedStyle() {
        ImGui::PopStyleColor(2);
        ImGui::PopStyleVar(3);
    }
    FramedStyle(const FramedStyle&) = delete;
    FramedStyle& operator=(const FramedStyle&) = delete;
};

[[nodiscard]] daemon::face::PremulColor premul(app::Rgba c);
// Every channel, alpha included, times f, rounded and held in 0..255.
[[nodiscard]] daemon::face::PremulColor scaled(daemon::face::PremulColor c, float f);
// The colours of the vertices from `first` on, faded to `f` of their strength.
void scale_alpha(ImDrawList& dl, int first, float f);
// A filled ellipse (Dear ImGui 1.86 has none): a polygon of 32 corners.
void ellipse_filled(ImDrawList& dl, float cx, float cy, float rx, float ry, ImU32 color);

} // namespace tallowin::views::presence_view
