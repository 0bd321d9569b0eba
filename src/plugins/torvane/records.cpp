/*
 * Maps the service's JSON replies onto the plug-in's record types. Each Record specialization
 * pairs JSON keys with members, and the read functions at the end hand reply text to
 * json::from_text, which works from those tables. Status is the exception: it is read into a
 * private wire type first, because its main flag may arrive under two names. The specializations
 * must stand before the readers, since C++ requires them to be declared before the use that would
 * instantiate them.
 */
#include "plugins/torvane/records.hpp"

#include "torvane-sdk/json_codecs.hpp"

namespace json = base::json;
using json::Default;
using json::field;
namespace pt = tallowin::plugins::torvane;

// Keys are spelled out because they differ from the members: totalExecutions fills
// total_executions. The identifying id and the three keys about the last execution and last start
// error carry no Default; the descriptive texts and the counters do.
template <>
struct base::json::Record<pt::TAgent> {
    using A = pt::TAgent;
    static constexpr std::string_view name = "TAgent";
    static constexpr auto fields = std::tuple{
        field("id", &A::id),
        field("name", &A::name, Default),
        field("discriminator", &A::discriminator, Default),
        field("description", &A::description, Default),
        field("status", &A::status, Default),
        field("systemPrompt", &A::system_prompt, Default),
        field("totalExecutions", &A::total_executions, Default),
        field("successfulExecutions", &A::successful_executions, Default),
        field("failedExecutions", &A::failed_executions, Default),
        field("lastExecutionAt", &A::last_execution_at),
        field("lastStartError", &A::last_start_error),
        field("lastStartErrorAt", &A::last_start_error_at),
    };
};

// The counters and flags have a Default, so a session can be read without them. sessionId has
// none, as it is what the other verbs take to name a session.
template <>
struct base::json::Record<pt::TSession> {
    using S = pt::TSession;
    static constexpr std::string_view name = "TSession";
    static constexpr auto fields = std::tuple{
        field("sessionId", &S::session_id),
        field("title", &S::title),
        field("startedAt", &S::started_at, Default),
        field("lastMessageAt", &S::last_message_at),
        field("messageCount", &S::message_count, Default),
        field("isActive", &S::is_active, Default),
        field("isEncrypted", &S::is_encrypted, Default),
        field("identityId", &S::identity_id),
        field("summary", &S::summary),
        field("lastRunStatus", &S::last_run_status),
        field("lastRunError", &S::last_run_error),
    };
};

// title, sourceName and sourceRef keep absent apart from empty, which hit_label needs to move on
// to the next one. position and positionOf are likewise separate, and knowledge_answer prints them
// only when both are there.
template <> struct base::json::Record<pt::THit> {
    using H = pt::THit;
    static constexpr std::string_view name = "THit";
    static constexpr auto fields = std::tuple{
        field("storeName", &H::store_name, Default),
        field("content", &H::content, Default),
        field("score", &H::score, Default),
        field("title", &H::title),
        field("sourceName", &H::source_name),
        field("sourceRef", &H::source_ref),
        field("position", &H::position),
        field("positionOf", &H::position_of),
    };
};

// Token and turn counts fall back to their defaults, while runId, the two times and the error
// message are listed without one.
template <> struct base::json::Record<pt::TRun> {
    using R = pt::TRun;
    static constexpr std::string_view name = "TRun";
    static constexpr auto fields = std::tuple{
        field("runId", &R::run_id),
        field("sessionId", &R::session_id, Default),
        field("message", &R::message, Default),
        field("status", &R::status, Default),
        field("startedAt", &R::started_at),
        field("completedAt", &R::completed_at),
        field("errorMessage", &R::error_message),
        field("totalInputTokens", &R::total_input_tokens, Default),
        field("totalOutputTokens", &R::total_output_tokens, Default),
        field("turnCount", &R::turn_count, Default),
    };
};

// Each member has a Default, so a partly filled memory object can still be read. It is nested in
// the status below.
template <> struct base::json::Record<pt::TMemory> {
    using M = pt::TMemory;
    static constexpr std::string_view name = "TMemory";
    static constexpr auto fields = std::tuple{
        field("tokens", &M::tokens, Default),
        field("maxTokens", &M::max_tokens, Default),
        field("utilization", &M::utilization, Default),
    };
};

namespace {
// The status as sent, with both names of its first member kept apart.
struct WireStatus {
    // Optional, not plain bool, so that read_status can tell a flag that was not sent from one
    // sent as false.
    std::optional<bool> is_running;
    std::optional<bool> running;
    std::int64_t queue_size = 0;
    pt::TMemory memory;
};
} // namespace

// Both flag names are marked Default here, which leaves it to read_status to insist on exactly one
// of them.
template <> struct base::json::Record<WireStatus> {
    using S = WireStatus;
    // Named after the public type, not after the private helper it describes.
    static constexpr std::string_view name = "TStatus";
    static constexpr auto fields = std::tuple{
        field("isRunning", &S::is_running, Default),
        field("queueSize", &S::queue_size, Default),
        field("memory", &S::memory, Default),
        field("running", &S::running, Default),
    };
};

// Only the tool's name is taken, which is all that message_line tallies.
template <> struct base::json::Record<pt::TToolExecution> {
    using T = pt::TToolExecution;
    static constexpr std::string_view name = "TToolExecution";
    static constexpr auto fields = std::tuple{field("toolName", &T::tool_name, Default)};
};

// A missing toolExecutions leaves an empty list, and message_line then adds no tools line. content
// may be missing too; for an encrypted message it is not looked at anyway. The two sender names
// stay optional because speaker prefers one over the other by presence.
template <> struct base::json::Record<pt::TMessage> {
    using M = pt::TMessage;
    static constexpr std::string_view name = "TMessage";
    static constexpr auto fields = std::tuple{
        field("role", &M::role),
        field("content", &M::content, Default),
        field("timestamp", &M::timestamp, Default),
        field("isEncrypted", &M::is_encrypted, Default),
        field("senderUsername", &M::sender_username),
        field("senderDisplayName", &M::sender_display_name),
        field("toolExecutions", &M::tool_executions, Default),
    };
};

// resolve_store matches on name and returns id, so id has no Default while a store without a name
// can still be read.
template <> struct base::json::Record<pt::TStore> {
    using S = pt::TStore;
    static constexpr std::string_view name = "TStore";
    static constexpr auto fields = std::tuple{
        field("id", &S::id),
        field("name", &S::name, Default),
    };
};

// hits has no Default, unlike the two details around it. A missing storesSearched leaves an empty
// list, which knowledge_answer words as `your stores`.
template <> struct base::json::Record<pt::TSearch> {
    using S = pt::TSearch;
    static constexpr std::string_view name = "TSearch";
    static constexpr auto fields = std::tuple{
        field("hits", &S::hits),
        field("storesSearched", &S::stores_searched, Default),
        field("executionTimeMs", &S::execution_time_ms, Default),
    };
};

namespace tallowin::plugins::torvane {

base::Result<TAgent> read_agent(std::string_view text) { return json::from_text<TAgent>(text); }
// Expects the array itself as the whole text, not an object wrapped around it; the other vector
// readers below do the same.
base::Result<std::vector<TAgent>> read_agents(std::string_view text) {
    return json::from_text<std::vector<TAgent>>(text);
}
base::Result<TSession> read_session(std::string_view text) { return json::from_text<TSession>(text); }
base::Result<std::vector<TSession>> read_sessions(std::string_view text) {
    return json::from_text<std::vector<TSession>>(text);
}
// Takes a bare array of hits. The reply of the store search is an object that contains its hits,
// so knowledge_verb uses read_search instead.
base::Result<std::vector<THit>> read_hits(std::string_view text) { return json::from_text<std::vector<THit>>(text); }

base::Result<std::vector<TRun>> read_runs(std::string_view text) { return json::from_text<std::vector<TRun>>(text); }
// Reads the wire form, checks that exactly one of the two flag names came, then folds them into
// one. A reply with running true and queueSize 2 gives a status that runs with 2 queued and
// default memory figures.
base::Result<TStatus> read_status(std::string_view text) {
    auto wire = json::from_text<WireStatus>(text);
    if (!wire) return std::unexpected(std::move(wire).error());
    // Both names together are refused as a duplicate even if their values agree, so neither has to
    // take precedence over the other.
    if (wire->is_running && wire->running)
        return std::unexpected(base::Error(json::message::duplicate_field("isRunning"), std::string(json::kErrorCode)));
    // Whether the agent runs is the status: a reply without it says nothing.
    if (!wire->is_running && !wire->running)
        return std::unexpected(base::Error(json::message::missing_field("isRunning"), std::string(json::kErrorCode)));
    // After the checks above exactly one flag is set, so the inner fallback to false is never the
    // value that decides.
    return TStatus{wire->is_running.value_or(wire->running.value_or(false)), wire->queue_size, std::move(wire->memory)};
}
base::Result<std::vector<TMessage>> read_messages(std::string_view text) {
    return json::from_text<std::vector<TMessage>>(text);
}
base::Result<std::vector<TStore>> read_stores(std::string_view text) { return json::from_text<std::vector<TStore>>(text); }
base::Result<TSearch> read_search(std::string_view text) { return json::from_text<TSearch>(text); }

} // namespace tallowin::plugins::torvane
