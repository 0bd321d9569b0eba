// The listed runs as activity: their starts and ends, the machines their
// agents run on, and the steps of the runs still going.

#include "agents/torvane/activity.hpp"

#include "agents/activity/text.hpp"
#include "agents/torvane/log_targets.hpp"
#include "agents/torvane/phase.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "torvane-sdk/client.hpp"

#include <algorithm>
#include <set>

namespace tallowin::agents::torvane {
namespace {

// Turns the listed runs into log entries in two passes: starts and ends for the whole list, then
// the buffered steps of a few runs still going. Machine labels are looked up first because both
// passes put them into the source of their entries. The lookup works through the runtime cache in
// the watch state, the one thing here that lasts from call to call. Repeated calls are expected,
// so entries are keyed by run id and not by time of reading. A failed request costs only its own
// label or steps and is logged at debug level.
constexpr std::size_t kRunsStepped = 4;

using Labels = std::map<Uuid, std::string>;

// Fetches the runtimes that are due, forgets those of agents long without runs.
Labels machine_labels(RuntimeCache& cache, const torvane_sdk::TorvaneClient& client,
                      const std::vector<TorvaneRun>& runs, const WatchSetup& setup) {
    const WatchTiming& timing = setup.timing;
    const Mono started = setup.clocks.mono();
    // Two runs of one agent give a single request, because an id already in this list is not added
    // again. The order matters later: answer i belongs to due[i].
    std::vector<Uuid> due;
    std::set<Uuid> listed;
    for (const auto& run : runs) {
        listed.insert(run.agent_id);
        const auto held = cache.find(run.agent_id);
        const bool stale = held == cache.end() || started - held->second.fetched_at >= timing.runtime_refresh;
        if (stale && std::find(due.begin(), due.end(), run.agent_id) == due.end()) due.push_back(run.agent_id);
    }
    if (!due.empty()) {
        using Answer = torvane_sdk::TorvaneResult<torvane_sdk::AgentRuntime>;
        const auto answers = all_at_once<Answer>(
            due.size(), [&](std::size_t i) { return client.agent_runtime(torvane_sdk::Uuid{due[i]}); });
        // Read after the answers are in, so a slow service does not use up part of the refresh
        // interval.
        const Mono fetched = setup.clocks.mono();
        for (std::size_t i = 0; i < due.size(); ++i) {
            // Stays empty after a failed request and for an agent that does not run on a machine.
            // Either way it is stored with the fetch time, so the agent is not asked again until
            // runtime_refresh has passed, and a label held before is replaced.
            std::optional<std::string> label;
            if (!answers[i]) {
                base::log::debug(kWatcherLog, "activity :: torvane runtime of {}: {}", base::uuid_text(due[i]),
                                 answers[i].error().display());
            } else if (answers[i]->mode == torvane_sdk::AgentRuntimeMode::Machine) {
                const auto& machine = answers[i]->machine;
                label = machine && !machine->label.empty() ? machine->label : std::string("a machine");
            }
            cache[due[i]] = {std::move(label), fetched};
        }
    }
    const Mono now = setup.clocks.mono();
    // Both conditions are needed: an agent with a listed run keeps its place however old the fetch
    // is, and one without runs keeps it until runtime_forget has passed.
    std::erase_if(cache, [&](const auto& held) {
        return now - held.second.fetched_at >= timing.runtime_forget && !listed.contains(held.first);
    });
    Labels labels;
    for (const auto& [agent, held] : cache)
        if (held.label) labels.emplace(agent, *held.label);
    return labels;
}

// Nothing means the machine is not known here; the step reader may then still take one from the
// chunks.
std::optional<std::string> label_of(const Labels& labels, const Uuid& agent) {
    const auto it = labels.find(agent);
    return it == labels.end() ? std::nullopt : std::optional<std::string>(it->second);
}

activity::Time log_time(std::chrono::sys_time<std::chrono::milliseconds> t) {
    return std::chrono::time_point_cast<activity::Duration>(t);
}

void add_start_and_end(std::vector<activity::ActivityEvent>& out, const TorvaneRun& run,
                       const std::optional<std::string>& machine, activity::Time now) {
    // Without a start time the run gets no entry at all, not even for its end.
    if (!run.started_at) return;
    const std::string key = "torvane/" + base::uuid_text(run.run_id);
    const activity::ActivitySource source{activity::TorvaneSource{run.agent_name, machine, run.agent_id, run.run_id}};
    const activity::Time started = log_time(*run.started_at);

    activity::ActivityEvent::New start;
    // The message is clipped alone and then again with its prefix, so the whole line keeps to
    // kLineChars.
    std::string line = "started: ";
    line += run.message.empty() ? std::string("a run") : activity::clip_line(run.message, activity::kLineChars);
    start.text = activity::clip_line(line, activity::kLineChars);
    if (!run.message.empty()) start.steps.push_back({"asked", activity::Plain{run.message}});
    start.dedup_key = key + "/started";
    start.source = source;
    start.at = started;
    start.kind = activity::ActivityKind::Started;
    out.emplace_back(std::move(start));

    activity::ActivityEvent::New end;
    switch (run.status) {
    case RunStatus::Completed:
        end.text = "finished";
        end.kind = activity::ActivityKind::Finished;
        break;
    case RunStatus::Failed:
        end.text = "failed: ";
        end.text += run.error_message ? activity::summary_line(*run.error_message, activity::kLineChars)
                                      : std::string("no reason given");
        end.text = activity::clip_line(end.text, activity::kLineChars);
        end.kind = activity::ActivityKind::Failed;
        end.is_error = true;
        break;
    case RunStatus::Cancelled:
        end.text = "was canceled";
        end.kind = activity::ActivityKind::Stopped;
        break;
    // Pending, running and unknown runs leave here with only their start entry.
    default: return;
    }
    // A run that ended without a usable time is dated by this call. A later call would give
    // another time but the same key, so the log keeps one entry.
    end.at = run.completed_at ? log_time(*run.completed_at) : now;
    // Left unset when the end lies before the start, so a negative duration is never recorded.
    if (end.at >= started) end.took = end.at - started;
    end.dedup_key = key + "/ended";
    end.source = source;
    if (run.error_message)
        end.steps.push_back({"what went wrong", activity::Plain{activity::clip_bytes(*run.error_message, activity::kTextBudget)}});
    if (run.turn_count > 0) end.params.emplace_back("turns", std::to_string(run.turn_count));
    if (run.tokens > 0) end.params.emplace_back("tokens", std::to_string(run.tokens));
    out.emplace_back(std::move(end));
}

} // namespace

std::vector<activity::ActivityEvent> runs_to_activity(TorvaneWatchState& state, const torvane_sdk::TorvaneClient& client,
                                                      const std::vector<TorvaneRun>& runs, Utc now,
                                                      const WatchSetup& setup) {
    const Labels labels = machine_labels(state.runtime_cache, client, runs, setup);
    const activity::Time log_now = std::chrono::time_point_cast<activity::Duration>(now);
    std::vector<activity::ActivityEvent> out;
    for (const auto& run : runs) add_start_and_end(out, run, label_of(labels, run.agent_id), log_now);

    // These point into `runs`, which must stay unchanged until the steps are read.
    std::vector<const TorvaneRun*> running;
    for (const auto& run : runs)
        if (run.status == RunStatus::Running && running.size() < kRunsStepped) running.push_back(&run);
    using Answer = torvane_sdk::TorvaneResult<std::optional<torvane_sdk::ActiveRunResponse>>;
    const auto answers = all_at_once<Answer>(running.size(), [&](std::size_t i) {
        return client.active_run(torvane_sdk::Uuid{running[i]->agent_id}, running[i]->session_id);
    });
    for (std::size_t i = 0; i < running.size(); ++i) {
        const TorvaneRun& run = *running[i];
        if (!answers[i]) {
            base::log::debug(kWatcherLog, "activity :: torvane steps for {}: {}", run.agent_name,
                             answers[i].error().display());
            continue;
        }
        // The agent may have no active run by now, or may have gone on to another since the list
        // was made. Comparing ids keeps the steps of that other run from being logged under this
        // one.
        if (!*answers[i] || (*answers[i])->run_id.bytes != run.run_id) continue;
        auto steps = steps_to_activity(run, (*answers[i])->buffered_chunks, label_of(labels, run.agent_id), now);
        std::move(steps.begin(), steps.end(), std::back_inserter(out));
    }
    return out;
}

} // namespace tallowin::agents::torvane
