#pragma once
// The folded dock's compact meters: CPU, GPU and MEM tiles, each a level bar
// and the newest percentage, whose hover card is the meter's full row.

#include <string>
#include <string_view>

namespace tallowin::metrics {
struct MeterState;
}

namespace tallowin::metrics_panel {

// "42%" (clamped, ties to even), "—" for a value not finite; without a value
// "—" or, when `dash` is false, "n/a".
[[nodiscard]] std::string tile_text(bool has_value, float value, bool dash);

// One tile across the available width; true while hovered. It takes no clicks.
bool meter_tile(std::string_view label, bool has_value, float value, bool dash);

// The three tiles with their hover cards.
void metrics_panel_ui(const metrics::MeterState& state);

} // namespace tallowin::metrics_panel
