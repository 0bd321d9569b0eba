#pragma once
// One Claude Code session as the agents panel, the fleet and the activity
// counts see it, of this computer or of another one. The session scan fills
// it from the status record and the session's transcript.

#include "agents/claude_status.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tallowin::claude {

// A helper (sub-agent) of a session, as its transcript was last listed.
struct SessionHelper {
    std::string id;
    std::string label;
    std::string agent_type;
    Time modified_at{};
    bool active = false; // written within the last 90 seconds
    friend bool operator==(const SessionHelper&, const SessionHelper&) = default;
};

// The session's last tool use.
struct SessionAction {
    std::string tool;
    std::string summary;
    std::optional<Time> at;
    friend bool operator==(const SessionAction&, const SessionAction&) = default;
};

struct ClaudeSession {
    std::string session_id;
    std::string name;
    std::string cwd;
    std::string kind;
    std::vector<SessionHelper> helpers; // newest first, at most 12
    std::filesystem::path transcript_path;
    std::vector<std::uint32_t> ancestors; // the process's parent first, at most 24
    std::optional<std::string> title;
    std::optional<std::string> last_prompt;
    std::optional<SessionAction> action;
    std::optional<std::string> narration; // the latest thinking line
    std::optional<std::string> last_text;
    std::optional<std::string> model;
    SessionStatus status = OtherStatus{"unknown"};
    std::uint64_t output_tokens = 0;
    std::int32_t pid = 0;
    std::optional<Time> status_updated_at;
    std::optional<Time> started_at;
    std::optional<Time> last_event_at;
    std::uint32_t commits = 0;
    bool asking = false; // a question of Claude Code waits for the user's answer
    friend bool operator==(const ClaudeSession&, const ClaudeSession&) = default;
};

} // namespace tallowin::claude
