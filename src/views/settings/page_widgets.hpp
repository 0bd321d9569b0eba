#pragma once
// The pieces every settings page is built from: the two-column grid, its
// rows, wrapped hover texts and sliders that write only when moved.

#include "ui/style.hpp"

#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tallowin::settingsview::widgets {

// Two columns: the label at least 160 wide, 14 between columns, 8 between rows.
bool begin_grid(const char* id);
void end_grid();
// The label of the next row; the control that follows goes beside it.
void row(const char* label);
// Wrapped: some of these run to a few sentences, wider than a small window.
void hover(std::string_view text);
void space(float points);
// The value still holds what an environment variable set for this run.
template <class T> [[nodiscard]] bool overridden(const T& value, const std::optional<std::pair<T, T>>& shadow) {
    return shadow && shadow->first == value;
}
// "(set by TALLOWIN_<key> for this run)" under a value an environment
// variable set; returns the text drawn.
std::string override_note(std::string_view key);
// The same for a setting that knows its variable by name.
std::string variable_note(std::string_view variable);

// A slider that writes the value only when the user moves it; a stored value
// outside the range is drawn at the range's edge and kept as it is.
template <class T>
void int_slider(const char* id, T& value, int low, int high, int step, const char* unit) {
    const auto lo = static_cast<std::int64_t>(low), hi = static_cast<std::int64_t>(high);
    const auto stored = static_cast<std::int64_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(value),
                                                                          static_cast<std::uint64_t>(hi)));
    int shown = static_cast<int>(std::clamp(stored, lo, hi));
    ImGui::SetNextItemWidth(200 * app::style::ui_scale());
    if (ImGui::SliderInt(id, &shown, low, high, "%d", ImGuiSliderFlags_AlwaysClamp)) {
        if (step > 1) shown = std::clamp((shown + step / 2) / step * step, low, high);
        value = static_cast<T>(shown);
    }
    if (unit != nullptr && *unit != '\0') {
        ImGui::SameLine();
        ImGui::TextUnformatted(unit);
    }
}

} // namespace tallowin::settingsview::widgets
