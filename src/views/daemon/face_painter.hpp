#pragma once
// Paints the Daemon's face into a Dear ImGui draw list.

#include "daemon/face/painter.hpp"

struct ImDrawList;

namespace tallowin::views {

class ImGuiFacePainter final : public daemon::face::Painter {
  public:
    // `pixels_per_point` is the display's framebuffer scale.
    ImGuiFacePainter(ImDrawList& draw_list, float pixels_per_point)
        : m_draw_list(draw_list), m_pixels_per_point(pixels_per_point) {}

    [[nodiscard]] float pixels_per_point() const override { return m_pixels_per_point; }
    void fill_rect(const daemon::face::PaintRect& rect, daemon::face::PremulColor color) override;

  private:
    ImDrawList& m_draw_list;
    float m_pixels_per_point;
};

// ImGui blends straight (not premultiplied) colours, packed red-first.
[[nodiscard]] unsigned straight_color(daemon::face::PremulColor color);

} // namespace tallowin::views
