/*
 * Draws the tabs sidebar with ImGui and turns pointer and key input into requests instead of
 * changing tabs itself. One Requests vector passes by reference from tabs_sidebar_ui through the
 * list, its rows, their menus and the rename field, and goes back to the caller in push order. The
 * fold grip reports separately through a PanelFold, and its drag width has to survive between
 * frames in storage the caller owns. Much of the code asks ImGui about the item submitted last, so
 * the order of widgets and queries matters.
 */
#include "views/tabs/tabs_sidebar.hpp"

#include "views/closed_tabs/closed_tabs_section.hpp"
#include "views/tabs/tab_paint.hpp"
#include "views/tabs/tab_rail.hpp"
#include "views/tabs/tab_strip.hpp"
#include "keys.hpp"
#include "tab/titles.hpp"

#include <imgui_stdlib.h>

#include <algorithm>

namespace tallowin::app::tabs_sidebar {
namespace {

using tabpaint::Family;
using tabpaint::col;
constexpr auto styled = tabpaint::styled_text;

} // namespace

Requests tabs_sidebar_ui(const SidebarInput& in, PanelFold& fold) {
    Requests requests;
    if (in.rail) {
        const float w = ImGui::GetContentRegionAvail().x;
        tab_rail_head_ui(requests, in.closed, w);
        ImGui::BeginChild("rail-rows", {0, 0}, false, ImGuiWindowFlags_NoBackground);
        tab_rail_list_ui(in, requests);
        ImGui::EndChild();
    } else {
        // The header: the chips at the left, the fold toggle at the right end.
        const float s = style::ui_scale();
        const float avail = ImGui::GetContentRegionAvail().x;
        // Measured before the chips are drawn, because they get only what the toggle and a 6-point
        // gap leave over.
        const float toggle_w = ui::text_width(style::proportional(12), 12 * s, "«") + 16 * s;
        const float x0 = ImGui::GetCursorPosX();
        tabstrip::sidebar_header_buttons_ui(requests, std::max(0.0f, avail - toggle_w - 6));
        ImGui::SameLine(x0 + std::max(0.0f, avail - toggle_w));
        if (ui::fold_toggle(ui::Side::Left, false, "tab list"))
            requests.push_back({SidebarRequest::Kind::SetFolded, 1});
        ImGui::Dummy({0, 2});
        styled(style::TextStyle::Body, current_theme_colors().text.fg_muted, count_line(in.open_tabs));
        ImGui::Dummy({0, 4});
        ImGui::BeginChild("tab-list", {0, 0}, false, ImGuiWindowFlags_NoBackground);
        sidebar_list_ui(in, requests);
        ImGui::EndChild();
    }
    // Without storage from the caller the drag width lasts for this frame only, so a release finds
    // no width to act on; a double-click still works.
    std::optional<float> scratch;
    // Runs after EndChild, when the panel is the current window again, because the grip takes its
    // edges from the current window.
    panel_fold_grip("tabs_sidebar", PanelSide::Left, in.collapsed, in.saved_width,
                    in.live_width ? *in.live_width : scratch, fold);
    return requests;
}

// Works as a small state machine on `live`: empty means no drag, a value means a drag is under
// way. It is filled while the button is held, and emptied on release or when the hold is lost.
// `fold` is written only by a release or a double-click.
void panel_fold_grip(std::string_view id, PanelSide side, bool folded, float saved_width, std::optional<float>& live,
                     PanelFold& fold) {
    const ThemeColors c = current_theme_colors();
    const ImVec2 wpos = ImGui::GetWindowPos();
    const ImVec2 wsize = ImGui::GetWindowSize();
    const float L = wpos.x, T = wpos.y, R = wpos.x + wsize.x, B = wpos.y + wsize.y;
    const float edge = side == PanelSide::Left ? R : L;
    // Only the part inside the panel reacts.
    const float gx0 = std::max(edge - 4, L), gx1 = std::min(edge + 4, R);
    ImGui::PushClipRect({L, T}, {R, B}, false);
    // The grip is placed over the panel's content, so the layout cursor is saved here and put back
    // at the end; otherwise later widgets would start from the grip.
    const ImVec2 keep = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos({gx0, T});
    ImGui::PushID(id.data(), id.data() + id.size());
    // ImGui does not accept an invisible button of zero size, hence at least 1 point each way. No
    // other item may be submitted before the IsItem queries below, including the IsItemDeactivated
    // one, or they would report on that item.
    ImGui::InvisibleButton("fold-grip", {std::max(1.0f, gx1 - gx0), std::max(1.0f, B - T)});
    ImGui::PopID();
    const bool hovered = ImGui::IsItemHovered();
    const bool held = ImGui::IsItemActive();
    // A drag starts once ImGui's drag distance is passed, so a plain click leaves the width alone.
    // After that `live` keeps it going even if the pointer returns to its starting point.
    const bool dragged = held && (live.has_value() || ImGui::IsMouseDragging(ImGuiMouseButton_Left));
    if (hovered || dragged) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Drawn on the edge itself; a 2-point line straddles it.
    const float lx = side == PanelSide::Left ? R - 1 : L + 1;
    if (dragged)
        dl->AddLine({lx, T}, {lx, B}, col(c.accents.neon), 2.0f);
    else if (hovered)
        dl->AddLine({lx, T}, {lx, B}, col(ui::dimmed(c.accents.neon, 0.8f)), 1.0f);
    else
        dl->AddLine({lx, T}, {lx, B}, col(c.borders.idle), 1.0f);
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    if (dragged && ImGui::IsMousePosValid(&mouse)) {
        const float width = grip_live_width(side, mouse.x, L, R);
        live = std::clamp(width, kRailWidth, kMaxWidth);
        // Tests the width before clamping, the pointer's own distance from the far edge.
        if (grip_hint_shown(width, folded))
            tabpaint::text_centred(dl, Family::Monospace, 10, (L + R) / 2, (T + B) / 2,
                                   ui::with_alpha(ui::lightened(c.accents.neon, 0.35f), 255), "release to fold");
    }
    if (ImGui::IsItemDeactivated() && live) {
        // Copied out before the reset, so the drag is over by the time its outcome is worked out.
        const std::optional<float> stored = live;
        live.reset();
        fold = grip_release(stored, folded, saved_width);
    } else if (!held && live) {
        live.reset();  // the drag ended without this grip seeing it end
    } else if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        fold = grip_double_click(folded, saved_width);
    }
    ImGui::SetCursorScreenPos(keep);
    ImGui::PopClipRect();
}

void sidebar_list_ui(const SidebarInput& in, Requests& requests) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 2});
    for (const SidebarRow& row : in.rows) {
        // An empty rename_target equals no tab id, so every row is then drawn normally. The field
        // replaces its row in place and also needs a text buffer to edit.
        if (in.rename_target == row.tab_id && in.rename_text) {
            tab_rename_field_ui(row.tab_id, *in.rename_text, std::max(1.0f, ImGui::GetContentRegionAvail().x),
                                in.enter, in.escape, requests);
            ImGui::Dummy({0, 4});
        } else {
            sidebar_row_ui(row, requests);
        }
    }
    // Drawn before the style is popped, so this section gets the same 2-point vertical spacing as
    // the rows.
    recently_closed_section_ui(in.closed, requests);
    ImGui::PopStyleVar();
}

// Handles input first and paints afterwards, because the fill, the title's width and the close
// glyph all depend on this frame's hover. Two overlapping invisible buttons catch the pointer;
// what is visible goes straight to the draw list, later calls covering earlier ones.
void sidebar_row_ui(const SidebarRow& row, Requests& requests) {
    const ThemeColors c = current_theme_colors();
    const float s = style::ui_scale();
    const float w = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    const float h = row.cwd ? 40.0f : 20.0f;
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max{min.x + w, min.y + h};
    const ImVec2 cmin{max.x - 18, min.y + 2}, cmax{max.x - 2, min.y + 18};

    ImGui::PushID(static_cast<int>(row.tab_id));
    // The close button first, so that it takes the pointer from the row.
    ImGui::SetCursorScreenPos(cmin);
    ImGui::PushID("side-close");
    ImGui::InvisibleButton("##x", {16, 16});
    ImGui::PopID();
    const bool close_hovered = ImGui::IsItemHovered();
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) requests.push_back({SidebarRequest::Kind::Close, row.tab_id});
    if (close_hovered) ImGui::SetTooltip("%s", keys::display_shortcut("close this tab (⌘W)").str().c_str());
    ImGui::SetCursorScreenPos(min);
    ImGui::InvisibleButton("##row", {w, h});
    const bool row_hovered = ImGui::IsItemHovered();
    // The pointer on the close button does not hover the row button, so both are joined here to
    // keep the row lit and the glyph visible.
    const bool hovered = row_hovered || close_hovered;
    // Has to follow the row button directly: it reads clicks and opens the menu for the last item.
    row_item_ui(row, row_hovered, requests);
    if (close_hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::PopID();

    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Only the first matching fill is drawn, so a hovered active row gets the hover shade, and the
    // highlight ignores hovering.
    if (row.highlighted)
        dl->AddRectFilled(min, max, col(c.accents.neon), 3);
    else if (hovered)
        dl->AddRectFilled(min, max, col(ui::dimmed(c.accents.neon, 0.14f)), 3);
    else if (row.active)
        dl->AddRectFilled(min, max, col(ui::dimmed(c.accents.neon, 0.08f)), 3);
    if (row.bell_flash) dl->AddRectFilled(min, {min.x + 3, max.y}, col(c.accents.amber), 1);
    const Rgba badge_ink = row.highlighted ? c.surfaces.bg_deep : c.accents.cyan;
    const Rgba title_ink = row.highlighted          ? c.surfaces.bg_deep
                           : row.bell_flash         ? c.accents.amber
                           : row.idle || row.in_tray ? c.text.fg_ghost
                                                     : c.text.fg_bright;
    const float badge_px = 10.5f * s;
    const std::string badge = keys::numbered_shortcut(row.number, row.in_tray);
    // At least as wide as "⌘9", so titles line up between rows with short and missing badges.
    const float badge_col = std::max(tabpaint::text_size(Family::Monospace, badge_px, badge).x,
                                     tabpaint::text_size(Family::Monospace, badge_px, "⌘9").x);
    tabpaint::text_left(dl, Family::Monospace, badge_px, min.x + 7, min.y + 10, badge_ink, badge);
    const bool close_shown = hovered || row.highlighted;
    const float title_x = min.x + 7 + badge_col + 7;
    // In a row 200 points wide the title may run to 194, or to 178 while the close glyph shows.
    const float title_right = close_shown ? max.x - 22 : max.x - 6;
    const std::string prefixed =
        std::string(row.bell_flash ? "🔔 " : row.idle ? "★ " : "") + row.title;
    const float title_px = 12.5f * s;
    tabpaint::text_left(dl, Family::Monospace, title_px, title_x, min.y + 10, title_ink,
                        tabpaint::fit(Family::Monospace, title_px, prefixed, title_right - title_x));
    if (row.cwd) {
        const std::string label = tabpaint::fit(Family::Monospace, badge_px, tab::short_cwd_label(*row.cwd),
                                                max.x - 6 - title_x);
        tabpaint::text_left(dl, Family::Monospace, badge_px, title_x, min.y + 30,
                            ui::dimmed(row.highlighted ? c.surfaces.bg_deep : c.accents.cyan, 0.85f), label);
    }
    if (close_shown) {
        Rgba glyph = row.highlighted ? c.surfaces.bg_deep : c.accents.neon;
        if (close_hovered) {
            dl->AddRectFilled(cmin, cmax, col(ui::dimmed(c.accents.danger, 0.25f)), 3);
            glyph = c.accents.danger;
        }
        tabpaint::text_centred(dl, Family::Monospace, 14, (cmin.x + cmax.x) / 2, (cmin.y + cmax.y) / 2, glyph, "×");
    }
}

// ImGui reports the second press of a double-click as a click too, so the double-click test comes
// first inside. The first press has already pushed Go by then, which means a rename by
// double-click also goes to the tab.
void row_item_ui(const SidebarRow& row, bool hovered, Requests& requests) {
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
            requests.push_back({SidebarRequest::Kind::BeginRename, row.tab_id});
        else
            requests.push_back({SidebarRequest::Kind::Go, row.tab_id});
    }
    if (ImGui::BeginPopupContextItem("row-menu")) {
        sidebar_row_menu_ui(row.tab_id, row.in_tray, requests);
        ImGui::EndPopup();
    }
    if (hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        ImGui::BeginTooltip();
        sidebar_row_tooltip_ui(row);
        ImGui::EndTooltip();
    }
}

void sidebar_row_menu_ui(TabId id, bool in_tray, Requests& requests) {
    // Labels are string views, which need not end in a null, so each is copied into a string for
    // ImGui.
    for (const MenuEntry& e : row_menu(in_tray))
        if (ImGui::MenuItem(std::string(e.label).c_str())) requests.push_back({e.kind, id});
}

void sidebar_row_tooltip_ui(const SidebarRow& row) {
    const ThemeColors c = current_theme_colors();
    std::vector<CardLine> lines;
    // The facts line is left out when row_facts has nothing to say; the line on clicks is there on
    // every card.
    if (std::string facts = row_facts(row); !facts.empty())
        lines.push_back({style::TextStyle::Small, c.text.fg_muted, std::move(facts)});
    lines.push_back({style::TextStyle::Small, c.text.fg_muted,
                     "click to go there · double-click to rename · right-click for more"});
    hover_card_ui(row.title, row.cwd, lines);
}

// Edits `text` in place and reports nothing; ending the rename is up to the caller. Salt and tab
// id both go into the ImGui id, so fields for one tab in two places stay apart.
void rename_field_ui(std::string_view salt, TabId id, std::string& text, float width) {
    const ThemeColors c = current_theme_colors();
    ImGui::PushID(salt.data(), salt.data() + salt.size());
    ImGui::PushID(static_cast<int>(id));
    ImGui::PushFont(fonts::get(Family::Monospace, 13));
    ImGui::PushStyleColor(ImGuiCol_Text, col(c.accents.neon));
    ImGui::SetNextItemWidth(width);
    ImGui::InputTextWithHint("##rename", "(empty = use shell title)", &text,
                             ImGuiInputTextFlags_AutoSelectAll);  // typing replaces the old title
    // The offset -1 means the widget just submitted. Asking again in each frame the field is
    // inactive brings the keyboard back after a click elsewhere.
    if (!ImGui::IsItemActive()) ImGui::SetKeyboardFocusHere(-1);
    ImGui::PopStyleColor();
    ImGui::PopFont();
    ImGui::PopID();
    ImGui::PopID();
}

void tab_rename_field_ui(TabId id, std::string& text, float width, bool enter, bool escape, Requests& requests) {
    rename_field_ui("rename_s", id, text, width);
    // Escape wins when both keys arrive in one frame. The payload is 0 and names no tab, so
    // whoever applies the request must know which tab is being renamed.
    if (escape)
        requests.push_back({SidebarRequest::Kind::CancelRename, 0});
    else if (enter)
        requests.push_back({SidebarRequest::Kind::CommitRename, 0});
}

}  // namespace tallowin::app::tabs_sidebar
