#include "views/tabs/panel_window.hpp"

#include "ui/style.hpp"

#include <imgui.h>

#include <algorithm>

namespace tallowin::app::panels {

void begin_panel(const char* name, deck::Rect r, Rgba fill, float pad_x, float pad_y) {
    ImGui::SetNextWindowPos({r.min_x, r.min_y});
    ImGui::SetNextWindowSize({std::max(1.0f, r.width()), std::max(1.0f, r.height())});
    ImGui::PushStyleColor(ImGuiCol_WindowBg, style::to_imgui(fill));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {pad_x, pad_y});
    ImGui::Begin(name, nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse |
                     ImGuiWindowFlags_NoScrollbar);
}

void end_panel() {
    ImGui::End();
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor();
}

}  // namespace tallowin::app::panels
