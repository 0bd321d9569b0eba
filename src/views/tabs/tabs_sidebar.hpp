#pragma once
// The tabs sidebar: the panel's content in its list form (header, count line,
// rows, the recently-closed section) or its rail form (Part of tab_rail), the
// fold grip on its edge, the rows with their menu and hover card, and the
// rename field. Drawing pushes requests; the caller applies them afterwards.

#include "views/tabs/tabs_sidebar_model.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

struct ImVec2;

namespace tallowin::app::tabs_sidebar {

struct SidebarInput {
    std::span<const SidebarRow> rows;
    std::span<const ClosedRow> closed;
    std::size_t open_tabs = 0;
    std::optional<TabId> rename_target;
    std::string* rename_text = nullptr;
    bool rail = false;
    bool collapsed = false;
    float saved_width = 200.0f;
    // The grip's live drag width, kept by the caller from frame to frame.
    std::optional<float>* live_width = nullptr;
    bool enter = false;
    bool escape = false;
};

// The sidebar's content inside the current window (the panel); runs the grip
// and writes its outcome to `fold`; returns the requests in the order pushed.
Requests tabs_sidebar_ui(const SidebarInput& in, PanelFold& fold);

// The grip on the current window's edge (`side` names which side of the
// window the panel sits on). `fold` keeps its value when nothing happened.
void panel_fold_grip(std::string_view id, PanelSide side, bool folded, float saved_width, std::optional<float>& live,
                     PanelFold& fold);

void sidebar_list_ui(const SidebarInput& in, Requests& requests);
void sidebar_row_ui(const SidebarRow& row, Requests& requests);
// A row's clicks (Go, or BeginRename on a double-click), its right-click menu
// and its hover card, for the item just drawn.
void row_item_ui(const SidebarRow& row, bool hovered, Requests& requests);
void sidebar_row_menu_ui(TabId id, bool in_tray, Requests& requests);
void sidebar_row_tooltip_ui(const SidebarRow& row);

// The single-line rename field (monospace 13, neon, hint), keeping the
// keyboard while shown; its id comes from `salt` and the tab id.
void rename_field_ui(std::string_view salt, TabId id, std::string& text, float width);
// The sidebar's and rail's field: Escape pushes CancelRename, else Enter CommitRename.
void tab_rename_field_ui(TabId id, std::string& text, float width, bool enter, bool escape, Requests& requests);

}  // namespace tallowin::app::tabs_sidebar
