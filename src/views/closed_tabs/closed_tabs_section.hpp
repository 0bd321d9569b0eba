#pragma once
// The recently-closed tabs in the window: the drop-down list the strip's and
// the rail's "↺" chips open, the "// recently closed" section at the foot of
// the sidebar's list, and the hover card of a closed tab.

#include "ui/style.hpp"
#include "views/tabs/tabs_sidebar_model.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tallowin::app::tabs_sidebar {

// A hover card 360 points wide: the title, the folder (with "~" for the home
// folder) when known, then the lines.
struct CardLine {
    style::TextStyle style;
    Rgba color;
    std::string text;
};
void hover_card_ui(std::string_view title, const std::optional<std::string>& cwd, std::span<const CardLine> lines);

// The drop-down's content; the id of the row picked in this frame (which also
// closes the enclosing menu), or none.
std::optional<TabId> closed_list_ui(std::span<const ClosedRow> rows);

// The hover card of one closed tab (tooltip content).
void closed_row_card_ui(const ClosedRow& row);

// The sidebar's section: a label, then one row per closed tab; a click pushes
// ReopenClosed. Draws nothing without rows.
void recently_closed_section_ui(std::span<const ClosedRow> rows, Requests& requests);

}  // namespace tallowin::app::tabs_sidebar
