#pragma once
// The agent bridge's messages: what a computer reports of its coding-agent
// sessions, and what the hub sends back. Times are milliseconds since the Unix
// epoch, 0 when not known; an empty text means "not given".

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tallowin::hub::bridge {

struct Instance {
    std::string instance_id;
    std::string host;
    std::string platform;
    std::string app_version;
    std::int64_t started_at_ms = 0;
    friend bool operator==(const Instance&, const Instance&) = default;
};

struct ToolAction {
    std::string tool;
    std::string summary;
    std::int64_t at_ms = 0;
    friend bool operator==(const ToolAction&, const ToolAction&) = default;
};

struct Helper {
    std::string description;
    std::string agent_type;
    bool active = false;
    friend bool operator==(const Helper&, const Helper&) = default;
};

struct AgentSession {
    std::string session_id;
    std::string name;
    std::string cwd;
    std::string status; // "busy", "idle" or the agent's own word
    std::int64_t status_since_ms = 0;
    std::int64_t started_at_ms = 0;
    std::string title;
    std::string last_prompt;
    std::optional<ToolAction> action;
    bool asking = false;
    std::string narration;
    std::string last_text;
    std::string model;
    std::uint64_t output_tokens = 0;
    std::uint32_t commits = 0;
    std::vector<Helper> helpers;
    std::int64_t last_event_at_ms = 0;
    friend bool operator==(const AgentSession&, const AgentSession&) = default;
};

// How much of each session a report shares.
enum class Detail : std::int32_t {
    NotSet = 0,
    Everything = 1,
    // Titles, prompts, the action's summary, narration, texts and helpers'
    // descriptions stay home.
    StatusOnly = 2,
};

struct AgentReport {
    std::optional<Instance> instance;
    std::uint64_t seq = 0;
    std::int64_t sent_at_ms = 0;
    std::int64_t received_at_ms = 0;
    bool leaving = false;
    std::uint32_t heartbeat_s = 0;
    std::vector<AgentSession> sessions;
    Detail detail = Detail::NotSet;
    friend bool operator==(const AgentReport&, const AgentReport&) = default;
};

struct ReportAck {
    std::int64_t received_at_ms = 0;
    friend bool operator==(const ReportAck&, const ReportAck&) = default;
};

struct WatchRequest {
    std::string instance_id;
};

struct Snapshot {
    std::vector<AgentReport> reports;
    std::int64_t server_time_ms = 0;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

struct Keepalive {
    std::int64_t server_time_ms = 0;
    friend bool operator==(const Keepalive&, const Keepalive&) = default;
};

// One frame of the watch stream: nothing, a snapshot, one report or a keepalive.
struct WatchFrame {
    std::variant<std::monostate, Snapshot, AgentReport, Keepalive> frame;
};

// An identifier in text form, as the agent service's messages embed it.
struct Uuid {
    std::string value;
};

} // namespace tallowin::hub::bridge
