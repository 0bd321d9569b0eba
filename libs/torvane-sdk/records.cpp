/*
 * Maps the service's JSON to the plain structs of records.hpp and back. Each Record specialization
 * pairs JSON member names with pointers to struct members, and the readers at the end hand a text
 * to base::json::from_text, which works from the record of the requested type and those of the
 * types nested in it. A specialization must be declared before the code that first needs it, so
 * the tables stand ahead of the readers and inner records ahead of outer ones. Because the tables
 * live in this source file, other code reaches them through the read functions and
 * session_request_body.
 */
#include "torvane-sdk/records.hpp"

#include "base/text.hpp"
#include "torvane-sdk/json_codecs.hpp"

namespace json = base::json;
using json::Default;
using json::field;
using json::OmitAbsent;
namespace t = torvane_sdk;

// The two counts are plain integers without a marker, so they must be present; the budget is
// optional, and a reply without one leaves it empty instead of zero.
template <>
struct base::json::Record<t::AgentEffectiveLimits> {
    static constexpr std::string_view name = "AgentEffectiveLimits";
    static constexpr auto fields = std::tuple{
        field("maxToolRoundtrips", &t::AgentEffectiveLimits::max_tool_roundtrips),
        field("maxContinuations", &t::AgentEffectiveLimits::max_continuations),
        field("turnTokenBudget", &t::AgentEffectiveLimits::turn_token_budget),
    };
};

template <>
struct base::json::Record<t::AgentLimitDefaults> {
    static constexpr std::string_view name = "AgentLimitDefaults";
    static constexpr auto fields = std::tuple{
        field("maxToolRoundtrips", &t::AgentLimitDefaults::max_tool_roundtrips),
        field("maxContinuations", &t::AgentLimitDefaults::max_continuations),
    };
};

// The two counts are optional here, unlike their namesakes in effective and defaults, so a limit
// that was not set stays distinct from a limit of 0. Default lets a reply leave out effective or
// defaults; the counts inside are then 0, which cannot be told apart from zeros the service sent.
template <>
struct base::json::Record<t::AgentLimits> {
    static constexpr std::string_view name = "AgentLimits";
    static constexpr auto fields = std::tuple{
        field("maxToolRoundtrips", &t::AgentLimits::max_tool_roundtrips),
        field("maxContinuations", &t::AgentLimits::max_continuations),
        field("turnTokenBudget", &t::AgentLimits::turn_token_budget),
        field("effective", &t::AgentLimits::effective, Default),
        field("defaults", &t::AgentLimits::defaults, Default),
    };
};

// A member added to the struct also needs an entry here, or replies will not fill it. Members that
// are neither optional nor marked Default are required, so a single agent without systemPrompt
// makes read_agents refuse the whole list. An agent without limits still reads, with its optional
// limits empty and its counts 0.
template <>
struct base::json::Record<t::Agent> {
    using A = t::Agent;
    static constexpr std::string_view name = "Agent";
    static constexpr bool optionals_in_arrays = true;
    static constexpr auto fields = std::tuple{
        field("id", &A::id),
        field("name", &A::name),
        field("discriminator", &A::discriminator),
        field("description", &A::description),
        field("avatarUrl", &A::avatar_url),
        field("status", &A::status),
        field("ownerUserId", &A::owner_user_id),
        field("ownerGroupId", &A::owner_group_id),
        field("aiIntegrationId", &A::ai_integration_id),
        field("toolAiIntegrationId", &A::tool_ai_integration_id),
        field("toolModelOverrides", &A::tool_model_overrides, Default),
        field("systemPrompt", &A::system_prompt),
        field("configuration", &A::configuration),
        field("temperature", &A::temperature),
        field("autoStart", &A::auto_start),
        field("apiEnabled", &A::api_enabled),
        field("heartbeatFrequency", &A::heartbeat_frequency),
        field("maxMemoryTokens", &A::max_memory_tokens),
        field("totalExecutions", &A::total_executions),
        field("successfulExecutions", &A::successful_executions),
        field("failedExecutions", &A::failed_executions),
        field("successRate", &A::success_rate),
        field("lastExecutionAt", &A::last_execution_at),
        field("lastStartError", &A::last_start_error, Default),
        field("lastStartErrorAt", &A::last_start_error_at, Default),
        field("createdAt", &A::created_at),
        field("updatedAt", &A::updated_at),
        field("createdBy", &A::created_by),
        field("updatedBy", &A::updated_by),
        field("scope", &A::scope),
        field("publicNetworkEnabled", &A::public_network_enabled),
        field("publicSlug", &A::public_slug),
        field("publicWelcomeMessage", &A::public_welcome_message),
        field("publicFirstPrompt", &A::public_first_prompt),
        field("followerDataInstructions", &A::follower_data_instructions),
        field("limits", &A::limits, Default),
    };
};

// Both members are required once the machine object is there: a machine without a label refuses
// the runtime reply, it does not read as "no machine".
template <>
struct base::json::Record<t::AgentRuntimeMachineRef> {
    static constexpr std::string_view name = "AgentRuntimeMachineRef";
    static constexpr auto fields = std::tuple{
        field("serviceId", &t::AgentRuntimeMachineRef::service_id),
        field("label", &t::AgentRuntimeMachineRef::label),
    };
};

// A run that is present must carry its four strings; only fellBack may be left out, and then reads
// as false.
template <>
struct base::json::Record<t::AgentRuntimeLastRun> {
    using L = t::AgentRuntimeLastRun;
    static constexpr std::string_view name = "AgentRuntimeLastRun";
    static constexpr auto fields = std::tuple{
        field("requested", &L::requested), field("actual", &L::actual),  field("summary", &L::summary),
        field("fellBack", &L::fell_back, Default), field("at", &L::at),
    };
};

// Only mode is required, so {"mode":"MACHINE"} is a complete reply. The two flags read as false
// when absent, which means a caller cannot tell "not allowed" from "not mentioned".
template <>
struct base::json::Record<t::AgentRuntime> {
    using R = t::AgentRuntime;
    static constexpr std::string_view name = "AgentRuntime";
    static constexpr auto fields = std::tuple{
        field("mode", &R::mode),
        field("machine", &R::machine),
        field("model", &R::model),
        field("effectiveModel", &R::effective_model),
        field("agentModelName", &R::agent_model_name),
        field("actsAs", &R::acts_as),
        field("canChange", &R::can_change, Default),
        field("backend", &R::backend),
        field("hostedAvailable", &R::hosted_available, Default),
        field("lastRun", &R::last_run),
    };
};

// No member is required: {} reads as a chunk with an empty type and empty content. Code that
// dispatches on type therefore has to cope with an empty string.
template <>
struct base::json::Record<t::StreamChunk> {
    using C = t::StreamChunk;
    static constexpr std::string_view name = "StreamChunk";
    static constexpr auto fields = std::tuple{
        field("type", &C::type, Default),
        field("content", &C::content, Default),
        field("toolName", &C::tool_name),
        field("toolInput", &C::tool_input),
        field("toolOutput", &C::tool_output),
        field("metadata", &C::metadata, Default),
        field("encrypted", &C::encrypted, Default),
    };
};

// Each buffered chunk is read through the StreamChunk record, and one that cannot be read refuses
// the whole run. The status must be present and one of the RunStatus words, while the token and
// turn counts are optional, so "not reported" differs from 0.
template <>
struct base::json::Record<t::ActiveRunResponse> {
    using R = t::ActiveRunResponse;
    static constexpr std::string_view name = "ActiveRunResponse";
    static constexpr auto fields = std::tuple{
        field("runId", &R::run_id),
        field("agentId", &R::agent_id),
        field("sessionId", &R::session_id),
        field("status", &R::status),
        field("sequenceNumber", &R::sequence_number),
        field("startedAt", &R::started_at),
        field("totalInputTokens", &R::total_input_tokens),
        field("totalOutputTokens", &R::total_output_tokens),
        field("turnCount", &R::turn_count),
        field("bufferedChunks", &R::buffered_chunks, Default),
    };
};

// Only runId is required. In contrast to ActiveRunResponse, the status is free text that may be
// missing, so a new word from the service does not fail the list, and the counts fall back to 0,
// which hides whether they were reported.
template <>
struct base::json::Record<t::AgentRunWithTurnsResponse> {
    using R = t::AgentRunWithTurnsResponse;
    static constexpr std::string_view name = "AgentRunWithTurnsResponse";
    static constexpr auto fields = std::tuple{
        field("runId", &R::run_id),
        field("sessionId", &R::session_id, Default),
        field("status", &R::status),
        field("sequenceNumber", &R::sequence_number, Default),
        field("message", &R::message),
        field("startedAt", &R::started_at),
        field("completedAt", &R::completed_at),
        field("errorMessage", &R::error_message),
        field("totalInputTokens", &R::total_input_tokens, Default),
        field("totalOutputTokens", &R::total_output_tokens, Default),
        field("totalCacheCreationTokens", &R::total_cache_creation_tokens, Default),
        field("totalCacheReadTokens", &R::total_cache_read_tokens, Default),
        field("turnCount", &R::turn_count, Default),
    };
};

// The ids are plain strings here, not Uuid values, so an id such as "r" is accepted. Ten members
// are required: the three ids, startedAt, the four counts, isActive and isPromoted.
template <>
struct base::json::Record<t::ChatSession> {
    using S = t::ChatSession;
    static constexpr std::string_view name = "ChatSession";
    static constexpr bool optionals_in_arrays = true;
    static constexpr auto fields = std::tuple{
        field("id", &S::id),
        field("sessionId", &S::session_id),
        field("agentId", &S::agent_id),
        field("title", &S::title),
        field("startedAt", &S::started_at),
        field("lastMessageAt", &S::last_message_at),
        field("messageCount", &S::message_count),
        field("userMessageCount", &S::user_message_count),
        field("agentResponseCount", &S::agent_response_count),
        field("totalTokens", &S::total_tokens),
        field("isActive", &S::is_active),
        field("isPromoted", &S::is_promoted),
        field("promotedAt", &S::promoted_at),
        field("userId", &S::user_id),
        field("summary", &S::summary),
        field("aiIntegrationId", &S::ai_integration_id),
        field("isEncrypted", &S::is_encrypted, Default),
        field("encryptedSessionId", &S::encrypted_session_id),
        field("temperature", &S::temperature),
        field("thinkingEnabled", &S::thinking_enabled),
        field("thinkingBudget", &S::thinking_budget),
        field("lastRunStatus", &S::last_run_status, Default),
        field("lastRunError", &S::last_run_error, Default),
        field("lastRunAt", &S::last_run_at, Default),
    };
};

// OmitAbsent looks at whether the optional is set, not at its value: thinking_enabled holding
// false is sent as false, while an empty optional leaves the member out and the choice to the
// service.
template <>
struct base::json::Record<t::CreateSessionRequest> {
    using C = t::CreateSessionRequest;
    static constexpr std::string_view name = "CreateSessionRequest";
    static constexpr auto fields = std::tuple{
        field("userId", &C::user_id, OmitAbsent),
        field("aiIntegrationId", &C::ai_integration_id, OmitAbsent),
        field("encrypted", &C::encrypted, OmitAbsent),
        field("temperature", &C::temperature, OmitAbsent),
        field("thinkingEnabled", &C::thinking_enabled, OmitAbsent),
        field("thinkingBudget", &C::thinking_budget, OmitAbsent),
    };
};

// Both members are required, so one group without a name refuses the profile that lists it, and
// with it the whole AuthResponse.
template <>
struct base::json::Record<t::UserGroupResponse> {
    static constexpr std::string_view name = "UserGroupResponse";
    static constexpr auto fields = std::tuple{
        field("id", &t::UserGroupResponse::id),
        field("name", &t::UserGroupResponse::name),
    };
};

// Only id, username and email are required. The three lists may be left out and are then empty.
template <>
struct base::json::Record<t::UserProfile> {
    using U = t::UserProfile;
    static constexpr std::string_view name = "UserProfile";
    static constexpr bool optionals_in_arrays = true;
    static constexpr auto fields = std::tuple{
        field("id", &U::id),
        field("username", &U::username),
        field("email", &U::email),
        field("displayName", &U::display_name),
        field("avatarUrl", &U::avatar_url),
        field("bio", &U::bio),
        field("roles", &U::roles, Default),
        field("permissions", &U::permissions, Default),
        field("groups", &U::groups, Default),
        field("requiresPasskeyEnrollment", &U::requires_passkey_enrollment, Default),
    };
};

template <>
struct base::json::Record<t::AuthResponse> {
    using A = t::AuthResponse;
    static constexpr std::string_view name = "AuthResponse";
    static constexpr auto fields = std::tuple{
        field("refreshToken", &A::refresh_token),
        field("accessToken", &A::access_token),
        field("tokenType", &A::token_type, Default),
        field("expiresIn", &A::expires_in),
        field("user", &A::user),
    };
};

namespace torvane_sdk {

std::string Uuid::text() const { return base::uuid_text(bytes); }

// Failure is reported without a reason; detail::uuid_refusal works one out from the same text when
// a message is needed.
std::optional<Uuid> Uuid::parse(std::string_view text) {
    const auto bytes = base::parse_uuid(text);
    if (!bytes) return std::nullopt;
    return Uuid{*bytes};
}

// Explains a refused text by checking it again, step by step, and reports the first problem found.
// It does not test whether the text really was refused, so a well-formed UUID passed in gets the
// "not a UUID" sentence.
std::string detail::uuid_refusal(std::string_view text) {
    // Only one wrapping is taken off, either the nine-character prefix or one pair of braces. A
    // prefixed text that also has braces keeps them: 36 + 2 gives 38 characters and a length
    // error. "{}" shrinks to nothing and is reported with length 0.
    std::string_view digits = text;
    if (digits.starts_with("urn:uuid:"))
        digits.remove_prefix(9);
    else if (digits.size() >= 2 && digits.front() == '{' && digits.back() == '}')
        digits = digits.substr(1, digits.size() - 2);
    std::string reason;
    if (digits.size() != 32 && digits.size() != 36) {
        reason = "invalid length: expected 32 hexadecimal digits, or 36 characters with hyphens, found " +
                 std::to_string(digits.size());
    } else {
        // The length alone picks the form. With 32 characters a hyphen anywhere is an error; with
        // 36 the hyphens must stand at indexes 8, 13, 18 and 23, which leaves 32 places for
        // digits.
        const bool hyphens = digits.size() == 36;
        // The loop ends as soon as a reason is set, so the leftmost wrong character is the one
        // named.
        for (std::size_t i = 0; i < digits.size() && reason.empty(); ++i) {
            const char c = digits[i];
            const bool hyphen_place = hyphens && (i == 8 || i == 13 || i == 18 || i == 23);
            const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            // The position is one-based and counts from after a removed prefix or brace: in
            // "{0g...}" with 36 characters inside, the g stands at index 1 and is reported "at 2".
            if (hyphen_place ? c != '-' : !hex)
                reason = "invalid character: expected " +
                         std::string(hyphen_place ? "a hyphen" : "a hexadecimal digit") + " at " +
                         std::to_string(i + 1);
        }
        // Reached when length, hyphens and digits all pass the checks above.
        if (reason.empty()) reason = "not a UUID";
    }
    return "UUID parsing failed: " + reason;
}

// The switch has no default label, so compilers that check enumerations can point at a status
// added without a word here. The return after it covers a value cast from outside the enumeration.
std::string_view display_text(AgentStatus status) {
    switch (status) {
    case AgentStatus::Active: return "active";
    case AgentStatus::Inactive: return "inactive";
    case AgentStatus::Paused: return "paused";
    case AgentStatus::Error: return "error";
    case AgentStatus::Initializing: return "initializing";
    case AgentStatus::Stopped: return "stopped";
    }
    return "unknown";
}

// The list is read as one value: either all agents are returned or an error, never the readable
// part.
base::Result<std::vector<Agent>> read_agents(std::string_view text) {
    return base::json::from_text<std::vector<Agent>>(text);
}
base::Result<AgentRuntime> read_runtime(std::string_view text) { return base::json::from_text<AgentRuntime>(text); }
base::Result<StreamChunk> read_chunk(std::string_view text) { return base::json::from_text<StreamChunk>(text); }
// Two levels of emptiness must be kept apart: an error means the text could not be read, while a
// successful result holding nullopt means the service answered null.
base::Result<std::optional<ActiveRunResponse>> read_active_run(std::string_view text) {
    return base::json::from_text<std::optional<ActiveRunResponse>>(text);
}
base::Result<std::vector<AgentRunWithTurnsResponse>> read_runs(std::string_view text) {
    return base::json::from_text<std::vector<AgentRunWithTurnsResponse>>(text);
}
base::Result<ChatSession> read_session(std::string_view text) { return base::json::from_text<ChatSession>(text); }
base::Result<std::vector<ChatSession>> read_sessions(std::string_view text) {
    return base::json::from_text<std::vector<ChatSession>>(text);
}
base::Result<AuthResponse> read_auth_response(std::string_view text) {
    return base::json::from_text<AuthResponse>(text);
}

// Returns a plain string because writing has no failure to report.
std::string session_request_body(const CreateSessionRequest& request) { return base::json::to_text(request); }

} // namespace torvane_sdk
