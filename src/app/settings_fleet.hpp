#pragma once
// The account page's word on the fleet, from the window's copy of the view.

#include "views/settings/settings_window.hpp"

namespace tallowin::fleet {
struct FleetView;
}

namespace tallowin::app {

// The worker's share and watch statuses and its count of the other computers
// heard from lately; until the worker published, signed out or in as the hub is.
[[nodiscard]] settingsview::FleetStatus fleet_status_of(const fleet::FleetView& view, bool hub_signed_in);

} // namespace tallowin::app
