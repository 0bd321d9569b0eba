/*
 * Supplies the layout pieces that the settings pages put together: a labelled two-column grid,
 * hover texts, gaps and notes about environment variables. A page begins a grid, calls row before
 * each control, and ends the grid only if it opened.
 */
#include "views/settings/page_widgets.hpp"

#include "env_shadow.hpp"
#include "ui/widgets.hpp"

namespace tallowin::settingsview::widgets {

bool begin_grid(const char* id) {
    const float s = app::style::ui_scale();
    // Padding lies on both sides of a cell, so 7 and 4 make gaps of 14 and 8.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, {7 * s, 4 * s});
    const bool open = ImGui::BeginTable(id, 2, ImGuiTableFlags_SizingFixedFit);
    if (!open) {
        // Popped here because the caller skips end_grid on false.
        ImGui::PopStyleVar();
        return false;
    }
    ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed, 160 * s);
    ImGui::TableSetupColumn("control", ImGuiTableColumnFlags_WidthStretch);
    return true;
}

void end_grid() {
    ImGui::EndTable();
    ImGui::PopStyleVar();
}

void row(const char* label) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    // On the same line as the text inside the control beside it.
    ImGui::AlignTextToFramePadding();
    ui::settings_row(label);
    ImGui::TableSetColumnIndex(1);
}

void hover(std::string_view text) {
    // Asks about the last item, so the call must directly follow its control.
    if (!ImGui::IsItemHovered()) return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 36);
    ImGui::TextUnformatted(ui::shown(text).c_str());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

void space(float points) { ImGui::Dummy({0, points * app::style::ui_scale()}); }

std::string override_note(std::string_view key) { return variable_note(config::env_variable(key)); }

std::string variable_note(std::string_view variable) {
    std::string note = config::set_for_this_run(variable);
    ui::settings_note(note);
    return note;
}

} // namespace tallowin::settingsview::widgets
