/*
 * Cancels one run of one agent. It settles the agent first, then looks the run up among that
 * agent's recent runs, and sends the DELETE only for a run that is listed and still in flight. A
 * step that fails ends the verb with its text as the error, so a refusal before the request leaves
 * the run as it was.
 */
#include "plugins/torvane/agents.hpp"
#include "plugins/torvane/format.hpp"
#include "plugins/torvane/verbs.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallowin::plugins::torvane {
namespace {

constexpr int kRecentRuns = 50;

} // namespace

Explained<std::string> run_cancel_verb(const TorvaneCallContext& context, const request::RunCancel& args) {
    auto agent = agent_id_and_label(context, args.agent);
    if (!agent) return std::unexpected(std::move(agent).error());
    const std::string run = args.run.text();
    auto runs = get_or_explain(context, fmt::format("/api/agent/{}/chat/runs?limit={}", agent->id.text(), kRecentRuns),
                               "the runs of " + agent->label, &read_runs);
    if (!runs) return std::unexpected(std::move(runs).error());
    const auto found = std::ranges::find(*runs, args.run, &TRun::run_id);
    if (found == runs->end())
        return std::unexpected(fmt::format("run {} is not one of {}'s {} most recent runs — nothing was canceled; "
                                           "torvane.runs {{agent}} lists them",
                                           run, agent->label, kRecentRuns));
    // The list is only a snapshot: the run can still end between this check and the DELETE, which
    // is why a 404 has its own answer below.
    if (!is_in_flight(found->status))
        return std::unexpected(fmt::format("run {} on {} is already {} — there is nothing to stop", run, agent->label,
                                           status_word(found->status)));
    // The service names this request's token always, even an empty one, and wants no accept header.
    auto request = util::build_delete(url_of(context, "/api/agent/" + agent->id.text() + "/chat/run/" + run),
                                      std::string_view(context.endpoint.token), context.timeout);
    request.header("accept", " ");
    const auto sent = util::read_empty_reply(request.send());
    if (sent) return fmt::format("Canceled run {} on {}.", run, agent->label);
    // The run was listed a moment ago, so a 404 is told as a run that ended in between; other
    // failures go through the general network text.
    if (sent.error().kind == SurfaceError::Kind::Http && sent.error().status == 404)
        return std::unexpected(fmt::format(
            "run {} on {} finished before it could be stopped — torvane.runs shows how it ended", run, agent->label));
    return std::unexpected(network_error_text(context, sent.error(), fmt::format("run {} on {}", run, agent->label), true));
}

} // namespace tallowin::plugins::torvane
