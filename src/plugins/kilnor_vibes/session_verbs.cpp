/*
 * Answers two questions about one vibe: which agents have run on it, and whether it conflicts with
 * its target branch. Both verbs check the id, make one forge call, and build their text in a
 * CappedText so that a long reply stays within the answer budget. Free text from the forge passes
 * through one_line with a width of its own, which keeps a record on its line and stops one long
 * field from using up the budget.
 */
#include "plugins/kilnor_vibes/ids.hpp"
#include "plugins/kilnor_vibes/replies.hpp"
#include "plugins/kilnor_vibes/texts.hpp"
#include "plugins/kilnor_vibes/verbs.hpp"

#include "plugins/kilnor/vibes/request.hpp"
#include "plugins/util/text.hpp"
#include "plugins/util/when.hpp"

#include <fmt/format.h>

#include <utility>

namespace tallowin::plugins::kilnor_vibes {
namespace {

using util::one_line;

// Both caps limit the number of entries. The answer budget can end a list sooner when its lines
// are long.
constexpr std::size_t kShownSessions = 12;
constexpr std::size_t kShownConflictFiles = 25;

// Optional parts bring their own separators, so a session that has not ended or has no summary
// leaves no stray comma or dash. A missing agent name reads as `agent`.
std::string session_line(const AgentSession& s, const util::Clock& clock) {
    return fmt::format("- {} · {} · {} · {}{} · {} msgs · {} tokens{}", s.id,
                       one_line(s.agent_display_name.value_or("agent"), 40), one_line(s.status, 20),
                       util::when(s.started_at, clock),
                       s.ended_at ? ", ended " + util::when(*s.ended_at, clock) : "", s.message_count,
                       token_count(s.token_usage), s.last_summary ? " — " + one_line(*s.last_summary, 200) : "");
}

} // namespace

Answer vibe_sessions(const VerbCall& call, const Json& args) {
    auto id = vibe_argument(args);
    if (!id) return refused(id.error());
    auto sessions = kilnor_list<AgentSession>(call.api, "/vibes/" + id_path(*id) + "/sessions");
    if (!sessions) return failed_call(vibe_subject(*id), std::move(sessions).error());
    // An empty list is a valid answer, and saying so avoids a heading with nothing under it.
    if (sessions->empty()) return fmt::format("vibe {}: no agent has run on it", *id);
    util::CappedText out(kAnswerBudget);
    out.push_line(fmt::format("agent runs on vibe {} (session · agent · status · started · messages · tokens):", *id));
    std::size_t shown = 0;
    // The order of the tests matters: push_item adds the line, so it runs only once the index and
    // the cap have passed. When it reports no room, `shown` is not raised, so it counts only lines
    // that went in.
    while (shown < sessions->size() && shown < kShownSessions &&
           push_item(out, session_line((*sessions)[shown], call.options.clock)))
        ++shown;
    // Gets the full count too, so with 15 sessions and room for 12 the remainder is 3.
    push_more(out, shown, sessions->size());
    return util::text_with_cut_note(std::move(out));
}

// The report's own flag decides the wording, not the number of files: a conflict without listed
// files still reads as a conflict, and files are left out when the flag is false.
Answer vibe_conflicts(const VerbCall& call, const Json& args) {
    auto id = vibe_argument(args);
    if (!id) return refused(id.error());
    auto report = kilnor_get<Conflicts>(call.api, "/vibes/" + id_path(*id) + "/conflicts");
    if (!report) return failed_call(vibe_subject(*id), std::move(report).error());
    const Conflicts& c = *report;
    // An answer about no branch is no answer.
    for (const auto& [key, value] :
         {std::pair{"sourceBranch", &c.source_branch}, std::pair{"targetBranch", &c.target_branch}})
        if (blank(*value))
            return failed_call(vibe_subject(*id), util::not_understood(fmt::format("it has no `{}`", key)));
    util::CappedText out(kAnswerBudget);
    // A blank resolution status is dropped together with its label, in either branch.
    if (c.has_conflicts)
        out.push_line(fmt::format("vibe {}: {} conflicts with {} in {} file(s){}", *id, one_line(c.source_branch, 80),
                                  one_line(c.target_branch, 60), c.files.size(),
                                  blank(c.resolution_status) ? std::string()
                                                             : "; resolution: " + one_line(c.resolution_status, 20)));
    else
        out.push_line(fmt::format(
            "vibe {}: no conflicts — {} merges cleanly into {}{}", *id, one_line(c.source_branch, 80),
            one_line(c.target_branch, 60),
            blank(c.resolution_status) ? std::string() : " (resolution: " + one_line(c.resolution_status, 20) + ")"));
    if (c.has_conflicts && !c.files.empty())
        push_list(out, "files:", c.files.size(), kShownConflictFiles, [&](std::size_t i) {
            const auto& f = c.files[i];
            return fmt::format("- {}{}{}", one_line(f.path, 160), f.binary ? " (binary)" : "",
                               f.truncated ? " (truncated)" : "");
        });
    // A missing note has to count as blank here, because the lines below read the optional's value
    // without another check.
    if (!blank(c.resolution_notes))
        out.push_line(fmt::format("resolution notes{}: {}",
                                  c.resolution_agent ? " by " + one_line(*c.resolution_agent, 60) : "",
                                  one_line(*c.resolution_notes, 800)));
    // The hint is given only when there is something to resolve.
    if (c.has_conflicts) out.push_line("kilnor.vibe_resolve_conflicts dispatches an agent to resolve them");
    return util::text_with_cut_note(std::move(out));
}

} // namespace tallowin::plugins::kilnor_vibes
