/*
 * Answers the torvane.agent verb with a short text report on one agent. The agent is resolved
 * first, because its id and label go into the two requests that follow: recent runs on a second
 * thread, live status on the calling one. Failing to find the agent fails the verb, while a failed
 * runs or status request just turns its own line into "unknown" with the reason. The line builders
 * at the top each render one part of the report.
 */
#include "plugins/torvane/agents.hpp"
#include "plugins/torvane/format.hpp"
#include "plugins/torvane/verbs.hpp"
#include "plugins/util/text.hpp"
#include "plugins/util/when.hpp"

#include "base/text.hpp"
#include "platform/text.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace tallowin::plugins::torvane {
namespace {

// Caps the listed runs, not the count: with 7 in flight the text says 7 and lists the first 5.
constexpr std::size_t kActiveRunsListed = 5;

std::string runs_line(const TAgent& agent, const util::Clock& clock) {
    const std::string last =
        agent.last_execution_at ? "last ran " + util::when(*agent.last_execution_at, clock) : "never ran";
    // Returning here also keeps the division below away from a zero total.
    if (agent.total_executions < 1) return "runs: none yet · " + last;
    // Rounded to a whole percent: 7 successes of 9 runs give 77.8, shown as 78%.
    const double percent = std::round(static_cast<double>(agent.successful_executions) /
                                      static_cast<double>(agent.total_executions) * 100.0);
    return fmt::format("runs: {} ({} ok, {} failed — {}% success) · {}", agent.total_executions,
                       agent.successful_executions, agent.failed_executions, static_cast<std::int64_t>(percent), last);
}

std::string instance_line(const Explained<TStatus>& status) {
    if (!status) return fmt::format("instance: unknown ({})", status.error());
    return fmt::format("instance: {} · {} queued · memory {} of {} tokens ({})",
                       status->is_running ? "started" : "not started", status->queue_size, status->memory.tokens,
                       status->memory.max_tokens, util::one_line(status->memory.utilization, 12));
}

std::string busy_part(const Explained<std::vector<TRun>>& runs, const util::Clock& clock) {
    if (!runs) return fmt::format("busy: unknown ({})", runs.error());
    // Pointers into *runs, valid as long as the caller's vector is left alone.
    std::vector<const TRun*> active;
    for (const TRun& run : *runs)
        if (is_in_flight(run.status)) active.push_back(&run);
    if (!active.empty()) {
        std::string text = fmt::format("busy: {} run{} in flight (torvane.run_cancel stops one):", active.size(),
                                       active.size() == 1 ? "" : "s");
        for (std::size_t i = 0; i < active.size() && i < kActiveRunsListed; ++i) {
            const TRun& run = *active[i];
            // A duration needs both the RUNNING status and a start time; a queued run, or a
            // running one without a start, shows its status word instead.
            const bool running = platform::text::equal_ignoring_ascii_case(run.status, "RUNNING");
            std::string state = running && run.started_at
                                    ? "running for " + duration_text(now_millis(clock) - *run.started_at)
                                    : status_word(run.status);
            const std::string message = util::one_line(run.message, 100);
            text += fmt::format("\n- {} · {}{}", run.run_id.text(), state,
                                message.empty() ? std::string() : fmt::format(" · “{}”", message));
        }
        return text;
    }
    if (runs->empty()) return "busy: no — it has no runs yet";
    // The list is not taken to be in time order. A run with no start time counts as 0, and on
    // equal times the one further down the list wins because of >=.
    const TRun* latest = &runs->front();
    for (const TRun& run : *runs)
        if (run.started_at.value_or(0) >= latest->started_at.value_or(0)) latest = &run;
    std::string age;
    // Age is measured from the end of the run when that is known, else from its start; with
    // neither, no age is shown.
    if (const auto at = latest->completed_at ? latest->completed_at : latest->started_at)
        age = " " + util::relative_age(whole_seconds(*at), clock);
    return fmt::format("busy: no — nothing queued or running (last run {}{})", status_word(latest->status), age);
}

// An id is fetched directly. A name costs one request for the whole list, and the matching list
// record is used as it is, without a second fetch.
Explained<TAgent> find_agent(const TorvaneCallContext& context, const AgentRef& ref) {
    if (const auto* id = std::get_if<torvane_sdk::Uuid>(&ref))
        return get_or_explain(context, "/api/agent/agents/" + id->text(), "agent " + id->text(), &read_agent);
    auto agents = list_agents(context);
    if (!agents) return std::unexpected(std::move(agents).error());
    return resolve_agent(*agents, std::get<AgentName>(ref));
}

} // namespace

Explained<std::string> agent_verb(const TorvaneCallContext& context, const request::Agent& args) {
    auto agent = find_agent(context, args.agent);
    if (!agent) return std::unexpected(std::move(agent).error());
    const std::string label = agent_label(*agent);
    const std::string id = agent->id.text();
    // Holds an error until the reader thread overwrites it, so it has a defined value from the
    // start.
    Explained<std::vector<TRun>> runs = std::unexpected(std::string("the runs were not read"));
    {
        // The two requests overlap, so the wait is about that of the slower one. The lambda
        // captures locals by reference, which works because the thread is joined before they go
        // out of scope.
        std::jthread reader([&] {
            runs = get_or_explain(context, "/api/agent/" + id + "/chat/runs?limit=10", label + "'s recent runs",
                                  &read_runs);
        });
        const Explained<TStatus> status =
            get_or_explain(context, "/api/agent/" + id + "/status", label + "'s live status", &read_status);
        // `runs` is written by the reader without a lock; this join is what makes reading it in
        // busy_part free of a race.
        reader.join();

        std::vector<std::string> lines{fmt::format("{} · {} · {}", label, id, status_word(agent->status))};
        // Descriptions are text from the service, so they are sanitized before being clipped and
        // added; an empty result adds no line. The system prompt below gets the same treatment
        // with a longer limit.
        if (std::string about = util::clip(util::sanitize_untrusted(agent->description), 400); !about.empty())
            lines.push_back(std::move(about));
        lines.push_back(runs_line(*agent, context.clock));
        if (agent->last_start_error && !base::trim(*agent->last_start_error).empty())
            lines.push_back(fmt::format(
                "last start failed{}: {}",
                agent->last_start_error_at ? " " + util::when(*agent->last_start_error_at, context.clock) : "",
                util::one_line(*agent->last_start_error, 240)));
        lines.push_back(instance_line(status));
        lines.push_back(busy_part(runs, context.clock));
        if (std::string prompt = util::clip(util::sanitize_untrusted(agent->system_prompt), 600); !prompt.empty())
            lines.push_back("instructions (its system prompt, opening):\n" + prompt);
        return fmt::format("{}", fmt::join(lines, "\n"));
    }
}

} // namespace tallowin::plugins::torvane
