#include "ui/style.hpp"

#include "ui/scale.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

namespace tallowin::app::style {
namespace {

Visuals g_visuals;
float g_ui_scale = 1.0f;

std::uint8_t round_channel(float v) {
    return static_cast<std::uint8_t>(std::clamp(std::floor(v + 0.5f), 0.0f, 255.0f));
}

ImVec4 vec4(Premul c) {
    const Rgba s = unmultiplied(c);
    return {s.r / 255.0f, s.g / 255.0f, s.b / 255.0f, s.a / 255.0f};
}

} // namespace

Premul opaque(Rgba c) { return {c.r, c.g, c.b, 255}; }

Premul scaled(Premul c, float f) {
    return {round_channel(c.r * f), round_channel(c.g * f), round_channel(c.b * f), round_channel(c.a * f)};
}

Rgba unmultiplied(Premul c) {
    if (c.a == 0) return {0, 0, 0, 0};
    if (c.a == 255) return {c.r, c.g, c.b, 255};
    const float k = 255.0f / c.a;
    return {round_channel(c.r * k), round_channel(c.g * k), round_channel(c.b * k), c.a};
}

const std::array<TextStyleSpec, 5>& text_styles() {
    static const std::array<TextStyleSpec, 5> table{{
        {TextStyle::Small, 10, fonts::Family::Proportional},
        {TextStyle::Body, 12, fonts::Family::Proportional},
        {TextStyle::Button, 12, fonts::Family::Proportional},
        {TextStyle::Heading, 18, fonts::Family::Proportional},
        {TextStyle::Monospace, 12, fonts::Family::Monospace},
    }};
    return table;
}

Visuals visuals_for(const ThemeColors& c) {
    Visuals v;
    v.dark_mode = true;
    v.window_fill = opaque(c.surfaces.bg_modal);
    v.window_rounding = 14;
    v.window_stroke = {1, opaque(c.borders.idle)};
    v.window_highlight_topmost = false;
    v.panel_fill = opaque(c.surfaces.bg_panel);
    v.extreme_bg = opaque(c.surfaces.bg_deep);
    v.faint_bg = opaque(c.surfaces.bg_panel);
    v.code_bg = opaque(c.surfaces.bg_deep);
    v.menu_rounding = 8;
    v.hyperlink = opaque(c.accents.neon);
    v.warn = opaque(c.accents.amber);
    v.error = opaque(c.accents.danger);
    v.selection_fill = opaque(c.terminal.selection_bg);
    v.selection_stroke = {1, opaque(c.accents.neon)};

    const Premul neon = opaque(c.accents.neon);
    const Premul neon30 = scaled(neon, 0.3f);
    const Premul none{};
    v.noninteractive = {none, none, {0, none}, {1, opaque(c.text.fg_bright)}, 8, 0};
    v.inactive = {opaque(c.surfaces.bg_panel), opaque(c.surfaces.bg_panel), {1, opaque(c.borders.idle)},
                  {1, opaque(c.text.fg_muted)}, 8, 0};
    v.hovered = {neon30, neon30, {1, opaque(c.borders.active)}, {1, neon}, 8, 1};
    v.active = {neon30, neon30, {1, neon}, {1, neon}, 8, 1};
    v.open = {opaque(c.surfaces.bg_panel), opaque(c.surfaces.bg_panel), {1, opaque(c.borders.active)},
              {1, neon}, 8, 0};
    return v;
}

std::function<void()> reinstaller() {
    return [gui = ImGui::GetCurrentContext()] { install(gui); };
}

void set_app_spacing() {
    ImGuiStyle& s = ImGui::GetStyle();
    s.ItemSpacing = {6, 4};
    s.FramePadding = {8, 4};
}

void install(ImGuiContext* context) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(context);
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().LogFilename = nullptr;

    fonts::install();

    const Visuals v = visuals_for(current_theme_colors());
    ImGuiStyle s = ImGui::GetStyle();  // spacing and interaction stay as they were
    ImGui::StyleColorsDark(&s);        // the dark defaults under the fields set below
    ImVec4* col = s.Colors;

    col[ImGuiCol_WindowBg] = vec4(v.window_fill);
    col[ImGuiCol_PopupBg] = vec4(v.window_fill);
    s.WindowRounding = v.window_rounding;
    s.WindowBorderSize = v.window_stroke.width;
    col[ImGuiCol_Border] = vec4(v.window_stroke.color);
    col[ImGuiCol_MenuBarBg] = vec4(v.panel_fill);
    col[ImGuiCol_TitleBg] = vec4(v.panel_fill);
    col[ImGuiCol_TitleBgActive] = vec4(v.panel_fill);
    col[ImGuiCol_TitleBgCollapsed] = vec4(v.panel_fill);
    col[ImGuiCol_FrameBg] = vec4(v.extreme_bg);
    col[ImGuiCol_FrameBgHovered] = vec4(v.extreme_bg);
    col[ImGuiCol_FrameBgActive] = vec4(v.extreme_bg);
    col[ImGuiCol_TableRowBgAlt] = vec4(v.faint_bg);
    s.PopupRounding = v.menu_rounding;
    col[ImGuiCol_TextSelectedBg] = vec4(v.selection_fill);
    col[ImGuiCol_NavHighlight] = vec4(v.selection_stroke.color);

    col[ImGuiCol_Text] = vec4(v.noninteractive.fg_stroke.color);
    col[ImGuiCol_TextDisabled] = vec4(v.inactive.fg_stroke.color);
    // The non-interactive stroke is none, so separators draw no line.
    col[ImGuiCol_Separator] = vec4(v.noninteractive.bg_stroke.color);
    col[ImGuiCol_SeparatorHovered] = vec4(v.hovered.bg_stroke.color);
    col[ImGuiCol_SeparatorActive] = vec4(v.active.bg_stroke.color);

    for (auto [rest, hover, press] : {std::array{ImGuiCol_Button, ImGuiCol_ButtonHovered, ImGuiCol_ButtonActive},
                                      std::array{ImGuiCol_Header, ImGuiCol_HeaderHovered, ImGuiCol_HeaderActive}}) {
        col[rest] = vec4(v.inactive.bg_fill);
        col[hover] = vec4(v.hovered.bg_fill);
        col[press] = vec4(v.active.bg_fill);
    }
    col[ImGuiCol_CheckMark] = vec4(v.active.fg_stroke.color);
    col[ImGuiCol_SliderGrab] = vec4(v.inactive.fg_stroke.color);
    col[ImGuiCol_SliderGrabActive] = vec4(v.active.fg_stroke.color);
    s.FrameRounding = v.inactive.rounding;
    s.GrabRounding = v.inactive.rounding;
    s.FrameBorderSize = v.inactive.bg_stroke.width;

    // One style for light and dark: ImGui has only the one, and we never follow
    // the system's appearance.
    ImGui::GetStyle() = s;
    g_visuals = v;

    ImGui::SetCurrentContext(previous ? previous : context);
}

const Visuals& current_visuals() { return g_visuals; }

void set_ui_scale(float scale) { g_ui_scale = scale > 0 ? scale : 1.0f; }
float ui_scale() { return g_ui_scale; }

float font_size(TextStyle style) {
    for (const auto& spec : text_styles())
        if (spec.style == style) return scaled_text_size(spec.size, g_ui_scale);
    return scaled_text_size(12, g_ui_scale);
}

ImFont* font(TextStyle style) {
    for (const auto& spec : text_styles())
        if (spec.style == style) return fonts::get(spec.family, scaled_text_size(spec.size, g_ui_scale));
    return fonts::get(fonts::Family::Proportional, scaled_text_size(12, g_ui_scale));
}

ImFont* monospace(float points) { return fonts::get(fonts::Family::Monospace, points * g_ui_scale); }
ImFont* proportional(float points) { return fonts::get(fonts::Family::Proportional, points * g_ui_scale); }

std::uint32_t to_imgui(Premul c) { return to_imgui(unmultiplied(c)); }

} // namespace tallowin::app::style
