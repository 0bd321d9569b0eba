/*
 * Lists an agent's chat sessions, newest first, marking those that belong to the user. The verb
 * settles the agent, fetches its sessions and passes them with the caller's identities to the
 * renderer, which needs no network and can be called alone. One time key, the last message or else
 * the start, decides both the order and the age shown, so the two cannot disagree.
 */
#include "plugins/torvane/agents.hpp"
#include "plugins/torvane/format.hpp"
#include "plugins/torvane/verbs.hpp"
#include "plugins/util/text.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallowin::plugins::torvane {
namespace {

std::int64_t time_key(const TSession& s) { return s.last_message_at.value_or(s.started_at); }

// Blanks around the owner are ignored, so " ann " matches the identity "ann". A missing or blank
// owner is nobody's, even if the identity list held an empty string.
bool is_mine(const TSession& s, const std::vector<std::string>& identities) {
    if (!s.identity_id) return false;
    const std::string_view owner = base::trim(*s.identity_id);
    return !owner.empty() && std::ranges::find(identities, owner) != identities.end();
}

std::string session_entry(const TSession& s, const std::vector<std::string>& identities, const util::Clock& clock) {
    const std::string title = util::one_line(s.title.value_or(""), 80);
    std::string entry = fmt::format("{} · {} · {} messages · last {}", util::one_line(s.session_id, 128),
                                    title.empty() ? std::string("(untitled)") : fmt::format("“{}”", title),
                                    s.message_count, util::relative_age(whole_seconds(time_key(s)), clock));
    if (is_mine(s, identities)) entry += " · yours";
    if (s.is_active) entry += " · active";
    if (s.is_encrypted) entry += " · encrypted (read it in torvane)";
    // The run's error is shown only behind its status; with a blank status it is left out too.
    if (s.last_run_status && !base::trim(*s.last_run_status).empty()) {
        entry += " · last run " + status_word(*s.last_run_status);
        if (s.last_run_error)
            if (const std::string error = util::one_line(*s.last_run_error, 160); !error.empty()) entry += ": " + error;
    }
    if (const std::string summary = util::one_line(s.summary.value_or(""), 120); !summary.empty())
        entry += "\n   " + summary;
    return entry;
}

} // namespace

// Takes the sessions by value because it sorts them in place.
std::string render_sessions(std::string_view label, std::vector<TSession> sessions, std::uint64_t limit,
                            const std::vector<std::string>& identities, const util::Clock& clock) {
    if (sessions.empty()) return fmt::format("{} has no sessions yet — torvane.ask starts one.", label);
    // Sessions with the same time keep the order the service sent them in.
    std::ranges::stable_sort(sessions, [](const TSession& a, const TSession& b) { return time_key(a) > time_key(b); });
    std::vector<std::string> entries;
    // Only the sessions within the limit are rendered, after sorting, so the cut drops the oldest.
    for (std::size_t i = 0; i < sessions.size() && i < limit; ++i)
        entries.push_back(session_entry(sessions[i], identities, clock));
    // The number is the full count: with 30 sessions and a limit of 10, the header says 30 above
    // at most ten entries.
    const std::string header = fmt::format("{} sessions with {} (session id · title · messages · last message), newest "
                                           "first — pass a session id to torvane.history or torvane.ask:",
                                           sessions.size(), label);
    return lines_within_budget(header, entries, sessions.size(), "raise `limit`");
}

// The identities come from the caller; an empty list only means that no session is marked as the
// user's.
Explained<std::string> sessions_verb(const TorvaneCallContext& context, const request::Sessions& args,
                                     const std::vector<std::string>& identities) {
    auto agent = agent_id_and_label(context, args.agent);
    if (!agent) return std::unexpected(std::move(agent).error());
    auto sessions = get_or_explain(context, "/api/agent/agents/" + agent->id.text() + "/sessions",
                                   "the sessions of " + agent->label, &read_sessions);
    if (!sessions) return std::unexpected(std::move(sessions).error());
    return render_sessions(agent->label, std::move(*sessions), args.limit, identities, context.clock);
}

} // namespace tallowin::plugins::torvane
