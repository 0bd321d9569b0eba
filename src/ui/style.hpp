#pragma once
// The application's look: fonts, the five text styles and the widget visuals,
// coloured from the current theme.

#include "ui/fonts.hpp"
#include "ui/theme_colors.hpp"

#include <imgui.h>

#include <array>
#include <functional>
#include <cstdint>
#include <string_view>

struct ImGuiContext;
struct ImFont;

namespace tallowin::app::style {

// A colour with premultiplied alpha, as the visuals hold it.
struct Premul {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    friend constexpr bool operator==(Premul, Premul) = default;
};
[[nodiscard]] Premul opaque(Rgba c);
// Each channel, alpha included, times f, rounded half up, held in 0..255.
[[nodiscard]] Premul scaled(Premul c, float f);
[[nodiscard]] Rgba unmultiplied(Premul c);

struct Stroke {
    float width = 0;
    Premul color;
    friend constexpr bool operator==(Stroke, Stroke) = default;
};

struct WidgetVisuals {
    Premul bg_fill;
    Premul weak_bg_fill;
    Stroke bg_stroke;
    Stroke fg_stroke;
    float rounding = 8;
    float expansion = 0;
    friend constexpr bool operator==(const WidgetVisuals&, const WidgetVisuals&) = default;
};

struct Visuals {
    bool dark_mode = true;
    Premul window_fill;
    float window_rounding = 14;
    Stroke window_stroke;
    bool window_highlight_topmost = false;
    Premul panel_fill;
    Premul extreme_bg;
    Premul faint_bg;
    Premul code_bg;
    float menu_rounding = 8;
    Premul hyperlink;
    Premul warn;
    Premul error;
    Premul selection_fill;
    Stroke selection_stroke;
    WidgetVisuals noninteractive, inactive, hovered, active, open;
};

enum class TextStyle : std::uint8_t { Small, Body, Button, Heading, Monospace };

struct TextStyleSpec {
    TextStyle style;
    float size;  // points
    fonts::Family family;
};

// The five text styles, in this order.
[[nodiscard]] const std::array<TextStyleSpec, 5>& text_styles();

// The visuals built from the colours (start: the dark defaults).
[[nodiscard]] Visuals visuals_for(const ThemeColors& colors);

// Installs the fonts (once per process), the text styles and the visuals
// made from the current theme into the context, and turns off Dear ImGui's
// settings and log files (every context passes here; window state is the
// session file's business). Never fails.
void install(ImGuiContext* context);
// Reinstalls the visuals into the context current now, whenever it is called
// (after a theme switch).
[[nodiscard]] std::function<void()> reinstaller();
// The application's spacing: items 6×4 points apart, frames padded 8×4.
// `install` keeps it.
void set_app_spacing();

// The visuals last installed.
[[nodiscard]] const Visuals& current_visuals();

// The UI scale factor (points to pixels) the window host sets each frame.
void set_ui_scale(float scale);
[[nodiscard]] float ui_scale();

// A font for a text style (at its size times the UI scale), and that size in pixels.
[[nodiscard]] ImFont* font(TextStyle style);
[[nodiscard]] float font_size(TextStyle style);
// The monospace (or proportional) family at an explicit size in points.
[[nodiscard]] ImFont* monospace(float points);
[[nodiscard]] ImFont* proportional(float points);

// Inline: a cell grid converts a few colours per cell.
[[nodiscard]] inline std::uint32_t to_imgui(Rgba c) { return IM_COL32(c.r, c.g, c.b, c.a); }
[[nodiscard]] std::uint32_t to_imgui(Premul c);

} // namespace tallowin::app::style
