#pragma once
// A painter that keeps every square it is asked to fill.

#include "daemon/face/painter.hpp"

#include <vector>

namespace tallowin::daemon::face_test {

struct Fill {
    face::PaintRect rect;
    face::PremulColor color;
};

class RecordingPainter final : public face::Painter {
  public:
    explicit RecordingPainter(float pixels_per_point = 1.0f) : m_ppp(pixels_per_point) {}
    [[nodiscard]] float pixels_per_point() const override { return m_ppp; }
    void fill_rect(const face::PaintRect& rect, face::PremulColor color) override { fills.push_back({rect, color}); }

    std::vector<Fill> fills;

  private:
    float m_ppp;
};

} // namespace tallowin::daemon::face_test
