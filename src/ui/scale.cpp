/*
 * Turns a font size into an interface scale and steps or rounds text sizes, keeping no state: 24
 * points give 1.5, and a base of 13 then becomes 20.
 */
#include "ui/scale.hpp"

#include <algorithm>
#include <cmath>

namespace tallowin::app {

float ui_scale_for(float font_size) {
    if (!std::isfinite(font_size)) return 1.0f;
    const float s = std::clamp(font_size * 0.0625f, 0.5f, 3.0f);
    return std::isnormal(s) && s > 0 ? s : 1.0f;
}

float scaled_text_size(float base, float scale) { return std::round(base * scale); }

float font_size_up(float size) { return std::min(size + 1.0f, kMaxFontSize); }
float font_size_down(float size) { return std::max(size - 1.0f, kMinFontSize); }

} // namespace tallowin::app
