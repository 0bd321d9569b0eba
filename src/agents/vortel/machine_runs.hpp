#pragma once
// The agent runs recorded inside the local machines that run now, looked at
// once per pass of the Claude Code watcher while the activity stream is
// shown: runs that are new or whose events file changed have their new
// events read; a run first seen shows its start and at most its last 30
// entries, and one that ended long ago shows nothing until it writes again.

#include "agents/activity/entry.hpp"
#include "agents/vortel/disk_registry.hpp"
#include "agents/vortel/run_events.hpp"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tallowin::vortel {

inline constexpr std::size_t kMaxMachinesLooked = 32;
inline constexpr std::uint64_t kFirstLookEvents = 60;
inline constexpr std::size_t kFirstLookEntries = 30;
inline constexpr std::chrono::seconds kRecentlyEnded{1800};
inline constexpr std::string_view kVortelLog = "tallowin::agents::vortel";

struct RunFollow {
    RunCursor cursor; // `last_seq`: the last event accounted for
    std::string label;
};

struct MachineRuns {
    std::map<std::string, RunFollow> runs;
};

class MachineRunWatch {
public:
    using Machines = std::function<std::vector<MachineDiskView>()>;
    explicit MachineRunWatch(Machines machines);

    // One look at every running machine (at most 32); the new activity.
    [[nodiscard]] std::vector<activity::ActivityEvent> collect(activity::Time now);
    // Lets go of every run followed.
    void forget() { machines_.clear(); }

    [[nodiscard]] const std::map<std::string, MachineRuns>& machines() const { return machines_; }

private:
    Machines list_;
    std::map<std::string, MachineRuns> machines_;
};

} // namespace tallowin::vortel
