#pragma once
// The folded tab rail: the head's chips (unfold, new tab, closed tabs) and one
// small numbered box per tab, with the floating rename box beside its row.

#include "views/tabs/tabs_sidebar.hpp"

#include <span>


namespace tallowin::app::tabs_sidebar {

void tab_rail_head_ui(Requests& requests, std::span<const ClosedRow> closed, float width);
void tab_rail_list_ui(const SidebarInput& in, Requests& requests);

struct RailRect {
    float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};
RailRect tab_rail_row_ui(const SidebarRow& row, Requests& requests);

}  // namespace tallowin::app::tabs_sidebar
