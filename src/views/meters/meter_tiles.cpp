/*
 * Stacks three small tiles and, while one is hovered, opens a tooltip holding the matching full
 * row. metrics_panel_ui takes the newest point of each history and passes it, with the row
 * function, to tile_with_card. That calls meter_tile, whose returned hover state decides whether
 * the row is drawn at all. Nothing is kept between calls, so tile and card both show the state
 * passed in.
 */
#include "views/meters/meter_tiles.hpp"

#include "metrics/meter_state.hpp"
#include "ui/style.hpp"
#include "ui/widgets.hpp"
#include "views/meters/meter_rows.hpp"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace tallowin::metrics_panel {

namespace style = app::style;
using app::fonts::Family;

namespace {

ImU32 tile_colour(app::Rgba c) { return style::to_imgui(c); }

// Keeps an empty history apart from a real reading of 0, which is drawn as "0%" in its load
// colour.
struct TileReading {
    bool has = false;
    float value = 0;
};

TileReading newest_of(const std::vector<metrics::HistoryPoint>& history) {
    if (history.empty()) return {};
    return {true, history.back().value};
}

// The tile, then its card holding the meter's row at a fixed width.
void tile_with_card(const metrics::MeterState& state, std::string_view label, TileReading reading, bool dash,
                    void (*row)(const metrics::MeterState&)) {
    if (!meter_tile(label, reading.has, reading.value, dash)) return;
    const float width = 260 * style::ui_scale();
    const float pad = ImGui::GetStyle().WindowPadding.x;
    // Equal minimum and maximum fix the card's width while its height follows the row; the padding
    // on both sides leaves the row 260 scaled units. This must come before BeginTooltip, as it
    // applies to the next window opened.
    ImGui::SetNextWindowSizeConstraints({width + 2 * pad, 0}, {width + 2 * pad, FLT_MAX});
    ImGui::BeginTooltip();
    row(state);
    ImGui::EndTooltip();
}

} // namespace

std::string tile_text(bool has_value, float value, bool dash) {
    if (!has_value) return dash ? "—" : "n/a";
    return percent_label(value);
}

bool meter_tile(std::string_view label, bool has_value, float value, bool dash) {
    const app::ThemeColors theme = app::current_theme_colors();
    const float s = style::ui_scale();
    const float w = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    const float h = 30 * s;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy({w, h});
    const bool hovered = ImGui::IsItemHovered();
    const float left = at.x, top = at.y, right = at.x + w, bottom = at.y + h;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRect(at, {right, bottom}, true);
    const app::Rgba ink = has_value ? load_colour(value, theme) : theme.text.fg_ghost;
    const float track_bottom = bottom - 2;
    dl->AddRectFilled({left + 1, top + 2}, {left + 5, track_bottom}, tile_colour(theme.surfaces.bg_deep), 1);
    if (has_value) {
        // The track is 4 shorter than the tile: at scale 1 it is 26 high, so 50% fills 13 from the
        // bottom up. A NaN passes through the clamp and fails the test below, so the track stays
        // empty beside the "—".
        const float level = (h - 4) * std::clamp(value, 0.0f, 100.0f) / 100;
        if (level > 0) dl->AddRectFilled({left + 1, track_bottom - level}, {left + 5, track_bottom}, tile_colour(ink), 1);
    }
    const float x0 = left + 7;
    const float column = std::max(right - x0, 1.0f);
    const float centre = x0 + column / 2;
    const RichLine name = rich_line({{std::string(label), theme.text.fg_ghost}}, 8 * s, Family::Monospace, column);
    draw_rich_line(dl, centre - name.width / 2, top + 2, name);
    const RichLine reading = rich_line({{tile_text(has_value, value, dash), ink}}, 10.5f * s, Family::Monospace, column);
    draw_rich_line(dl, centre - reading.width / 2, bottom - 1 - 10.5f * s, reading);
    if (hovered)
        dl->AddRect({left + 0.5f, top + 0.5f}, {right - 0.5f, bottom - 0.5f}, tile_colour(theme.borders.idle), 2, 0, 1);
    dl->PopClipRect();
    return hovered;
}

void metrics_panel_ui(const metrics::MeterState& state) {
    const auto gap = [] { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 4); };
    tile_with_card(state, "CPU", state.cpu ? newest_of(state.cpu->history) : TileReading{}, true, cpu_row);
    gap();
    const auto* busiest = std::get_if<metrics::GpuBusiest>(&state.gpu);
    // An unreadable GPU shows "n/a"; any other state without a newest point shows "—".
    tile_with_card(state, "GPU", busiest ? newest_of(busiest->history) : TileReading{},
                   !std::holds_alternative<metrics::GpuUnreadable>(state.gpu), gpu_row);
    gap();
    tile_with_card(state, "MEM", state.memory ? newest_of(state.memory->history) : TileReading{}, true, memory_row);
}

} // namespace tallowin::metrics_panel
