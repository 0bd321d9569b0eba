#pragma once
// The dock's own window at the right of the deck, and the open entry's
// detail window in the middle of the app.

#include "views/activity/activity_view.hpp"
#include "ui/kept_drawing.hpp"

#include <cstdint>
#include <string>

namespace tallowin::activity_view {

struct DockPlace {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    std::uint32_t background = 0; // packed as the window toolkit packs colours
    ui::Keeping keeping;          // the body drawn last, while nothing it shows changed
    // The meters strip drawn last, and where the body left room for it; the
    // room is kept with the body's drawing. No room: the body draws the strip.
    ui::Keeping meters_keeping;
    MetersRoom* meters_room = nullptr;
};

// The dock's window at `place`, its body drawn by activity_view_ui. The input's
// frame number is filled in here.
DockRequests dock_window(const DockPlace& place, DockInput in);

struct DetailPlace {
    std::string title; // unique per window: ends in "###activity-detail"
    float centre_x = 0;
    float centre_y = 0;
};

// The detail window of `entry`; false once the user closed it.
[[nodiscard]] bool detail_window(const DetailPlace& place, const activity::ActivityEntry& entry,
                                 std::string_view location, activity::Time now, const SessionPlaces& places,
                                 DockRequests& out);

} // namespace tallowin::activity_view
