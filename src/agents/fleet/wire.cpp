/*
 * Translates sessions in both directions between the local model and the bridge messages. Going
 * out, missing values become empty strings or zeros and brief mode blanks the written texts;
 * coming in, empty strings and times of zero or less become missing values again. The functions
 * keep no state, so the same session and brief flag can be converted again for comparison, which
 * the worker relies on to detect changes.
 */
#include "agents/fleet/wire.hpp"

#include "platform/helpers.hpp"
#include "rest/clean_line.hpp"
#include "version.hpp"

#include <algorithm>

namespace tallowin::fleet {

namespace {

// Uses the raw tick count as milliseconds, so the session clock type has to tick in milliseconds.
// Zero stands for a missing time, which time_of turns back into nullopt.
std::int64_t ms_of(const std::optional<claude::Time>& at) { return at ? at->time_since_epoch().count() : 0; }

std::optional<claude::Time> time_of(std::int64_t ms) {
    if (ms <= 0) return std::nullopt;
    return claude::Time(std::chrono::milliseconds(ms));
}

std::optional<std::string> text_of(const std::string& wire) {
    if (wire.empty()) return std::nullopt;
    return hub::clean_line(wire);
}

// Must agree with status_of: "busy" and "idle" are the two words that map back to their own types,
// and other text travels as it is. A fourth alternative in the variant would make the final
// std::get throw.
std::string status_word(const claude::SessionStatus& status) {
    if (std::holds_alternative<claude::Busy>(status)) return "busy";
    if (std::holds_alternative<claude::Idle>(status)) return "idle";
    return std::get<claude::OtherStatus>(status).text;
}

claude::SessionStatus status_of(const std::string& word) {
    if (word == "busy") return claude::Busy{};
    if (word == "idle") return claude::Idle{};
    return claude::OtherStatus{hub::clean_line(word)};
}

} // namespace

hub::bridge::AgentSession session_to_wire(const claude::ClaudeSession& session, bool brief) {
    hub::bridge::AgentSession wire;
    wire.session_id = session.session_id;
    wire.name = session.name;
    wire.cwd = platform::tilde_path(session.cwd);
    wire.status = status_word(session.status);
    wire.status_since_ms = ms_of(session.status_updated_at);
    wire.started_at_ms = ms_of(session.started_at);
    // Name, folder, model, counters and times are sent in both modes; these four fields simply
    // stay empty when brief.
    if (!brief) {
        wire.title = session.title.value_or("");
        wire.last_prompt = session.last_prompt.value_or("");
        wire.narration = session.narration.value_or("");
        wire.last_text = session.last_text.value_or("");
    }
    // Brief mode keeps the tool name and its time, so the receiver can still show which tool ran,
    // but not on what.
    if (session.action)
        wire.action = hub::bridge::ToolAction{.tool = session.action->tool,
                                              .summary = brief ? std::string() : session.action->summary,
                                              .at_ms = ms_of(session.action->at)};
    wire.asking = session.asking;
    wire.model = session.model.value_or("");
    wire.output_tokens = session.output_tokens;
    wire.commits = session.commits;
    for (const auto& helper : session.helpers)
        wire.helpers.push_back({.description = brief ? std::string() : helper.label,
                                .agent_type = helper.agent_type,
                                .active = helper.active});
    wire.last_event_at_ms = ms_of(session.last_event_at);
    return wire;
}

hub::bridge::AgentReport build_report(const FleetIdentity& identity, const std::vector<claude::ClaudeSession>& sessions,
                                      const ReportShape& shape) {
    hub::bridge::AgentReport report;
    report.instance = hub::bridge::Instance{.instance_id = identity.instance_id,
                                            .host = identity.name,
                                            .platform = "linux",
                                            .app_version = std::string(kVersion),
                                            .started_at_ms = identity.started_at_ms};
    report.seq = shape.seq;
    report.sent_at_ms = shape.now_ms;
    report.leaving = shape.leaving;
    // A caller that cuts its period down to whole seconds can arrive at 0; a period of 500 ms
    // gives 0 and is sent as 1.
    report.heartbeat_s = std::max<std::uint32_t>(shape.heartbeat_s, 1);
    report.detail = shape.brief ? hub::bridge::Detail::StatusOnly : hub::bridge::Detail::Everything;
    // The empty session list of a goodbye is enforced here, whatever the caller passes in.
    if (!shape.leaving)
        for (const auto& session : sessions)
            report.sessions.push_back(session_to_wire(session, shape.brief));
    return report;
}

claude::ClaudeSession session_from_wire(const hub::bridge::AgentSession& wire) {
    claude::ClaudeSession session;
    session.session_id = wire.session_id;
    session.name = hub::clean_line(wire.name);
    session.cwd = hub::clean_line(wire.cwd);
    session.kind = "remote";
    // Helpers carry no id on the wire, so one is made from the session id and the position:
    // session "s1" gives "s1-0" and "s1-1". The ids therefore follow the order of the list, and a
    // helper that moves in it gets another id.
    for (std::size_t n = 0; n < wire.helpers.size(); ++n) {
        const auto& helper = wire.helpers[n];
        // A brief sender leaves the description empty, so the agent type becomes the label, and
        // the fixed word "helper" is used when that is empty too.
        std::string label = !helper.description.empty() ? helper.description
                            : !helper.agent_type.empty() ? helper.agent_type
                                                         : std::string("helper");
        session.helpers.push_back({.id = wire.session_id + "-" + std::to_string(n),
                                   .label = hub::clean_line(label),
                                   .agent_type = hub::clean_line(helper.agent_type),
                                   .modified_at = {},
                                   .active = helper.active});
    }
    session.title = text_of(wire.title);
    session.last_prompt = text_of(wire.last_prompt);
    session.narration = text_of(wire.narration);
    session.last_text = text_of(wire.last_text);
    session.model = text_of(wire.model);
    if (wire.action)
        session.action = claude::SessionAction{.tool = hub::clean_line(wire.action->tool),
                                               .summary = hub::clean_line(wire.action->summary),
                                               .at = time_of(wire.action->at_ms)};
    // The two known words become their own types; other words are cleaned first, since they come
    // from another computer.
    session.status = status_of(wire.status);
    session.output_tokens = wire.output_tokens;
    session.commits = wire.commits;
    session.asking = wire.asking;
    session.status_updated_at = time_of(wire.status_since_ms);
    session.started_at = time_of(wire.started_at_ms);
    session.last_event_at = time_of(wire.last_event_at_ms);
    return session;
}

} // namespace tallowin::fleet
