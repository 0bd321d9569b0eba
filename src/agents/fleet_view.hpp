#pragma once
// The user's other computers and their Claude Code sessions, as the fleet
// worker publishes them for the window.

#include "agents/claude_session.hpp"
#include "agents/shared_list.hpp"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tallowin::fleet {

// The report side, as the user sees it.
struct ShareOff {
    friend bool operator==(const ShareOff&, const ShareOff&) = default;
};
struct ShareSignedOut {
    friend bool operator==(const ShareSignedOut&, const ShareSignedOut&) = default;
};
struct Sharing {
    bool brief = false;
    friend bool operator==(const Sharing&, const Sharing&) = default;
};
struct ShareFailed {
    std::string sentence;
    friend bool operator==(const ShareFailed&, const ShareFailed&) = default;
};
using ShareStatus = std::variant<ShareOff, ShareSignedOut, Sharing, ShareFailed>;

// The watch of the other computers.
struct WatchOff {
    friend bool operator==(const WatchOff&, const WatchOff&) = default;
};
struct WatchSignedOut {
    friend bool operator==(const WatchSignedOut&, const WatchSignedOut&) = default;
};
struct WatchConnecting {
    friend bool operator==(const WatchConnecting&, const WatchConnecting&) = default;
};
struct WatchLive {
    friend bool operator==(const WatchLive&, const WatchLive&) = default;
};
struct WatchFailed {
    std::string sentence;
    friend bool operator==(const WatchFailed&, const WatchFailed&) = default;
};
using WatchStatus = std::variant<WatchOff, WatchSignedOut, WatchConnecting, WatchLive, WatchFailed>;

struct FleetComputer {
    std::string instance_id;
    std::string label;
    std::string platform;
    std::string app_version;
    // Built once from the computer's report: every view of it shares the list.
    agents::SharedList<claude::ClaudeSession> sessions;
    claude::Time seen{}; // when the hub last heard from it, on this computer's clock
    bool brief = false;  // it reports its agents' status only
    bool stale = false;  // not heard from lately
    friend bool operator==(const FleetComputer&, const FleetComputer&) = default;
};

struct FleetView {
    std::string name; // this computer's
    std::vector<FleetComputer> computers;
    ShareStatus share = ShareOff{};
    WatchStatus watch = WatchOff{};
    friend bool operator==(const FleetView&, const FleetView&) = default;
};

} // namespace tallowin::fleet
