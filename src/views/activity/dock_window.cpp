/*
 * Opens the two windows and fills them: the dock, whose body is drawn anew or replayed from a kept
 * drawing, and the detail of one entry. For the dock, the body runs first and notes where the
 * meters strip belongs, then the strip is drawn there with a keeping of its own. Requests made in
 * either window go back to the caller.
 */
#include "views/activity/dock_window.hpp"

#include <imgui.h>

#include <algorithm>

namespace tallowin::activity_view {

DockRequests dock_window(const DockPlace& place, DockInput in) {
    ImGui::SetNextWindowPos({place.x, place.y});
    ImGui::SetNextWindowSize({place.width, std::max(1.0f, place.height)});
    ImGui::PushStyleColor(ImGuiCol_WindowBg, place.background);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, in.narrow ? ImVec2{4, 14} : ImVec2{10, 16});
    ImGui::Begin("dock", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollbar |
                     ImGuiWindowFlags_NoScrollWithMouse);
    in.frame_number = static_cast<std::uint64_t>(ImGui::GetFrameCount());
    in.meters_room = place.meters_room;
    DockRequests requests = ui::draw_or_replay(place.keeping, [&] {
        // Cleared inside the callback and not before it: a replayed body does not report its room
        // again, so the one noted at its last drawing has to stay.
        if (place.meters_room) *place.meters_room = {};
        return activity_view_ui(in);
    });
    if (place.meters_room && place.meters_room->shown && in.meters_shown && in.meters)
        meters_child_ui(*place.meters_room, *in.meters, place.meters_keeping);
    ImGui::End();
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor();
    return requests;
}

bool detail_window(const DetailPlace& place, const activity::ActivityEntry& entry, std::string_view location,
                   activity::Time now, const SessionPlaces& places, DockRequests& out) {
    ImGui::SetNextWindowSize({560, 460}, ImGuiCond_Appearing);
    ImGui::SetNextWindowSizeConstraints({320, 160}, {1e6f, 1e6f});
    ImGui::SetNextWindowPos({place.centre_x, place.centre_y}, ImGuiCond_Appearing, {0.5f, 0.5f});
    bool shown = true, close = false;
    if (ImGui::Begin(place.title.c_str(), &shown, ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoCollapse)) {
        entry_detail(entry, location, now, places, out, close);
        // The child flag matters because the pointer is often over the scrolling body, which is a
        // child window. Escape closes the detail only while the pointer is over it.
        if (ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows) && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) close = true;
    }
    // End is due even when Begin returned false, so it stands outside the branch.
    ImGui::End();
    return shown && !close;
}

} // namespace tallowin::activity_view
