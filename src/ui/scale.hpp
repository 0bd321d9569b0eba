#pragma once
// The interface scale follows the terminal font size: 16 points is 1.0.

namespace tallowin::app {

inline constexpr float kMinFontSize = 8.0f;   // the font-size shortcuts' floor
inline constexpr float kMaxFontSize = 40.0f;  // and ceiling

// font size / 16 held in 0.5..3.0; 1.0 for a size that is not finite.
[[nodiscard]] float ui_scale_for(float font_size);

// A text style's size at a scale: scale × base, rounded to whole points
// (halves away from zero).
[[nodiscard]] float scaled_text_size(float base, float scale);

// Font-size shortcuts: one point up or down within 8..40.
[[nodiscard]] float font_size_up(float size);
[[nodiscard]] float font_size_down(float size);

} // namespace tallowin::app
