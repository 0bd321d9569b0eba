/*
 * Lists recent runs, either of one named agent or of the agents that ran last. With a name, one
 * request feeds the list; without one, the agents are ranked by their last run and up to eight are
 * read in parallel, one thread each. Both paths wrap the runs in entries that point at their
 * agent's label and hand them to the same composer, which filters, sorts, cuts and renders them.
 * An agent that could not be read becomes a note under the list, and the verb fails only when no
 * agent could be read.
 */
#include "plugins/torvane/agents.hpp"
#include "plugins/torvane/format.hpp"
#include "plugins/torvane/verbs.hpp"
#include "plugins/util/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

namespace tallowin::plugins::torvane {
namespace {

// Also the bound on threads and requests at once, since each kept agent gets its own reader.
constexpr std::size_t kMostAgents = 8;
constexpr std::size_t kNotesShown = 3;

// Borrows its agent: the label must outlive the entry and must not move, so entries are made only
// once the labels are in place.
struct Entry {
    TRun run;
    const AgentIdLabel* agent = nullptr;
};

std::string run_line(const Entry& e, bool many, const util::Clock& clock) {
    const TRun& r = e.run;
    const std::int64_t now = now_millis(clock);
    const std::string started = r.started_at ? util::relative_age(whole_seconds(*r.started_at), clock) : "not started";
    // The dash stays for a run that never started, and for one with a start but no end whose
    // status is no longer in flight. A start of 1000 and an end of 61000 give the text for 60000
    // ms.
    std::string took = "—";
    if (r.started_at && r.completed_at) took = duration_text(*r.completed_at - *r.started_at);
    else if (r.started_at && is_in_flight(r.status)) took = "running " + duration_text(now - *r.started_at);
    std::string line = fmt::format("{} · {} · {} · {} · {} turns · {}/{} · session {}", r.run_id.text(),
                                   status_word(r.status), started, took, r.turn_count, r.total_input_tokens,
                                   r.total_output_tokens, util::one_line(r.session_id, 80));
    if (many) line += fmt::format(" · on {} ({})", e.agent->label, e.agent->id.text());
    if (const std::string message = util::one_line(r.message, 140); !message.empty())
        line += fmt::format("\n   “{}”", message);
    if (r.error_message)
        if (const std::string error = util::one_line(*r.error_message, 200); !error.empty())
            line += "\n   error: " + error;
    return line;
}

std::string compose(std::vector<Entry> entries, const std::vector<std::string>& notes, std::string_view whose,
                    const request::Runs& args, bool many, const util::Clock& clock) {
    // Filtering comes before the limit is applied, so finished runs never use up places meant for
    // active ones.
    if (args.active) std::erase_if(entries, [](const Entry& e) { return !is_in_flight(e.run.status); });
    // Newest start first; runs without a start go last. Two such runs compare as equal, and the
    // stable sort then keeps the order they came in.
    std::ranges::stable_sort(entries, [](const Entry& a, const Entry& b) {
        if (a.run.started_at && b.run.started_at) return *a.run.started_at > *b.run.started_at;
        return a.run.started_at.has_value() && !b.run.started_at.has_value();
    });
    std::string text;
    if (entries.empty()) {
        text = args.active ? fmt::format("Nothing queued or running on {}.", whose)
                           : fmt::format("No runs on {} yet.", whose);
    } else {
        const std::string header =
            fmt::format("{} {} (run id · status · started · took · turns · tokens in/out · session), newest first:",
                        args.active ? "Runs in flight on" : "Recent runs on", whose);
        std::vector<std::string> lines;
        for (std::size_t i = 0; i < entries.size() && i < args.limit; ++i)
            lines.push_back(run_line(entries[i], many, clock));
        // Gets the count of all entries, not just of the lines built, so the two differ when the
        // limit cut the list.
        text = lines_within_budget(header, lines, entries.size(), "raise `limit`, or name an `agent`");
    }
    for (std::size_t i = 0; i < notes.size() && i < kNotesShown; ++i)
        text += fmt::format("\n({})", util::one_line(notes[i], 300));
    return text;
}

Explained<std::string> one_agent(const TorvaneCallContext& context, const request::Runs& args, const AgentRef& ref) {
    auto agent = agent_id_and_label(context, ref);
    if (!agent) return std::unexpected(std::move(agent).error());
    // The active filter runs only after the fetch. Asking for just `limit` runs, say 5, could
    // bring back five finished ones and hide a sixth still running.
    const std::uint64_t n = args.active ? 50 : args.limit;
    auto runs = get_or_explain(context, fmt::format("/api/agent/{}/chat/runs?limit={}", agent->id.text(), n),
                               "the runs of " + agent->label, &read_runs);
    if (!runs) return std::unexpected(std::move(runs).error());
    std::vector<Entry> entries;
    // The entries point into the local `agent`, which lives until the text has been composed.
    for (TRun& run : *runs) entries.push_back({std::move(run), &*agent});
    return compose(std::move(entries), {}, agent->label, args, false, context.clock);
}

} // namespace

Explained<std::string> runs_verb(const TorvaneCallContext& context, const request::Runs& args) {
    if (args.agent) return one_agent(context, args, *args.agent);
    auto agents = list_agents(context);
    if (!agents) return std::unexpected(std::move(agents).error());
    if (agents->empty()) return "No torvane agents you can reach on this Meridel yet.";
    std::vector<std::pair<std::int64_t, const TAgent*>> candidates;
    // Agents with no last run time are left out, which saves a request for each.
    for (const TAgent& agent : *agents)
        if (const auto at = last_run_seconds(agent)) candidates.emplace_back(*at, &agent);
    if (candidates.empty()) return fmt::format("None of your {} agents has run anything yet.", agents->size());
    std::ranges::stable_sort(candidates, [](const auto& a, const auto& b) { return a.first > b.first; });
    if (candidates.size() > kMostAgents) candidates.resize(kMostAgents);

    std::vector<AgentIdLabel> kept;
    for (const auto& [at, agent] : candidates) kept.push_back({agent->id, agent_label(*agent)});
    // The limit applies to the merged list, so this is only the share of each agent: a limit of 3
    // asks each for 3, a limit of 25 asks each for 10.
    const std::uint64_t k = args.active ? 20 : std::min<std::uint64_t>(args.limit, 10);
    // Sized before the threads start: each writes only its own slot, so no lock is needed and
    // nothing reallocates under them.
    std::vector<Reply<std::vector<TRun>>> results(kept.size(), std::unexpected(SurfaceError{}));
    {
        // Declared after the labels and results, so that if starting a thread throws, those
        // already running are joined before the data they use goes away.
        std::vector<std::jthread> readers;
        readers.reserve(kept.size());
        for (std::size_t i = 0; i < kept.size(); ++i)
            readers.emplace_back([&, i] {
                results[i] = rest_call(context, fmt::format("/api/agent/{}/chat/runs?limit={}", kept[i].id.text(), k),
                                       &read_runs);
            });
        for (std::jthread& reader : readers) reader.join();
    }
    std::vector<Entry> entries;
    std::vector<std::string> notes;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (!results[i]) {
            notes.push_back(fmt::format("could not read {}'s runs: {}", kept[i].label,
                                        network_error_text(context, results[i].error(), kept[i].label)));
            continue;
        }
        for (TRun& run : *results[i]) entries.push_back({std::move(run), &kept[i]});
    }
    // Agents that answered with no runs make no note, so a mix of failures and empty lists still
    // gets an answer with its notes.
    if (entries.empty() && notes.size() == kept.size())
        return std::unexpected(fmt::format("{}", fmt::join(notes, "; ")));
    return compose(std::move(entries), notes, fmt::format("your {} most recently active agents", kept.size()), args,
                   true, context.clock);
}

} // namespace tallowin::plugins::torvane
