// Listing the recent runs of the user's agents for the agents panel.

#include "agents/torvane/runs.hpp"

#include "agents/claude_text.hpp"
#include "agents/torvane/log_targets.hpp"
#include "agents/torvane/phase.hpp"
#include "base/log.hpp"
#include "base/rfc3339.hpp"
#include "base/text.hpp"
#include "platform/text.hpp"
#include "torvane-sdk/client.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace tallowin::agents::torvane {
namespace {

// Polls the service in two stages: the agent list, refetched only once it has aged past its
// interval, then the last runs of a chosen few agents, asked at the same time. The answers are
// converted, thinned to those going on or lately ended, and sorted for the panel. The watch state
// carries the list and the set of active agents between polls. That set feeds back into the
// choice, so an agent with a run under way is asked again even if its last activity looks old.
constexpr std::uint32_t kRunsPerAgent = 3;
constexpr std::size_t kFewestAsked = 8;
constexpr std::size_t kMessageChars = 140;
constexpr std::size_t kErrorChars = 120;

using RunTime = std::chrono::sys_time<std::chrono::milliseconds>;

// Times the activity log can hold (nanoseconds since the epoch) and no earlier than the epoch.
std::optional<RunTime> run_time(const std::optional<std::int64_t>& ms) {
    // Largest count of milliseconds that still fits in 64 bits as nanoseconds: 9,223,372,036,854,
    // which falls in the year 2262. Anything above it would overflow when the activity log
    // converts the time.
    constexpr std::int64_t kLatest = std::numeric_limits<std::int64_t>::max() / 1'000'000;
    if (!ms || *ms < 0 || *ms > kLatest) return std::nullopt;
    return RunTime(std::chrono::milliseconds(*ms));
}

// The end counts before the start, so a long run that has just finished is judged and sorted by
// its finish.
std::optional<RunTime> time_of(const TorvaneRun& run) { return run.completed_at ? run.completed_at : run.started_at; }

bool going(RunStatus s) { return s == RunStatus::Pending || s == RunStatus::Running; }

// Runs still going stay whatever their age. Others, unknown statuses included, need a time no
// older than `recent`; with neither an end nor a start they are dropped.
bool retained(const TorvaneRun& run, Utc now, std::chrono::milliseconds recent) {
    if (going(run.status)) return true;
    const auto at = time_of(run);
    return at && now - *at <= recent;
}

int group_of(RunStatus s) { return s == RunStatus::Running ? 0 : s == RunStatus::Pending ? 1 : 2; }

// Within a group the newest comes first and runs without a time go last. Two without a time
// compare as equal, which the sort needs for a consistent order, and keep the order they arrived
// in.
void sort_for_display(std::vector<TorvaneRun>& runs) {
    std::stable_sort(runs.begin(), runs.end(), [](const TorvaneRun& a, const TorvaneRun& b) {
        if (group_of(a.status) != group_of(b.status)) return group_of(a.status) < group_of(b.status);
        const auto ta = time_of(a);
        const auto tb = time_of(b);
        if (ta && tb) return *ta > *tb;
        return ta.has_value() && !tb.has_value();
    });
}

// Pinned agents first, then the recent ones newest first, up to the limit.
std::vector<WatchedAgent> choose_agents(const TorvaneWatchState& state, Utc now, const WatchTiming& timing) {
    const Utc cutoff = now - timing.recent_agent;
    std::vector<const WatchedAgent*> pinned;
    std::vector<const WatchedAgent*> recent;
    for (const auto& a : state.agents) {
        if (state.active_agents.contains(a.id))
            pinned.push_back(&a);
        else if (a.last_active && *a.last_active >= cutoff)
            recent.push_back(&a);
    }
    // Dereferencing last_active relies on the loop above, which lets in only agents that have one.
    std::stable_sort(recent.begin(), recent.end(),
                     [](const WatchedAgent* a, const WatchedAgent* b) { return *a->last_active > *b->last_active; });
    // The limit grows with the active agents so that they are not cut off. With two active, up to
    // six recent ones fit beside them; with ten active, the limit is ten and the recent ones get
    // no place.
    const std::size_t limit = std::max(kFewestAsked, state.active_agents.size());
    std::vector<WatchedAgent> chosen;
    for (const auto* list : {&pinned, &recent})
        for (const WatchedAgent* a : *list)
            if (chosen.size() < limit) chosen.push_back(*a);
    return chosen;
}

} // namespace

std::string describe_error(std::string_view error_text) {
    const std::string lower = platform::text::ascii_lower(error_text);
    const auto has = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
    // The client reports every 401 and 403 as an authentication error.
    if (has("401") || has("unauthorized") || has("403") || has("authentication error"))
        return "torvane turned the sign-in down — sign in to Obrix again in settings.";
    // Tested after the sign-in words, so a text that holds both kinds is reported as a sign-in
    // problem.
    if (has("connect") || has("dns") || has("timed out")) return "torvane can't be reached right now.";
    std::string sentence = "torvane: ";
    sentence += claude::clip(error_text, kErrorChars);
    return sentence;
}

RunStatus run_status_of(const std::optional<std::string>& text) {
    if (!text) return RunStatus::Unknown;
    const std::string s = platform::text::ascii_lower(*text);
    if (s == "pending" || s == "queued") return RunStatus::Pending;
    if (s == "running" || s == "active") return RunStatus::Running;
    if (s == "completed" || s == "done" || s == "succeeded") return RunStatus::Completed;
    if (s == "failed" || s == "error") return RunStatus::Failed;
    if (s == "cancelled" || s == "canceled") return RunStatus::Cancelled;
    return RunStatus::Unknown;
}

// For "\r\n  Fix it \r\n" the first line is empty once its carriage return is gone and is skipped;
// the second gives "Fix it". A message of blank lines gives an empty string.
std::string message_line(std::string_view message) {
    for (std::string_view line : base::split(message, '\n')) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = base::trim(line);
        if (!line.empty()) return claude::clip(line, kMessageChars);
    }
    return {};
}

std::optional<Utc> read_last_active(std::string_view text) {
    // "2026-05-02T10:00:00" has exactly 19 characters with the T at index 10, so it is read again
    // with a Z added. A text that fails both readings gives no time, and its agent is then asked
    // only while it is active.
    auto read = base::read_rfc3339(text);
    // Without an offset only the "T" form counts, taken as UTC.
    if (!read && text.size() >= 19 && text[10] == 'T') read = base::read_rfc3339(std::string(text) + "Z");
    if (!read) return std::nullopt;
    return std::chrono::time_point_cast<Utc::duration>(read->seconds) +
           std::chrono::duration_cast<Utc::duration>(read->fraction);
}

TorvaneRun torvane_run(const WatchedAgent& agent, const torvane_sdk::AgentRunWithTurnsResponse& run) {
    TorvaneRun out;
    out.agent_name = agent.name;
    out.session_id = run.session_id;
    out.message = run.message ? message_line(*run.message) : std::string();
    // A blank error text counts as none, so the end entry of a failed run says that no reason was
    // given.
    if (run.error_message && !base::trim(*run.error_message).empty()) out.error_message = run.error_message;
    out.agent_id = agent.id;
    out.run_id = run.run_id.bytes;
    // Both counts are widened before the addition, so the sum is made in 64 bits.
    out.tokens = std::int64_t{run.total_input_tokens} + std::int64_t{run.total_output_tokens};
    out.started_at = run_time(run.started_at);
    out.completed_at = run_time(run.completed_at);
    out.turn_count = run.turn_count;
    out.status = run_status_of(run.status);
    return out;
}

PollResult poll_runs(TorvaneWatchState& state, const torvane_sdk::TorvaneClient& client, Utc now,
                     const WatchSetup& setup) {
    const WatchTiming& timing = setup.timing;
    if (!state.agents_fetched_at || setup.clocks.mono() - *state.agents_fetched_at >= timing.agent_list) {
        auto listed = client.list_agents();
        // Returning here leaves the old list and its fetch time in place, so the next poll tries
        // the list again.
        if (!listed) return std::unexpected(describe_error(listed.error().display()));
        state.agents.clear();
        state.agents.reserve(listed->size());
        for (const auto& a : *listed)
            state.agents.push_back({a.name, a.id.bytes,
                                    a.last_execution_at ? read_last_active(*a.last_execution_at) : std::nullopt});
        state.agents_fetched_at = setup.clocks.mono();
    }

    const std::vector<WatchedAgent> chosen = choose_agents(state, now, timing);
    if (chosen.empty()) {
        state.active_agents.clear();
        return std::vector<TorvaneRun>{};
    }
    using Answer = torvane_sdk::TorvaneResult<std::vector<torvane_sdk::AgentRunWithTurnsResponse>>;
    const auto answers = all_at_once<Answer>(chosen.size(), [&](std::size_t i) {
        return client.list_agent_runs(torvane_sdk::Uuid{chosen[i].id}, kRunsPerAgent);
    });

    std::vector<TorvaneRun> kept;
    std::optional<std::string> first_failure;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        // One agent's failure does not lose the runs of the others. Only the first failure's text
        // is kept for the panel.
        if (!answers[i]) {
            const std::string text = answers[i].error().display();
            base::log::debug(kWatcherLog, "agents :: torvane runs for {}: {}", chosen[i].name, text);
            if (!first_failure) first_failure = text;
            continue;
        }
        for (const auto& r : *answers[i]) {
            TorvaneRun run = torvane_run(chosen[i], r);
            if (retained(run, now, timing.recent_run)) kept.push_back(std::move(run));
        }
    }
    if (kept.empty() && first_failure && state.active_agents.empty())
        return std::unexpected(describe_error(*first_failure));
    // Rebuilt from this poll's runs, after the choice of agents has used the old set. The next
    // poll pins the agents entered here.
    state.active_agents.clear();
    for (const auto& run : kept)
        if (going(run.status)) state.active_agents.insert(run.agent_id);
    sort_for_display(kept);
    return kept;
}

} // namespace tallowin::agents::torvane
