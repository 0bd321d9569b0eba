#pragma once
// This computer's Claude Code sessions as the agent bridge carries them, and
// the other computers' reported sessions as the agents panel draws them.

#include "agents/claude_session.hpp"
#include "agents/fleet/identity.hpp"
#include "hub/bridge/messages.hpp"

#include <cstdint>
#include <vector>

namespace tallowin::fleet {

// With `brief`, what the user or the agent wrote stays home: title, prompt,
// the action's summary, narration, last text and helpers' descriptions.
[[nodiscard]] hub::bridge::AgentSession session_to_wire(const claude::ClaudeSession& session, bool brief);

struct ReportShape {
    std::uint64_t seq = 0;
    bool brief = false;
    bool leaving = false; // a goodbye carries no sessions
    std::int64_t now_ms = 0;
    std::uint32_t heartbeat_s = 60; // 0 is sent as 1
};

[[nodiscard]] hub::bridge::AgentReport build_report(const FleetIdentity& identity,
                                                    const std::vector<claude::ClaudeSession>& sessions,
                                                    const ReportShape& shape);

// Texts from another computer pass the hub's line cleaner before any drawing.
[[nodiscard]] claude::ClaudeSession session_from_wire(const hub::bridge::AgentSession& session);

} // namespace tallowin::fleet
