#pragma once
// What the dock's views ask of the app: requests queued while the dock is
// drawn and applied after it, the row's action slot, and the fold grip's outcome.

#include "agents/activity/entry.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tallowin::activity_view {

struct GoToTile { std::uint64_t tab = 0; };
struct GoToSession { std::string session_id; };
struct OpenConversation { std::string title; activity::Uuid agent_id{}; };
struct GoToMachine { std::string machine; };
struct OpenAsTab { std::string title, body; };
struct CopyText { std::string text; };
using ActivityAction = std::variant<GoToTile, GoToSession, OpenConversation, GoToMachine, OpenAsTab, CopyText>;

// What a stream row (or its menu) chose: the whole entry, only its agent, or an action.
struct ShowWhole {};
struct ShowOnlyAgent {};
using RowAction = std::variant<ShowWhole, ShowOnlyAgent, ActivityAction>;

struct DockRequest {
    struct Fold { bool folded; };
    struct Meters { bool shown; };
    struct Activity { bool shown; };
    struct Pause { bool paused; };
    std::variant<Fold, Meters, Activity, Pause, ActivityAction> value;
};
using DockRequests = std::vector<DockRequest>;

struct FoldOutcome {
    struct Fold {};
    struct UnfoldTo { float width; };
    struct Resize { float width; };
    std::variant<std::monostate, Fold, UnfoldTo, Resize> value;
};

// Where a Claude Code session's process is hosted: its tab, whether that tab
// is in the recently-closed list (and for how many more minutes), its tile's
// position on the deck (from 1) or whether the tile is in the tray.
struct SessionPlace {
    std::uint64_t tab = 0;
    bool closed = false;
    std::optional<std::size_t> tile;
    std::uint64_t minutes_left = 0; // closed: whole minutes, rounded up
    bool minimized = false;
};
// By the process id of a Claude Code session.
using SessionPlaces = std::map<std::uint32_t, SessionPlace>;

} // namespace tallowin::activity_view
