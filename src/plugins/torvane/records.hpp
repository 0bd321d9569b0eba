#pragma once
// The agent-service plug-in's own views of the service's agents and chat
// sessions: every member has a default, so a missing key never refuses a
// record, while a null where the member takes none still does.

#include "base/error.hpp"
#include "torvane-sdk/records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::plugins::torvane {

struct TAgent {
    torvane_sdk::Uuid id; // the nil UUID when absent
    std::string name;
    std::string discriminator;
    std::string description;
    std::string status; // free text: "ACTIVE", "paused", ...
    std::string system_prompt;
    std::int64_t total_executions = 0;
    std::int64_t successful_executions = 0;
    std::int64_t failed_executions = 0;
    std::optional<std::string> last_execution_at;
    std::optional<std::string> last_start_error;
    std::optional<std::string> last_start_error_at;
    friend bool operator==(const TAgent&, const TAgent&) = default;
};

struct TSession {
    std::string session_id;
    std::optional<std::string> title;
    std::int64_t started_at = 0;
    std::optional<std::int64_t> last_message_at;
    std::int64_t message_count = 0;
    bool is_active = false;
    bool is_encrypted = false;
    std::optional<std::string> identity_id;
    std::optional<std::string> summary;
    std::optional<std::string> last_run_status;
    std::optional<std::string> last_run_error;
    friend bool operator==(const TSession&, const TSession&) = default;
};

// One hit of a knowledge search as the plug-in shows it: positions are 64-bit,
// and the hit's other members are skipped unread.
struct THit {
    std::string store_name;
    std::string content;
    double score = 0;
    std::optional<std::string> title;
    std::optional<std::string> source_name;
    std::optional<std::string> source_ref;
    std::optional<std::int64_t> position;
    std::optional<std::int64_t> position_of;
    friend bool operator==(const THit&, const THit&) = default;
};

// One run of an agent's run list.
struct TRun {
    torvane_sdk::Uuid run_id;
    std::string session_id;
    std::string message;
    std::string status; // as sent: "QUEUED", "RUNNING", ...
    std::optional<std::int64_t> started_at;   // ms since 1970
    std::optional<std::int64_t> completed_at; // ms since 1970
    std::optional<std::string> error_message;
    std::int64_t total_input_tokens = 0;
    std::int64_t total_output_tokens = 0;
    std::int64_t turn_count = 0;
    friend bool operator==(const TRun&, const TRun&) = default;
};

struct TMemory {
    std::int64_t tokens = 0;
    std::int64_t max_tokens = 0;
    std::string utilization; // as the service writes it
    friend bool operator==(const TMemory&, const TMemory&) = default;
};

// An agent's live status; the service names the first member `isRunning`
// or `running`, and both at once is a repeated key.
struct TStatus {
    bool is_running = false;
    std::int64_t queue_size = 0;
    TMemory memory;
    friend bool operator==(const TStatus&, const TStatus&) = default;
};

struct TToolExecution {
    std::string tool_name;
    friend bool operator==(const TToolExecution&, const TToolExecution&) = default;
};

struct TMessage {
    std::string role;
    std::string content;
    std::int64_t timestamp = 0; // ms since 1970
    bool is_encrypted = false;
    std::optional<std::string> sender_username;
    std::optional<std::string> sender_display_name;
    std::vector<TToolExecution> tool_executions;
    friend bool operator==(const TMessage&, const TMessage&) = default;
};

struct TStore {
    torvane_sdk::Uuid id;
    std::string name;
    friend bool operator==(const TStore&, const TStore&) = default;
};

struct TSearch {
    std::vector<THit> hits;
    std::vector<std::string> stores_searched;
    std::int64_t execution_time_ms = 0;
    friend bool operator==(const TSearch&, const TSearch&) = default;
};

// Whole JSON texts; only white space may follow the value.
[[nodiscard]] base::Result<TAgent> read_agent(std::string_view text);
[[nodiscard]] base::Result<std::vector<TAgent>> read_agents(std::string_view text);
[[nodiscard]] base::Result<TSession> read_session(std::string_view text);
[[nodiscard]] base::Result<std::vector<TSession>> read_sessions(std::string_view text);
[[nodiscard]] base::Result<std::vector<THit>> read_hits(std::string_view text);
[[nodiscard]] base::Result<std::vector<TRun>> read_runs(std::string_view text);
[[nodiscard]] base::Result<TStatus> read_status(std::string_view text);
[[nodiscard]] base::Result<std::vector<TMessage>> read_messages(std::string_view text);
[[nodiscard]] base::Result<std::vector<TStore>> read_stores(std::string_view text);
[[nodiscard]] base::Result<TSearch> read_search(std::string_view text);

} // namespace tallowin::plugins::torvane
