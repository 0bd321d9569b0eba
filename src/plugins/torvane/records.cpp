#include "plugins/torvane/records.hpp"

#include "torvane-sdk/json_codecs.hpp"

namespace json = base::json;
using json::Default;
using json::field;
namespace pt = tallowin::plugins::torvane;

template <>
struct base::json::Record<pt::TAgent> {
    using A = pt::TAgent;
    static constexpr std::string_view name = "TAgent";
    static constexpr auto fields = std::tuple{
        field("id", &A::id, Default),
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

template <>
struct base::json::Record<pt::TSession> {
    using S = pt::TSession;
    static constexpr std::string_view name = "TSession";
    static constexpr auto fields = std::tuple{
        field("sessionId", &S::session_id, Default),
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

namespace tallowin::plugins::torvane {

base::Result<TAgent> read_agent(std::string_view text) { return json::from_text<TAgent>(text); }
base::Result<std::vector<TAgent>> read_agents(std::string_view text) {
    return json::from_text<std::vector<TAgent>>(text);
}
base::Result<TSession> read_session(std::string_view text) { return json::from_text<TSession>(text); }
base::Result<std::vector<TSession>> read_sessions(std::string_view text) {
    return json::from_text<std::vector<TSession>>(text);
}
base::Result<std::vector<THit>> read_hits(std::string_view text) { return json::from_text<std::vector<THit>>(text); }

} // namespace tallowin::plugins::torvane
