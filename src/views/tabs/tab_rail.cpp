/*
 * Draws the folded sidebar: centred chips at the head, then one small box per tab. Clicks do not
 * act on tabs here; they are appended to the requests for the caller to carry out. The list draws
 * each row first and uses the screen rectangle it returns to float the rename box next to it.
 */
#include "views/tabs/tab_rail.hpp"

#include "views/closed_tabs/closed_tabs_section.hpp"
#include "views/tabs/tab_paint.hpp"
#include "keys.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <string>

namespace tallowin::app::tabs_sidebar {
namespace {

using tabpaint::Family;
using tabpaint::col;

// Puts the next item of width w in the middle of the rail.
void centre_next(float rail_width, float w) {
    // Moves on from the current cursor, so callers start from the rail's left edge. A 26-point
    // chip in a 60-point rail shifts by 17; one wider than the rail does not shift.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (rail_width - w) / 2));
}

// Works out a chip's width before it is drawn, since centring needs it first. Label, size and
// minimum must therefore match those of the drawing call. At scale 1, a "+" 8 points wide gives 8
// + 16 = 24 and is raised to its minimum of 26.
float chip_width(std::string_view label, float size, float min_width) {
    const float s = style::ui_scale();
    return std::max(ui::text_width(style::proportional(size), size * s, keys::display_shortcut(label)) + 16 * s,
                    min_width * s);
}

} // namespace

void tab_rail_head_ui(Requests& requests, std::span<const ClosedRow> closed, float width) {
    const float x0 = ImGui::GetCursorPosX();
    centre_next(width, chip_width("»", 12, 22));
    if (ui::fold_toggle(ui::Side::Left, true, "tab list")) requests.push_back({SidebarRequest::Kind::SetFolded, 0});
    ImGui::Dummy({0, 2});
    ImGui::SetCursorPosX(x0);
    centre_next(width, chip_width("+", 13, 26));
    if (ui::shortcut_label("+", "new tab (⌘T)", 13, 26).clicked)
        requests.push_back({SidebarRequest::Kind::NewShell, 0});
    if (closed.empty()) return;
    ImGui::Dummy({0, 2});
    const std::string label = rail_closed_chip(closed.size());
    ImGui::SetCursorPosX(x0);
    centre_next(width, chip_width(label, 11, 38));
    // Taken before the chip is drawn, because drawing moves the cursor; it gives the popup its
    // left edge.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    if (ui::shortcut_label(label, rail_closed_tooltip(closed.size()), 11, 38).clicked)
        ImGui::OpenPopup("rail-closed");
    ImGui::SetNextWindowPos({at.x, ImGui::GetItemRectMax().y + 2}, ImGuiCond_Appearing);
    if (ImGui::BeginPopup("rail-closed")) {
        if (auto id = closed_list_ui(closed)) requests.push_back({SidebarRequest::Kind::ReopenClosed, *id});
        ImGui::EndPopup();
    }
}

void tab_rail_list_ui(const SidebarInput& in, Requests& requests) {
    const ThemeColors c = current_theme_colors();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 3});
    for (const SidebarRow& row : in.rows) {
        // The row is drawn during a rename too, as the box only floats beside it.
        const RailRect r = tab_rail_row_ui(row, requests);
        if (in.rename_target != row.tab_id || !in.rename_text) continue;
        // Beside the rail, over the deck.
        ImGui::SetNextWindowPos({r.max_x + 8, r.min_y - 3});
        ImGui::PushStyleColor(ImGuiCol_WindowBg, col(c.surfaces.bg_modal));
        ImGui::PushStyleColor(ImGuiCol_Border, col(c.accents.neon));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
        // The tab id in the name gives each tab's box its own ImGui window.
        const std::string name = "##rail-rename" + std::to_string(row.tab_id);
        if (ImGui::Begin(name.c_str(), nullptr,
                         ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                             ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove)) {
            // Raised every frame, so that a click on another window cannot leave the box covered.
            ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
            tab_rename_field_ui(row.tab_id, *in.rename_text, 220, in.enter, in.escape, requests);
        }
        // ImGui wants End even when Begin returns false, so this and the pops stay outside the
        // condition.
        ImGui::End();
        ImGui::PopStyleVar();
        ImGui::PopStyleColor(2);
    }
    ImGui::PopStyleVar();
}

RailRect tab_rail_row_ui(const SidebarRow& row, Requests& requests) {
    const ThemeColors c = current_theme_colors();
    const float s = style::ui_scale();
    const float w = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max{min.x + w, min.y + 24};
    ImGui::PushID(static_cast<int>(row.tab_id));
    ImGui::InvisibleButton("##rail-row", {w, 24});
    // Read straight after the button, while that is still the last item.
    const bool hovered = ImGui::IsItemHovered();
    row_item_ui(row, hovered, requests);
    ImGui::PopID();

    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRect(min, max, true);
    Rgba ink = c.text.fg_bright;
    // Highlighted and Bell fill the box and pick an ink to suit; Ghost changes only the ink, and
    // Plain keeps the bright one.
    switch (rail_look(row)) {
    case RailLook::Highlighted:
        dl->AddRectFilled(min, max, col(c.accents.neon), 3);
        ink = c.surfaces.bg_deep;
        break;
    case RailLook::Bell:
        dl->AddRectFilled(min, max, col(ui::dimmed(c.accents.amber, 0.18f)), 3);
        ink = c.accents.amber;
        break;
    case RailLook::Ghost: ink = c.text.fg_ghost; break;
    case RailLook::Plain: break;
    }
    // Painted before the label so the text stays on top. A highlighted row is already solid neon
    // and gets no tint.
    if (hovered && !row.highlighted) dl->AddRectFilled(min, max, col(ui::dimmed(c.accents.neon, 0.14f)), 3);
    const RailOutline outline = rail_outline(row);
    // Half a point in on each side, so the one-point line stays within the clip rectangle.
    if (outline != RailOutline::None)
        dl->AddRect({min.x + 0.5f, min.y + 0.5f}, {max.x - 0.5f, max.y - 0.5f},
                    col(outline == RailOutline::Neon ? c.accents.neon : c.accents.amber), 3, 0, 1.0f);
    const float px = 11 * s;
    // Cut with the same font and size it is drawn in; the 4 points leave 2 free on either side
    // once it is centred.
    const std::string label =
        tabpaint::fit(Family::Monospace, px, keys::numbered_shortcut(row.number, row.in_tray), w - 4);
    tabpaint::text_centred(dl, Family::Monospace, px, (min.x + max.x) / 2, (min.y + max.y) / 2, ink, label);
    dl->PopClipRect();
    return {min.x, min.y, max.x, max.y};
}

}  // namespace tallowin::app::tabs_sidebar
