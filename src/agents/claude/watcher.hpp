#pragma once
// The thread "agents-claude": pass after pass it scans Claude Code's sessions
// on this computer, and when the list or its message changed publishes it
// into the agents' shared state with notices of what changed, hands it to the
// fleet, and turns finished turns and ended sessions into activity while the
// stream is shown. It rests while nothing in the window needs sessions.

#include "agents/activity/entry.hpp"
#include "agents/agents_watch.hpp"
#include "agents/claude/processes.hpp"
#include "agents/claude/session_cache.hpp"
#include "agents/claude_session.hpp"
#include "agents/claude_status.hpp"
#include "agents/vortel/machine_runs.hpp"
#include "base/channel.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tallowin::claude {

inline constexpr std::size_t kMaxPassEvents = 8'192;
// A status file's process that started this long after the session did is
// another program that was given the same process id.
inline constexpr std::chrono::seconds kPidReuseSlack{60};

inline constexpr std::string_view kNoClaudeFolder = "Claude Code's folder could not be found.";
inline constexpr std::string_view kClaudeNeverRan = "Claude Code hasn't been run on this computer yet.";

// The window's switches as the watcher reads them.
struct WatchSwitches {
    bool agents_panel = false;
    bool activity_panel = false;
    bool face_floats = false;
    bool fleet_share = false;
    bool window_focused = true;
};

struct WatchPeriods {
    std::chrono::milliseconds focused_panel{2000};
    std::chrono::milliseconds focused{6000};
    std::chrono::milliseconds sharing{6000};
    std::chrono::milliseconds resting{15000};
};

enum class Waited : std::uint8_t { Woken, TimedOut, Closed };
// Waits for a wake message, at most `limit` when one is given; queued
// messages beyond the first are taken too.
using WakeWait = std::function<Waited(std::optional<std::chrono::milliseconds> limit)>;

template <class T>
[[nodiscard]] WakeWait wait_on(base::ChannelPtr<T> channel) {
    return [channel = std::move(channel)](std::optional<std::chrono::milliseconds> limit) {
        if (channel->closed()) return Waited::Closed;
        const auto got = limit ? channel->recv_for(*limit) : channel->recv();
        if (channel->closed()) return Waited::Closed;
        if (!got) return Waited::TimedOut;
        while (channel->try_recv()) {
        }
        return Waited::Woken;
    };
}

struct ClaudeWatchSetup {
    std::shared_ptr<agents::AgentsWatch> watch;
    std::shared_ptr<std::atomic<std::uint64_t>> newest_seq;
    std::function<WatchSwitches()> switches;
    WakeWait wait;
    std::function<void()> repaint;
    // The fleet worker's inbox; none while no fleet worker runs.
    std::function<void(std::vector<ClaudeSession>)> to_fleet;
    std::optional<std::filesystem::path> claude_dir;
    ProcessQueries processes;
    // The local machines whose agent runs show in the stream.
    vortel::MachineRunWatch::Machines machines;
    std::function<activity::Time()> now;
    WatchPeriods periods;
};

struct SessionEntry {
    ClaudeSessionCache cache;
    std::optional<std::vector<std::uint32_t>> ancestors;
};

struct ScanResult {
    std::vector<ClaudeSession> sessions;
    std::vector<activity::ActivityEvent> events;
};

class ClaudeWatcher {
public:
    ClaudeWatcher(std::optional<std::filesystem::path> claude_dir, ProcessQueries processes,
                  vortel::MachineRunWatch::Machines machines = {});

    // Dropping the wish drops every pending event and item buffer.
    void set_items_wanted(bool wanted);
    // One pass over the status files: the live sessions in the panel's order,
    // and, when wanted, the new transcript items and then those of the agent
    // runs inside local machines. Never fails.
    [[nodiscard]] ScanResult scan(bool items_wanted, activity::Time now);

    [[nodiscard]] const std::optional<std::filesystem::path>& claude_dir() const { return claude_dir_; }
    [[nodiscard]] const std::map<std::string, SessionEntry>& sessions() const { return sessions_; }
    [[nodiscard]] vortel::MachineRunWatch& machine_runs() { return runs_; }

private:
    [[nodiscard]] ScanResult scan_sessions(bool items_wanted, activity::Time now);

    std::optional<std::filesystem::path> claude_dir_;
    ProcessQueries processes_;
    StatusFileCache status_cache_;
    std::map<std::string, SessionEntry> sessions_;
    std::vector<activity::ActivityEvent> pending_;
    vortel::MachineRunWatch runs_;
    bool items_wanted_ = false;
};

// The panel's order: busy first, then the newest status, then the lower pid.
void sort_sessions(std::vector<ClaudeSession>& sessions);

// What changed between two lists, as notices in the order the window reads them.
[[nodiscard]] std::vector<agents::AgentNotice> notices_between(const std::vector<ClaudeSession>& before,
                                                              const std::vector<ClaudeSession>& after);

// Activity entries of what changed: finished turns (at the status time) and
// ended sessions (at `now`).
void session_change_events(const std::vector<ClaudeSession>& before, const std::vector<ClaudeSession>& after,
                           activity::Time now, std::vector<activity::ActivityEvent>& out);

// How long to wait for the next pass with these switches.
[[nodiscard]] std::chrono::milliseconds pass_period(const WatchSwitches& on, const WatchPeriods& periods);

// The thread's body, a pass at a time, so that tests can drive it.
class ClaudeWatchLoop {
public:
    explicit ClaudeWatchLoop(ClaudeWatchSetup setup);

    // Blocks while no panel, stream, face or fleet needs sessions; false when
    // the wake channel closed.
    [[nodiscard]] bool rest_while_unneeded();
    // Scans, then publishes what changed.
    void pass();
    // Until the period runs out or a wake; false when the channel closed.
    [[nodiscard]] bool wait_for_next();
    // Passes until the wake channel closes.
    void run();

    [[nodiscard]] ClaudeWatcher& watcher() { return watcher_; }

private:
    ClaudeWatchSetup setup_;
    ClaudeWatcher watcher_;
    bool first_ = true;
};

// The thread body: passes until the wake channel closes.
void claude_watch(ClaudeWatchSetup setup);

} // namespace tallowin::claude
