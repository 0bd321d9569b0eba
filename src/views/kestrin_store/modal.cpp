/*
 * Gives the kestrin windows a common frame and the pieces inside it. begin_kestrin_modal paints
 * the veil, then opens a fixed window whose style pushes stay in force until end_kestrin_modal
 * pops them, so the two must be called in pairs. The other helpers draw at the current cursor and
 * belong between them.
 */
#include "views/kestrin_store/modal.hpp"

#include "ui/style.hpp"
#include "ui/theme_colors.hpp"
#include "ui/veil.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>

#include <algorithm>
#include <string>

namespace tallowin::views::kestrin_store {

void begin_kestrin_modal(const char* name, float screen_width, kestrin::ModalSize size, float top) {
    const app::ThemeColors c = app::current_theme_colors();
    const float s = app::style::ui_scale();
    std::string veil = "##";
    veil += name;
    veil += "-veil";
    app::paint_veil(veil.c_str());
    // The pivot {0.5, 0} makes x the window's middle and y its top edge.
    ImGui::SetNextWindowPos({screen_width / 2, top * s}, ImGuiCond_Always, {0.5f, 0});
    ImGui::SetNextWindowSize({size.width * s, size.height * s}, ImGuiCond_Always);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, app::style::to_imgui(c.surfaces.bg_modal));
    ImGui::PushStyleColor(ImGuiCol_Border, app::style::to_imgui(c.accents.neon));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.5f);
    ImGui::Begin(name, nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                     ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_NoSavedSettings);
}

void end_kestrin_modal() {
    ImGui::End();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(2);
}

void modal_heading(std::string_view heading, std::string_view subtitle) {
    const app::ThemeColors c = app::current_theme_colors();
    ui::colored(c.accents.magenta, heading);
    ui::text_label(c.text.fg_muted, subtitle, 12, ImGui::GetContentRegionAvail().x);
    spaced_separator();
}

void spaced_separator() {
    const float s = app::style::ui_scale();
    ImGui::Dummy({0, 6 * s});
    ImGui::Separator();
    ImGui::Dummy({0, 6 * s});
}

float list_height(float wanted, float footer) {
    // At scale 1, with 400 wanted, 300 left and a footer of 50, the list gets 250. With 100 left
    // it gets 80, and the footer is pushed down.
    const float s = app::style::ui_scale();
    return std::max(std::min(wanted * s, ImGui::GetContentRegionAvail().y - footer), 80 * s);
}

bool close_at_right() {
    const float s = app::style::ui_scale();
    const float width =
        ui::text_width(app::style::proportional(13), 13 * s, "close") + 2 * ImGui::GetStyle().FramePadding.x + 2 * s;
    // With no room to the right the offset becomes 0, which SameLine takes as "directly after the
    // last item".
    ImGui::SameLine(std::max(ImGui::GetWindowContentRegionMax().x - width, 0.0f));
    return ui::shortcut_label("close", "esc", 13).clicked;
}

} // namespace tallowin::views::kestrin_store
