/*
 * Flattens the worker's view of the fleet into the plain status the account page shows. One
 * visitor reduces both the share and the watch variant to a link and, for failures, a sentence. A
 * view without a name is answered from the hub's sign-in alone, with no count or messages.
 */
#include "app/settings_fleet.hpp"

#include "agents/fleet_view.hpp"

#include <algorithm>

namespace tallowin::app {

namespace {

using FleetLink = settingsview::FleetStatus::Link;

struct FleetLinkOf {
    FleetLink link = FleetLink::Other;
    std::string message;
    // Sharing switched off keeps the default link, Other, as WatchOff does below.
    void operator()(const fleet::ShareOff&) {}
    void operator()(const fleet::ShareSignedOut&) { link = FleetLink::SignedOut; }
    void operator()(const fleet::Sharing&) { link = FleetLink::Connected; }
    void operator()(const fleet::ShareFailed& f) {
        link = FleetLink::Failed;
        message = f.sentence;
    }
    void operator()(const fleet::WatchOff&) {}
    void operator()(const fleet::WatchSignedOut&) { link = FleetLink::SignedOut; }
    void operator()(const fleet::WatchConnecting&) { link = FleetLink::Connecting; }
    void operator()(const fleet::WatchLive&) { link = FleetLink::Connected; }
    void operator()(const fleet::WatchFailed& f) {
        link = FleetLink::Failed;
        message = f.sentence;
    }
};

} // namespace

settingsview::FleetStatus fleet_status_of(const fleet::FleetView& view, bool hub_signed_in) {
    settingsview::FleetStatus status;
    // The worker always names this computer: an unnamed view is the empty one
    // from before its first word.
    if (view.name.empty()) {
        status.sharing = status.watching = hub_signed_in ? FleetLink::Other : FleetLink::SignedOut;
        return status;
    }
    status.computer_name = view.name;
    // Stale computers are left out: three listed with one stale gives 2.
    status.connected = static_cast<std::size_t>(
        std::ranges::count_if(view.computers, [](const fleet::FleetComputer& c) { return !c.stale; }));
    FleetLinkOf share;
    std::visit(share, view.share);
    status.sharing = share.link;
    status.sharing_message = std::move(share.message);
    // A second, fresh visitor: reusing the first would let a failed share show through a watch
    // that is off, whose overload sets nothing.
    FleetLinkOf watch;
    std::visit(watch, view.watch);
    status.watching = watch.link;
    status.watching_message = std::move(watch.message);
    return status;
}

} // namespace tallowin::app
