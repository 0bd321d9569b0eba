#pragma once
// What the agent-service watcher keeps between its cycles, and the clocks and
// intervals it runs by (tests hand in their own).

#include "agents/activity/entry.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tallowin::agents::torvane {

using Utc = std::chrono::system_clock::time_point;
using Mono = std::chrono::steady_clock::time_point;
using Uuid = activity::Uuid;

struct WatchTiming {
    std::chrono::milliseconds focused{20'000};    // between cycles while the window has focus
    std::chrono::milliseconds unfocused{60'000};  // and while it has not
    std::chrono::milliseconds min_wait{250};      // after every cycle, unless woken
    std::chrono::milliseconds agent_list{300'000};      // how long one agent listing serves
    std::chrono::milliseconds runtime_refresh{300'000}; // how long a machine label serves
    std::chrono::milliseconds runtime_forget{1'200'000}; // a label of an agent without runs is dropped
    std::chrono::milliseconds recent_run{1'800'000};    // ended runs listed this long
    std::chrono::milliseconds recent_agent{86'400'000}; // agents this recently active are asked
    // Each of the watcher's requests ends after this, whatever the shared
    // client's own limit (a chat turn's is far longer).
    std::chrono::milliseconds request_limit{30'000};
};

struct WatchClocks {
    std::function<Mono()> mono = [] { return std::chrono::steady_clock::now(); };
    std::function<Utc()> utc = [] { return std::chrono::system_clock::now(); };
};

struct WatchSetup {
    WatchTiming timing;
    WatchClocks clocks;
};

struct WatchedAgent {
    std::string name;
    Uuid id{};
    std::optional<Utc> last_active;
};

struct RuntimeEntry {
    std::optional<std::string> label; // the agent's machine, when it runs on one
    Mono fetched_at{};
};
// By agent id.
using RuntimeCache = std::map<Uuid, RuntimeEntry>;

struct TorvaneWatchState {
    std::vector<WatchedAgent> agents; // the last agent listing, in the service's order
    std::optional<Mono> agents_fetched_at;
    std::set<Uuid> active_agents; // had a pending or running run in the last list
    RuntimeCache runtime_cache;
};

} // namespace tallowin::agents::torvane
