#pragma once
// The recently-closed tabs in the window: the drop-down list the strip's and
// the rail's "↺" chips open, the "// recently closed" section at the foot of
// the sidebar's list, and the hover card of a closed tab.

#include "app/tabs_sidebar_model.hpp"

#include <optional>
#include <span>

namespace tallowin::app::tabs_sidebar {

// The drop-down's content; the id of the row picked in this frame (which also
// closes the enclosing menu), or none.
std::optional<TabId> closed_list_ui(std::span<const ClosedRow> rows);

// The hover card of one closed tab (tooltip content).
void closed_row_card_ui(const ClosedRow& row);

// The sidebar's section: a label, then one row per closed tab; a click pushes
// ReopenClosed. Draws nothing without rows.
void recently_closed_section_ui(std::span<const ClosedRow> rows, Requests& requests);

}  // namespace tallowin::app::tabs_sidebar
