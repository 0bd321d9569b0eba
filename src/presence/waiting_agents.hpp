#pragma once
// The coding-agent sessions that wait on the user, worked out once a frame
// for the floating face: collected from this computer and the others, the
// hushed ones dropped, and those due for their one reminder picked.

#include "presence/presence.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::presence::waiting_agents {

// A session as the agent watchers report it, borrowed for the frame.
struct Session {
    std::string_view key;
    std::string_view title;
    bool waiting = false; // waiting on the user (not working, not asking)
    std::optional<Utc> since;
};

// Each waiting session with a known start, in order: waited from its start
// (negative when the start lies ahead), in view when its key is listed.
[[nodiscard]] std::vector<WaitingItem> local(std::span<const Session> sessions, Utc now,
                                             std::span<const std::string> in_view);
// The same for another computer's sessions: "{title} on {computer}", never
// in view, and a start ahead of this clock counts as no wait at all.
[[nodiscard]] std::vector<WaitingItem> remote(std::span<const Session> sessions, std::string_view computer, Utc now);
// The items whose key is not hushed, in order.
[[nodiscard]] std::vector<WaitingItem> not_hushed(std::vector<WaitingItem> items, std::span<const HushedTopic> hushed);
// The items not in view, not reminded of yet, announced 1,200 whole seconds ago or more.
[[nodiscard]] std::vector<WaitingItem> due_reminders(std::span<const WaitingItem> waiting,
                                                     std::span<const std::string> reminded,
                                                     std::span<const std::pair<std::string, Utc>> waiting_since,
                                                     Utc now);

} // namespace tallowin::presence::waiting_agents
