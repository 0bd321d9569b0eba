#pragma once
// One Claude Code session as the agents panel, the fleet and the activity
// counts see it, of this computer or of another one. The session scan fills
// it from the status record and the session's transcript.

#include "agents/claude_status.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tallowin::claude {

struct ClaudeSession {
    std::string session_id;
    std::string name;
    std::string cwd;
    std::string kind;
    std::optional<std::string> title;
    std::optional<std::string> last_prompt;
    std::optional<std::string> last_text;
    SessionStatus status = OtherStatus{"unknown"};
    std::int32_t pid = 0;
    std::optional<Time> status_updated_at;
    std::optional<Time> started_at;
    std::optional<Time> last_event_at;
    std::uint32_t commits = 0;
    bool asking = false; // a question of Claude Code waits for the user's answer
    friend bool operator==(const ClaudeSession&, const ClaudeSession&) = default;
};

} // namespace tallowin::claude
