#pragma once
// What the read-only verbs may read of the application, as one interface the
// application state implements: the open tiles, the agents, the activity
// stream, the meters, the theme and the time. Each answer reads it once.

#include "agents/activity/entry.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tallowin::metrics {
struct MeterState;
}
namespace tallowin::theme {
struct Theme;
}

namespace tallowin::verbs {

using Clock = std::chrono::system_clock;

struct TileInfo {
    std::uint64_t id = 0; // what tile.focus takes
    std::string kind;     // "shell", "machine", "viewer", "agent", "daemon" or "kestrin"
    std::string title;
    bool hot = false;       // it has the focus
    bool minimized = false; // it sits in the tray
    std::optional<std::string> cwd; // a shell's folder, when known
};

enum class SessionStatus : std::uint8_t { Working, WaitingOnUser, Other };

// A Claude Code session of this computer or of another one.
struct ClaudeSession {
    std::string name;
    SessionStatus status = SessionStatus::Other;
    std::string other_status; // the state's own words, for Other
    std::optional<Clock::time_point> status_since;
    bool asking = false; // a question waits for the user's answer
    std::optional<std::string> tool; // in use now
    std::vector<bool> helpers;       // each one's running flag
    std::uint32_t pid = 0;
    // Whether anything of its transcript was read: only then is it known to be thinking.
    bool transcript_read = false;
};

struct TorvaneAgent {
    std::string name;
    std::uint8_t status = 5; // 0 queued, 1 working, 2 done, 3 failed, 4 stopped, 5 unknown
    std::int32_t turn = 0;
};

struct FleetComputer {
    std::string name;
    std::vector<ClaudeSession> sessions;
    bool left_out = false; // out of every list and count
};

struct AgentsState {
    std::vector<ClaudeSession> sessions; // this computer's, in the panel's order
    std::optional<std::vector<TorvaneAgent>> torvane; // once loaded
    std::vector<FleetComputer> computers;
    bool ready = false; // this computer's sessions were read at least once
};

struct ActivityEntry {
    std::string agent;
    std::string where; // empty for this computer
    std::string text;
    Clock::time_point at;
    activity::ActivityKind kind = activity::ActivityKind::Tool;
};

class VerbSource {
public:
    virtual ~VerbSource() = default;
    // In tab order.
    [[nodiscard]] virtual std::vector<TileInfo> tiles() const = 0;
    [[nodiscard]] virtual const AgentsState& agents() const = 0;
    // The open shell tile the process runs under.
    [[nodiscard]] virtual std::optional<std::uint64_t> tile_of_process(std::uint32_t pid) const = 0;
    // Where the session of this computer the process runs is, as the agents
    // panel says it: "here" (an open tab of this window), the closed tab's
    // words (`activity::closed_tab_words`), or "in another window".
    [[nodiscard]] virtual std::string session_place(std::uint32_t pid) const = 0;
    // None while the stream is off; else at most the 30 newest, oldest first.
    [[nodiscard]] virtual std::optional<std::vector<ActivityEntry>> recent_activity() const = 0;
    // None while the meters are off.
    [[nodiscard]] virtual std::shared_ptr<const metrics::MeterState> meters() const = 0;
    [[nodiscard]] virtual const theme::Theme& theme() const = 0;
    [[nodiscard]] virtual Clock::time_point now() const = 0;
};

} // namespace tallowin::verbs
