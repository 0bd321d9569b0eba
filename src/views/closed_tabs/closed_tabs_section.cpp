/*
 * Draws the recently closed tabs with ImGui and keeps no state of its own between frames. Two row
 * lists, one for a popup menu and one for the sidebar, share a tooltip: a hovered row in either
 * calls closed_row_card_ui, which builds the lines and hands them to hover_card_ui. A click leaves
 * by different ways: the menu returns the picked id, while the sidebar appends a request to the
 * caller's queue. Reopening the tab is left to the caller in both cases.
 */
#include "views/closed_tabs/closed_tabs_section.hpp"

#include "views/tabs/tab_paint.hpp"
#include "keys.hpp"
#include "platform/helpers.hpp"

#include <algorithm>

namespace tallowin::app::tabs_sidebar {
namespace {

using tabpaint::Family;

constexpr auto styled = tabpaint::styled_text;

} // namespace

std::optional<TabId> closed_list_ui(std::span<const ClosedRow> rows) {
    const ThemeColors c = current_theme_colors();
    const float s = style::ui_scale();
    // 240..420 points wide: narrower menus grow, wider room is cut.
    const float avail = ImGui::GetContentRegionAvail().x;
    // A zero-height item claims the width, so a popup that sizes itself to its content is as wide
    // as the wrap position set next. A width of 100 gives 240, and 600 gives 420.
    ImGui::Dummy({std::clamp(avail, 240.0f, 420.0f), 0});
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::clamp(avail, 240.0f, 420.0f));
    styled(style::TextStyle::Body, c.text.fg_muted,
           keys::display_shortcut("// closed tabs, still running · ⌘⇧T reopens the newest"));
    ImGui::PopTextWrapPos();
    ImGui::Dummy({0, 2});
    std::optional<TabId> picked;
    ImGui::PushFont(style::font(style::TextStyle::Monospace));
    // Colour 0 is fully transparent, so a row looks like bare text whether idle, hovered or
    // pressed. The three pushes must match the count in PopStyleColor below.
    ImGui::PushStyleColor(ImGuiCol_Button, 0);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, 0);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, 0);
    for (const ClosedRow& row : rows) {
        const std::string title = tabpaint::fit(Family::Monospace, 12 * s, row.title, 260);
        // ImGui derives a button's identity from its label and the id stack, so this keeps two
        // tabs with the same title and minutes apart.
        ImGui::PushID(static_cast<int>(row.id));
        if (ImGui::Button(closed_list_label(title, row.minutes_left).c_str())) {
            picked = row.id;  // a later row clicked in the same frame would win
            // The loop goes on after a pick, so the remaining rows are still drawn and the pushed
            // styles and font are popped as usual.
            ImGui::CloseCurrentPopup();
        }
        if (ImGui::IsItemHovered()) {
            ImGui::BeginTooltip();
            closed_row_card_ui(row);
            ImGui::EndTooltip();
        }
        ImGui::PopID();
    }
    ImGui::PopStyleColor(3);
    ImGui::PopFont();
    return picked;
}

void hover_card_ui(std::string_view title, const std::optional<std::string>& cwd, std::span<const CardLine> lines) {
    const ThemeColors c = current_theme_colors();
    constexpr float kWidth = 360.0f;
    // Holds the card at full width even when the title and lines are short.
    ImGui::Dummy({kWidth, 0});
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kWidth);
    styled(style::TextStyle::Monospace, c.text.fg_bright, title);
    if (cwd) styled(style::TextStyle::Monospace, c.accents.cyan, platform::tilde_path(*cwd));
    for (const CardLine& line : lines) styled(line.style, line.color, line.text);
    ImGui::PopTextWrapPos();
}

void closed_row_card_ui(const ClosedRow& row) {
    const ThemeColors c = current_theme_colors();
    // The array outlives the call below, which is what keeps the span passed to it valid.
    const CardLine lines[] = {
        {style::TextStyle::Small, c.accents.amber, "closed · " + closed_time_text(row.minutes_left)},
        {style::TextStyle::Small, c.text.fg_muted,
         keys::display_shortcut("click to reopen it where it was · ⌘⇧T reopens the newest").str()},
    };
    hover_card_ui(row.title, row.cwd, lines);
}

void recently_closed_section_ui(std::span<const ClosedRow> rows, Requests& requests) {
    if (rows.empty()) return;
    const ThemeColors c = current_theme_colors();
    const float s = style::ui_scale();
    ImGui::Dummy({0, 8});
    styled(style::TextStyle::Monospace, c.text.fg_muted, "// recently closed");
    ImGui::Dummy({0, 2});
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (const ClosedRow& row : rows) {
        // ImGui asserts on an invisible button of zero width, hence the floor of 1.
        const float w = std::max(1.0f, ImGui::GetContentRegionAvail().x);
        // Read before the button is placed, because placing it moves the cursor on. The painting
        // below works from these corners, not from the layout.
        const ImVec2 min = ImGui::GetCursorScreenPos();
        const ImVec2 max{min.x + w, min.y + 20};
        // The outer scope keeps these ids apart from other widgets in the window that push the
        // same tab id.
        ImGui::PushID("closed");
        ImGui::PushID(static_cast<int>(row.id));
        ImGui::InvisibleButton("##row", {w, 20});
        ImGui::PopID();
        ImGui::PopID();
        const bool hovered = ImGui::IsItemHovered();
        if (hovered) {
            // Added to the draw list before the texts, so the highlight lies beneath them.
            dl->AddRectFilled(min, max, tabpaint::col(ui::dimmed(c.accents.neon, 0.12f)), 3);
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        }
        const float cy = min.y + 10;
        const std::string mins = std::to_string(row.minutes_left) + " min";
        const float mins_w = tabpaint::text_size(Family::Monospace, 10.5f * s, mins).x;
        tabpaint::text_left(dl, Family::Monospace, 10.5f * s, max.x - 6 - mins_w, cy, c.text.fg_muted, mins);
        // Space left for the title. With min.x 0, max.x 200 and minutes 40 wide, the title must
        // end by 146 and starts at 7, which leaves 139.
        const float room = (max.x - 6 - mins_w - 8) - (min.x + 7);
        const std::string label = tabpaint::fit(Family::Monospace, 12 * s, "↺ " + row.title, room);
        tabpaint::text_left(dl, Family::Monospace, 12 * s, min.x + 7, cy, ui::dimmed(c.text.fg_bright, 0.75f), label);
        if (hovered) {
            ImGui::BeginTooltip();
            closed_row_card_ui(row);
            ImGui::EndTooltip();
        }
        // Reports the mouse press, whereas the buttons in closed_list_ui fire on release.
        if (ImGui::IsItemClicked(ImGuiMouseButton_Left))
            requests.push_back({SidebarRequest::Kind::ReopenClosed, row.id});
    }
}

}  // namespace tallowin::app::tabs_sidebar
