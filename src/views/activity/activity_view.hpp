#pragma once
// The dock's body: its frame and title, the header with the meters and
// activity switches, the meters strip, and the activity stream with its
// filters, paused banner and rows; folded, a rail of dots. It reads and
// changes the window's activity feed and queues the rest for the app.

#include "agents/activity/feed.hpp"
#include "views/activity/dock_requests.hpp"
#include "ui/kept_drawing.hpp"

#include <string>

namespace tallowin::metrics_panel {
struct MetersStripInput;
}

namespace tallowin::activity_view {

// Where the dock's body left room for the meters strip: the dock draws the
// strip there after the body, in a child of its own with a drawing of its
// own, so that a sample redraws the strip alone.
struct MetersRoom {
    float x = 0, y = 0, width = 0, height = 0;
    bool shown = false;
};

struct DockInput {
    bool meters_shown = true;
    bool stream_shown = true;
    activity::ActivityFeed* feed = nullptr;
    const metrics_panel::MetersStripInput* meters = nullptr;
    const SessionPlaces* places = nullptr;
    activity::Time now{};
    bool narrow = false;
    bool folded = false;
    float width = 340;
    // The window's frame count, for the filter box's focus marker.
    std::uint64_t frame_number = 0;
    // Written: what the grip decided this frame; left alone otherwise.
    FoldOutcome* fold = nullptr;
    // Written when set: where the meters strip goes, which the body then
    // leaves to its caller; when none, the body draws the strip itself.
    MetersRoom* meters_room = nullptr;
};

// The meters strip in its child window at `room`, or its kept drawing there.
void meters_child_ui(const MetersRoom& room, const metrics_panel::MetersStripInput& meters,
                     const ui::Keeping& keeping = {});

// Draws the dock's body inside the current window; its requests in the order queued.
DockRequests activity_view_ui(const DockInput& in);

// The key under which the dragged width lives while the grip is held.
[[nodiscard]] unsigned drag_key();
// The width being dragged, while the grip of the dock drawn in the window `panel` is held.
[[nodiscard]] std::optional<float> dragged_now(const char* panel);

// The detail of the feed's open entry, with its actions; `close` set by its
// "close". `location` says where its agent is now (may be empty).
void entry_detail(const activity::ActivityEntry& entry, std::string_view location, activity::Time now,
                  const SessionPlaces& places, DockRequests& out, bool& close);

// The entry's detail body: its sections and what came back.
void activity_detail_ui(const activity::ActivityEntry& entry);

// One stream row at the cursor, `height` tall; the action chosen on it.
std::optional<RowAction> row_ui(const activity::ActivityEntry& entry, float height, const SessionPlaces& places,
                                activity::Time now);

} // namespace tallowin::activity_view
