/*
 * Dims the display, opens a fixed, centred window over it and draws the gallery inside. Position
 * and size are set again each frame, so the window follows changes in the display.
 */
#include "views/daemon/avatar_picker_window.hpp"

#include "ui/style.hpp"
#include "ui/theme_colors.hpp"
#include "ui/veil.hpp"

#include <imgui.h>

namespace tallowin::views::daemon_view {

void avatar_picker_window(bool& close, std::optional<std::chrono::milliseconds>& next_frame_in,
                          daemon::face::AvatarPicker& picker, const std::filesystem::path& daemon_folder,
                          daemon::face::PickerOutcome& outcome) {
    namespace face = daemon::face;
    const app::ThemeColors c = app::current_theme_colors();
    const float s = app::style::ui_scale();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    app::paint_veil("##avatar-picker-veil");
    // The display size is divided by the scale to get unscaled units, and the result is multiplied
    // back for the window.
    const face::PickerSize size = face::picker_size(display.x / s, display.y / s);
    ImGui::SetNextWindowPos({display.x / 2, display.y / 2}, ImGuiCond_Always, {0.5f, 0.5f});
    ImGui::SetNextWindowSize({size.width * s, size.height * s}, ImGuiCond_Always);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, app::style::to_imgui(c.surfaces.bg_modal));
    ImGui::PushStyleColor(ImGuiCol_Border, app::style::to_imgui(c.accents.neon));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.5f);
    ImGui::Begin("tallowin_avatar_picker", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
    // Padding is in pixels, the contents' size in units. At scale 2, with 8 px padding and a width
    // of 600, the contents get 600 - 16 / 2 = 592.
    const ImVec2 padding = ImGui::GetStyle().WindowPadding;
    avatar_picker_ui({size.width - 2 * padding.x / s, size.height - 2 * padding.y / s}, close, next_frame_in, picker,
                     daemon_folder, outcome);
    ImGui::End();
    // The pops must match the pushes above: one variable, two colours.
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(2);
}

}  // namespace tallowin::views::daemon_view
