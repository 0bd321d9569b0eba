#pragma once
// What the agents panel draws from and hands back: the window's copy of the
// watchers' states, where each Claude Code session's terminal is, and the
// requests the panel queues for the app to carry out after drawing.

#include "agents/claude_session.hpp"
#include "agents/fleet_view.hpp"
#include "agents/torvane_status.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tallowin::agents_panel {

// Copied from the watchers' shared state when it changed; drawing reads only this.
struct AgentsPanelInputs {
    agents::TorvaneStatus torvane = agents::TorvaneNotConfigured{};
    std::vector<claude::ClaudeSession> sessions; // this computer's
    fleet::FleetView fleet;                      // this computer's name, the others, sharing and the watch
    std::optional<std::string> claude_note;      // said instead of the session list
    bool claude_loaded = false;                  // the first scan is done
    friend bool operator==(const AgentsPanelInputs&, const AgentsPanelInputs&) = default;
};

// Where a session's terminal is: a tab of this window without a numbered
// tile (and every closed tab), a numbered tile, another window, or another
// computer.
enum class PlaceKind : std::uint8_t { OpenTab, NumberedTab, OtherWindow, OtherComputer };

struct SessionPlace {
    PlaceKind kind = PlaceKind::OtherWindow;
    std::uint64_t tab_index = 0;    // NumberedTab: 0-based in the deck's reading order
    bool closed = false;            // held in the recently-closed list
    std::uint64_t minutes_left = 0; // closed: whole minutes, rounded up
    std::uint64_t tab = 0;          // the tab's id
    bool minimized = false;         // in the deck's tray
    bool here = false;              // the active tab
    std::string computer_name;      // OtherComputer
    std::string computer_id;
    bool stale = false;
    friend bool operator==(const SessionPlace&, const SessionPlace&) = default;
};

// By the session's process id.
using SessionPlaces = std::map<std::int32_t, SessionPlace>;

struct GoToTile {
    std::uint64_t tab = 0;
    friend bool operator==(const GoToTile&, const GoToTile&) = default;
};
struct BringBack {
    std::uint64_t tab = 0;
    friend bool operator==(const BringBack&, const BringBack&) = default;
};
struct Fold {
    bool folded = false;
    friend bool operator==(const Fold&, const Fold&) = default;
};
struct OpenAgentConversation {
    std::string name;
    std::array<std::uint8_t, 16> agent_id{};
    friend bool operator==(const OpenAgentConversation&, const OpenAgentConversation&) = default;
};
struct OpenShell {
    std::string folder;
    friend bool operator==(const OpenShell&, const OpenShell&) = default;
};
struct CopyText {
    std::string text;
    friend bool operator==(const CopyText&, const CopyText&) = default;
};
struct HidePanel {
    friend bool operator==(const HidePanel&, const HidePanel&) = default;
};
struct CloseTab {
    std::uint64_t tab = 0;
    friend bool operator==(const CloseTab&, const CloseTab&) = default;
};
using PanelAction = std::variant<GoToTile, BringBack, Fold, OpenAgentConversation, OpenShell, CopyText, HidePanel, CloseTab>;
// In the order the user caused them.
using PanelActions = std::vector<PanelAction>;

} // namespace tallowin::agents_panel
