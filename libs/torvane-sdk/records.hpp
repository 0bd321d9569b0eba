#pragma once
// The agent service's records as the client reads them: agents with their
// limits, an agent's runtime, streamed chunks, runs, chat sessions and the
// answer to a token refresh; and the one body the client writes for a new
// chat session. Plain values; the readers refuse a reply as a whole (a
// missing required member, a null where none is allowed, a word outside an
// enumeration) with the JSON reader's sentence and position.

#include "base/error.hpp"
#include "base/json.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvane_sdk {

// A UUID of the service: read from any of its four text forms, written as
// 36 lower-case characters with hyphens.
struct Uuid {
    std::array<std::uint8_t, 16> bytes{};
    [[nodiscard]] std::string text() const;
    [[nodiscard]] static std::optional<Uuid> parse(std::string_view text);
    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

enum class AgentStatus : std::uint8_t { Active, Inactive, Paused, Error, Initializing, Stopped };
// "active", "inactive", ...
[[nodiscard]] std::string_view display_text(AgentStatus status);

struct AgentEffectiveLimits {
    std::int32_t max_tool_roundtrips = 0;
    std::int32_t max_continuations = 0;
    std::optional<std::int64_t> turn_token_budget;
    friend bool operator==(const AgentEffectiveLimits&, const AgentEffectiveLimits&) = default;
};

struct AgentLimitDefaults {
    std::int32_t max_tool_roundtrips = 0;
    std::int32_t max_continuations = 0;
    friend bool operator==(const AgentLimitDefaults&, const AgentLimitDefaults&) = default;
};

struct AgentLimits {
    std::optional<std::int32_t> max_tool_roundtrips;
    std::optional<std::int32_t> max_continuations;
    std::optional<std::int64_t> turn_token_budget;
    AgentEffectiveLimits effective;
    AgentLimitDefaults defaults;
    friend bool operator==(const AgentLimits&, const AgentLimits&) = default;
};

struct Agent {
    Uuid id;
    std::string name;
    std::string discriminator;
    std::string description;
    std::optional<std::string> avatar_url;
    AgentStatus status = AgentStatus::Active;
    std::optional<Uuid> owner_user_id;
    std::optional<Uuid> owner_group_id;
    std::optional<Uuid> ai_integration_id;
    std::optional<Uuid> tool_ai_integration_id;
    std::map<std::string, Uuid> tool_model_overrides;
    std::string system_prompt;
    std::string configuration;
    double temperature = 0;
    bool auto_start = false;
    bool api_enabled = false;
    std::int64_t heartbeat_frequency = 0;
    std::int32_t max_memory_tokens = 0;
    std::int64_t total_executions = 0;
    std::int64_t successful_executions = 0;
    std::int64_t failed_executions = 0;
    double success_rate = 0;
    std::optional<std::string> last_execution_at;
    std::optional<std::string> last_start_error;
    std::optional<std::string> last_start_error_at;
    std::string created_at;
    std::string updated_at;
    std::string created_by;
    std::string updated_by;
    std::string scope;
    bool public_network_enabled = false;
    std::optional<std::string> public_slug;
    std::optional<std::string> public_welcome_message;
    std::optional<std::string> public_first_prompt;
    std::optional<std::string> follower_data_instructions;
    AgentLimits limits;
    friend bool operator==(const Agent&, const Agent&) = default;
};

enum class AgentRuntimeMode : std::uint8_t { Embedded, Remote, SelfRegistered, Machine };
enum class AgentRuntimeActsAs : std::uint8_t { Agent, Owner };

struct AgentRuntimeMachineRef {
    std::string service_id;
    std::string label;
    friend bool operator==(const AgentRuntimeMachineRef&, const AgentRuntimeMachineRef&) = default;
};

struct AgentRuntimeLastRun {
    std::string requested;
    std::string actual;
    std::string summary;
    bool fell_back = false;
    std::string at;
    friend bool operator==(const AgentRuntimeLastRun&, const AgentRuntimeLastRun&) = default;
};

struct AgentRuntime {
    AgentRuntimeMode mode = AgentRuntimeMode::Embedded;
    std::optional<AgentRuntimeMachineRef> machine;
    std::optional<std::string> model;
    std::optional<std::string> effective_model;
    std::optional<std::string> agent_model_name;
    std::optional<AgentRuntimeActsAs> acts_as;
    bool can_change = false;
    std::optional<std::string> backend;
    bool hosted_available = false;
    std::optional<AgentRuntimeLastRun> last_run;
    friend bool operator==(const AgentRuntime&, const AgentRuntime&) = default;
};

// One streamed piece of an agent's answer; its JSON members keep any value as it came.
struct StreamChunk {
    std::string type;
    std::string content;
    std::optional<std::string> tool_name;
    std::optional<std::map<std::string, base::json::Value>> tool_input;
    std::optional<base::json::Value> tool_output; // JSON null reads as none
    std::map<std::string, base::json::Value> metadata;
    bool encrypted = false;
    friend bool operator==(const StreamChunk&, const StreamChunk&) = default;
};

enum class RunStatus : std::uint8_t { Pending, Running, Completed, Failed, Cancelled };

struct ActiveRunResponse {
    Uuid run_id;
    Uuid agent_id;
    std::string session_id;
    RunStatus status = RunStatus::Pending;
    std::int32_t sequence_number = 0;
    std::optional<std::int64_t> started_at;
    std::optional<std::int32_t> total_input_tokens;
    std::optional<std::int32_t> total_output_tokens;
    std::optional<std::int32_t> turn_count;
    std::vector<StreamChunk> buffered_chunks;
    friend bool operator==(const ActiveRunResponse&, const ActiveRunResponse&) = default;
};

struct AgentRunWithTurnsResponse {
    Uuid run_id;
    std::string session_id;
    std::optional<std::string> status; // free text
    std::int32_t sequence_number = 0;
    std::optional<std::string> message;
    std::optional<std::int64_t> started_at; // milliseconds since the epoch
    std::optional<std::int64_t> completed_at;
    std::optional<std::string> error_message;
    std::int32_t total_input_tokens = 0;
    std::int32_t total_output_tokens = 0;
    std::int32_t total_cache_creation_tokens = 0;
    std::int32_t total_cache_read_tokens = 0;
    std::int32_t turn_count = 0;
    friend bool operator==(const AgentRunWithTurnsResponse&, const AgentRunWithTurnsResponse&) = default;
};

struct ChatSession {
    std::string id;
    std::string session_id;
    std::string agent_id;
    std::optional<std::string> title;
    std::int64_t started_at = 0;
    std::optional<std::int64_t> last_message_at;
    std::int32_t message_count = 0;
    std::int32_t user_message_count = 0;
    std::int32_t agent_response_count = 0;
    std::int32_t total_tokens = 0;
    bool is_active = false;
    bool is_promoted = false;
    std::optional<std::int64_t> promoted_at;
    std::optional<std::string> user_id;
    std::optional<std::string> summary;
    std::optional<std::string> ai_integration_id;
    bool is_encrypted = false;
    std::optional<std::string> encrypted_session_id;
    std::optional<double> temperature;
    std::optional<bool> thinking_enabled;
    std::optional<std::int32_t> thinking_budget;
    std::optional<std::string> last_run_status;
    std::optional<std::string> last_run_error;
    std::optional<std::int64_t> last_run_at;
    friend bool operator==(const ChatSession&, const ChatSession&) = default;
};

// The settings of a new chat session; members left empty are not sent.
struct CreateSessionRequest {
    std::optional<std::string> user_id;
    std::optional<Uuid> ai_integration_id;
    std::optional<bool> encrypted;
    std::optional<double> temperature; // a non-finite value is sent as null
    std::optional<bool> thinking_enabled;
    std::optional<std::int32_t> thinking_budget;
};

struct UserGroupResponse {
    Uuid id;
    std::string name;
};

struct UserProfile {
    Uuid id;
    std::string username;
    std::string email;
    std::optional<std::string> display_name;
    std::optional<std::string> avatar_url;
    std::optional<std::string> bio;
    std::vector<std::string> roles;
    std::vector<std::string> permissions;
    std::vector<UserGroupResponse> groups;
    bool requires_passkey_enrollment = false;
};

// The answer of a token refresh; only the two tokens are kept by the client.
struct AuthResponse {
    std::string refresh_token;
    std::string access_token;
    std::string token_type = "Bearer";
    std::int64_t expires_in = 0;
    UserProfile user;
};

// Whole reply texts; only white space may follow the value.
[[nodiscard]] base::Result<std::vector<Agent>> read_agents(std::string_view text);
[[nodiscard]] base::Result<AgentRuntime> read_runtime(std::string_view text);
[[nodiscard]] base::Result<StreamChunk> read_chunk(std::string_view text);
// null: no active run.
[[nodiscard]] base::Result<std::optional<ActiveRunResponse>> read_active_run(std::string_view text);
[[nodiscard]] base::Result<std::vector<AgentRunWithTurnsResponse>> read_runs(std::string_view text);
[[nodiscard]] base::Result<ChatSession> read_session(std::string_view text);
[[nodiscard]] base::Result<std::vector<ChatSession>> read_sessions(std::string_view text);
[[nodiscard]] base::Result<AuthResponse> read_auth_response(std::string_view text);

// Compact JSON without the members that are not set; "{}" with none.
[[nodiscard]] std::string session_request_body(const CreateSessionRequest& request);

} // namespace torvane_sdk
