#include "views/tabs/panel_window.hpp"

#include "ui/style.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>

#include <algorithm>
#include <string>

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

float note_line_height() { return ImGui::GetFrameHeight() + 8; }

bool note_line(const char* name, deck::Rect r, Rgba fill, Rgba ink, std::string_view text) {
    begin_panel(name, r, fill, 10, 4);
    const float close = ImGui::GetFrameHeight() * 1.5f;
    const float room = std::max(0.0f, r.width() - 28 - close);
    const std::string shown = ui::truncate_label_to_width(ImGui::GetFont(), ImGui::GetFontSize(), text, room);
    ImGui::AlignTextToFramePadding();
    ui::colored(ink, shown);
    if (shown != text && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", std::string(text).c_str());
    ImGui::SameLine(std::max(0.0f, r.width() - 10 - close));
    const bool hide = ui::shortcut_label("✕", "hide this note", 11).clicked;
    end_panel();
    return hide;
}

}  // namespace tallowin::app::panels
