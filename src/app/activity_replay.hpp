#pragma once
// A producer of activity for trying the dock without an agent: while the
// variable TALLOWIN_ACTIVITY_REPLAY names a file, each complete line added to
// it becomes an activity entry, pushed into the shared log as an agent
// watcher pushes its own. A line holds, split by tabs: the agent's name, the
// entry's line, what it was given and what came back ("\n" in a field is a
// line break); with no fourth field the entry waits for its result, and a
// later line "=\t{its line}\t{result}" brings it.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace tallowin::agents {
struct AgentsWatch;
}
namespace tallowin::activity {
struct ActivityEvent;
}

namespace tallowin::app {

// The events of one line; none for a blank or malformed one.
[[nodiscard]] std::vector<activity::ActivityEvent> replay_events(std::string_view line);

// The thread that follows the file; none without the variable.
[[nodiscard]] std::optional<std::jthread> start_activity_replay(std::shared_ptr<agents::AgentsWatch> watch,
                                                                std::shared_ptr<std::atomic<std::uint64_t>> newest_seq,
                                                                std::function<void()> repaint);

} // namespace tallowin::app
