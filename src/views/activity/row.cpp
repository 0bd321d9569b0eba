// One row of the activity stream: time, status dot, agent and text, its
// hover card and its menu. A row changes nothing; it returns what was chosen.

#include "views/activity/activity_view.hpp"
#include "views/activity/dock_rules.hpp"
#include "views/activity/entry_paint.hpp"

#include "agents/activity/page.hpp"
#include "agents/activity/text.hpp"
#include "ui/fonts.hpp"
#include "ui/style.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

namespace tallowin::activity_view {

namespace fonts = app::fonts;
namespace style = app::style;
using fonts::Family;

namespace {

// Runs inside the tooltip that row_ui has opened, so it only submits text. The last line follows
// the pointer: over the agent's name it promises the filter a click there sets, elsewhere the
// whole entry.
void row_hover_card(const activity::ActivityEntry& e, const SessionPlaces& places, activity::Time now, bool over_agent) {
    const app::ThemeColors theme = app::current_theme_colors();
    // The tooltip window sizes itself to its content, so wrapping alone gives it no width of its
    // own. The empty 420-point item holds it open and the wrap position breaks long text at the
    // same distance.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420);
    ImGui::Dummy({420, 0});
    ImGui::PushStyleColor(ImGuiCol_Text, packed(theme.text.fg_bright));
    ImGui::TextWrapped("%s", e.text.c_str());
    ImGui::PopStyleColor();
    const std::string details = hover_details(e, places, now);
    ui::small_label(theme.text.fg_muted, details);
    ui::small_label(theme.text.fg_ghost, over_agent ? "click to show only this agent"
                                                    : "click for the whole of it · right-click for more");
    ImGui::PopTextWrapPos();
}

// Writes `slot` only when an item is chosen, so a left click already stored there survives a frame
// without a choice. The popup attaches to the last submitted item, which must still be the row's
// button: the row's texts go straight to the draw list and add no item.
void row_menu(const activity::ActivityEntry& e, std::optional<RowAction>& slot) {
    if (!ImGui::BeginPopupContextItem("##row-menu")) return;
    if (ImGui::MenuItem("show the whole of it")) slot = ShowWhole{};
    const std::string only = "show only " + activity::clip_line(activity::source_label(e.source), 30);
    if (ImGui::MenuItem(only.c_str())) slot = ShowOnlyAgent{};
    if (ImGui::MenuItem("copy what it did")) slot = ActivityAction{CopyText{e.text}};
    // The page's text is built only in the frame the item is chosen, not for each frame the menu
    // stands open.
    if (ImGui::MenuItem("open as a tab"))
        slot = ActivityAction{OpenAsTab{activity::page_title(e), activity::entry_page(e, activity::place_text(e.source))}};
    ImGui::EndPopup();
}

} // namespace

std::optional<RowAction> row_ui(const activity::ActivityEntry& e, float height, const SessionPlaces& places,
                                activity::Time now) {
    // Read before the button is submitted, because the button moves the cursor on to the next row.
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    const float w = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    // The entry's address names the row, not its index, so the button, the menu and the card's
    // flag stay with the entry when rows shift above it.
    ImGui::PushID(&e);
    const bool clicked = ImGui::InvisibleButton("##row", {w, height});
    const ImVec2 p1{p0.x + w, p0.y + height};
    // The button has already taken up the row's height, so leaving here skips only the drawing and
    // keeps the list's layout. The ID must be popped on this path too.
    if (!ImGui::IsRectVisible(p0, p1)) {
        ImGui::PopID();
        return std::nullopt;
    }
    const app::ThemeColors theme = app::current_theme_colors();
    const float s = style::ui_scale();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRect(p0, p1, true);
    const bool hovered = ImGui::IsItemHovered();
    if (hovered) {
        dl->AddRectFilled(p0, p1, packed(ui::dimmed(theme.accents.neon, 0.07f)), 2);
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    const float cy = (p0.y + p1.y) / 2;
    const float mono_px = 11 * s, text_px = 12.5f * s;
    ImFont* mono = fonts::get(Family::Monospace, mono_px);
    const std::string time = fit_line(mono, mono_px, activity::time_label(e.at, now), (p1.x - 2) - (p0.x + 2));
    const float tw = ui::text_width(mono, mono_px, time);
    dl->AddText(mono, mono_px, {p0.x + 2, cy - mono_px / 2}, packed(theme.text.fg_ghost), time.c_str());
    const float a = p0.x + 2 + tw + 6;
    // The dot is left out when fewer than 10 points remain after the time.
    if (p1.x - 2 >= a + 10) {
        const DotColour dot = dot_colour(e, theme);
        ui::status_dot(dl, {a + 4, cy}, dot.color, dot.halo);
    }
    const float lx = a + 13;
    // The name gets at most 32% of what is left after the dot, and no more than 130 points. With
    // 271 points left the cap is 86.7; from about 406 on it stays at 130.
    const float cap = std::min(130.0f, 0.32f * std::max(0.0f, (p1.x - 2) - lx));
    const std::string label = fit_line(mono, mono_px, activity::source_label(e.source), cap);
    const float lw = ui::text_width(mono, mono_px, label);
    dl->AddText(mono, mono_px, {lx, cy - mono_px / 2}, packed(ui::dimmed(source_colour(e.source, theme), 0.9f)),
                label.c_str());
    const float lr = lx + std::min(lw, cap);
    const float tx = lr + 6;
    if (const float room = std::max(0.0f, (p1.x - 2) - tx); room > 4) {
        const bool italic = e.kind == activity::ActivityKind::Said;
        ImFont* font = fonts::get(italic ? Family::Italic : Family::Proportional, text_px);
        const std::string text = fit_line(font, text_px, row_text(e), room);
        dl->AddText(font, text_px, {tx, cy - text_px / 2}, packed(text_colour(e, theme)), text.c_str());
    }
    dl->PopClipRect();
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // Only the span from the name's start to its end counts as the agent. A click on the time, the
    // dot or the text opens the whole entry.
    const bool over_agent = hovered && mouse.x >= lx && mouse.x <= lr && mouse.y >= p0.y && mouse.y <= p0.y + height;
    // A click opens what the card tells of: the card stays away until the
    // pointer leaves the row, so it is never drawn over what it opened.
    ImGuiStorage& kept = *ImGui::GetStateStorage();
    // The flag lives in the window's storage under the row's ID, so it lasts from frame to frame
    // and belongs to one entry. It is set before the check below, so the card is already gone in
    // the frame of the click.
    const ImGuiID card_off = ImGui::GetID("##card-off");
    if (clicked) kept.SetBool(card_off, true);
    else if (!hovered) kept.SetBool(card_off, false);
    if (hovered && !kept.GetBool(card_off)) {
        ImGui::BeginTooltip();
        row_hover_card(e, places, now, over_agent);
        ImGui::EndTooltip();
    }
    std::optional<RowAction> action;
    if (clicked) action = over_agent ? RowAction{ShowOnlyAgent{}} : RowAction{ShowWhole{}};
    row_menu(e, action);
    ImGui::PopID();
    return action;
}

} // namespace tallowin::activity_view
