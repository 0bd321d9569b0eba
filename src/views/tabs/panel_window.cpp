/*
 * Opens and closes the undecorated ImGui windows the panels draw in, and builds a dismissable note
 * on top of them. begin_panel leaves style entries pushed that end_panel pops, so the two must be
 * called as a pair. For a note, the height is measured first to size its rectangle; measuring and
 * drawing wrap to the same width, which keeps the sentence inside that rectangle.
 */
#include "views/tabs/panel_window.hpp"

#include "ui/style.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>

#include <algorithm>

namespace tallowin::app::panels {

void begin_panel(const char* name, deck::Rect r, Rgba fill, float pad_x, float pad_y) {
    ImGui::SetNextWindowPos({r.min_x, r.min_y});
    // ImGui takes a size of 0 as a request to fit the contents, so an empty rectangle is held to 1
    // point.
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
    // These counts match the three variables and one colour begin_panel pushes; change them
    // together.
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor();
}

namespace {

constexpr float kNotePadX = 10, kNotePadY = 4;

// Follows the font through the frame height. With a frame of 20 this is 30, and a note 300 wide
// wraps its sentence at 300 − 28 − 30 = 242.
float close_width() { return ImGui::GetFrameHeight() * 1.5f; }

// The width the sentence is wrapped to, beside the ✕.
float note_room(float width) { return std::max(1.0f, width - 28 - close_width()); }

}  // namespace

float note_line_height(std::string_view text, float width) {
    const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size(), false, note_room(width));
    // Even a one-line sentence gets a full frame height, so that the ✕ beside it fits.
    return std::max(ImGui::GetFrameHeight(), size.y + 2 * ImGui::GetStyle().FramePadding.y) + 2 * kNotePadY;
}

bool note_line(const char* name, deck::Rect r, Rgba fill, Rgba ink, std::string_view text) {
    begin_panel(name, r, fill, kNotePadX, kNotePadY);
    const float close = close_width();
    const ImVec2 top = ImGui::GetCursorPos();
    // Wrapped, so that the whole sentence reads in a narrow window.
    ImGui::SetCursorPosY(top.y + ImGui::GetStyle().FramePadding.y);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + note_room(r.width()));
    ui::colored(ink, text);
    ImGui::PopTextWrapPos();
    // Wrapped text has moved the cursor down, so the ✕ is put back on the first line. The lower
    // bound keeps it from starting left of a very narrow window.
    ImGui::SetCursorPos({std::max(0.0f, r.width() - 10 - close), top.y});
    const bool hide = ui::shortcut_label("✕", "hide this note", 11).clicked;
    end_panel();
    return hide;
}

}  // namespace tallowin::app::panels
