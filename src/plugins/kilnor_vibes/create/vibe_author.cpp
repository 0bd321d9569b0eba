/*
 * Starts agents on vibes in two ways. Given a `vibe` id, it only launches the agent of that vibe;
 * otherwise it arms a new vibe from an `intent` and then launches its agent unless `launch` is
 * false. Arguments, repository, base branch and repository agent are all settled before the vibe
 * is armed. Once it is armed, each answer, error or not, names the new vibe, so the caller can go
 * on with the first way instead of arming a second one.
 */
#include "plugins/kilnor_vibes/create/create_verbs.hpp"

#include "plugins/kilnor_vibes/change/dispatch_text.hpp"
#include "plugins/kilnor_vibes/checks.hpp"
#include "plugins/kilnor_vibes/texts.hpp"

#include "plugins/kilnor/plugin_common.hpp"
#include "plugins/kilnor/vibes/calls.hpp"
#include "plugins/util/args.hpp"
#include "plugins/util/text.hpp"

#include <fmt/format.h>

namespace tallowin::plugins::kilnor_vibes {
namespace {

// Counted with util::char_count and inclusive: 8,000 characters pass and 8,001 are refused. The
// refusal text spells the number out, so change both together.
constexpr std::size_t kAuthorIntentChars = 8'000;

// The doubled braces are fmt escapes and print as single ones. Following the hint leads to
// launch_only, which arms nothing.
std::string retry_hint(std::string_view vibe_id) {
    return fmt::format("retry with kilnor.vibe_author {{\"vibe\": \"{}\"}}", vibe_id);
}

// Starts the agent of an armed vibe; `vibe` was checked already.
Answer launch_only(const VerbCall& call, const std::string& vibe) {
    auto dispatch = launch_agent(call.api, vibe);
    if (!dispatch) return failed_call(vibe_subject(vibe), std::move(dispatch).error());
    auto started = dispatch_text(*dispatch, fmt::format("vibe {}'s agent", vibe));
    if (!started) return started;
    return fmt::format("{}\nvibe {} — follow it with kilnor.vibe_sessions", *started, vibe);
}

} // namespace

Answer vibe_author(const VerbCall& call, const Json& args) {
    auto vibe = util::args::opt_uuid(args, "vibe");
    if (!vibe) return refused(vibe.error());
    // With an id the other arguments are not even read, so `launch: false` or an `intent` beside
    // `vibe` has no effect.
    if (*vibe) return launch_only(call, **vibe);

    auto intent = util::args::req_str(args, "intent");
    if (!intent) return refused(intent.error());
    if (util::char_count(*intent) > kAuthorIntentChars)
        return std::unexpected(std::string("`intent` is longer than 8,000 characters"));
    auto launch = util::args::opt_bool(args, "launch");
    if (!launch) return refused(launch.error());
    auto base_text = util::args::opt_str(args, "base");
    if (!base_text) return refused(base_text.error());
    std::optional<std::string> base;
    if (*base_text) {
        auto checked = check_branch_name("base", **base_text);
        if (!checked) return std::unexpected(std::move(checked).error());
        base = std::move(*checked);
    }
    auto repo = kilnor::resolve_repo(args, call.folder, call.web_base, kilnor::checkout_repository(call.confine));
    if (!repo) return refused(repo.error());

    const std::string subject = repository_subject(*repo);
    // The refs are read just for the default branch, so a given `base` saves that call.
    if (!base) {
        auto refs = repository_refs(call.api, *repo);
        if (!refs) return failed_call(subject, std::move(refs).error());
        auto fallback = default_target_branch(refs->default_branch);
        if (!fallback) return std::unexpected(std::move(fallback).error());
        base = std::move(*fallback);
    }
    auto agent = repository_agent(call.api, *repo);
    if (!agent) return failed_call(subject, std::move(agent).error());
    // Stops before arming, because author_vibe needs the reference to name the agent.
    if (blank(agent->agent_ref))
        return std::unexpected(fmt::format("kilnor did not name a repository agent for {}", *repo));
    // Failures above this call leave no new vibe behind; after it, one exists.
    auto armed = author_vibe(call.api, *repo, *intent, *base, agent->agent_ref, agent->agent_display_name);
    if (!armed) return failed_call(subject, std::move(armed).error());

    const std::string who = blank(agent->agent_display_name) ? std::string("the repository agent")
                                                             : util::one_line(*agent->agent_display_name, 60);
    const std::string made = fmt::format("armed vibe {} on {} (DRAFT, branch {} from {}) for {}\n{}", armed->id, *repo,
                                         util::one_line(armed->source_branch, 80), *base, who,
                                         vibe_web_link(call.web_base, *repo, armed->id));
    // A missing `launch` counts as true, so only an explicit false stops here.
    if (!launch->value_or(true))
        return fmt::format("{}\nnot launched — kilnor.vibe_author {{\"vibe\": \"{}\"}} starts the agent", made,
                           armed->id);
    auto dispatch = launch_agent(call.api, armed->id);
    // The vibe stays armed when the launch fails, so the error carries both its id and the retry
    // by id.
    if (!dispatch)
        return std::unexpected(fmt::format("{}\nbut launching its agent failed: {} — {}", made,
                                           util::explain_failure(vibe_subject(armed->id), std::move(dispatch).error()),
                                           retry_hint(armed->id)));
    auto started = dispatch_text(*dispatch, who);
    if (!started) return std::unexpected(fmt::format("{}\nbut {} — {}", made, started.error(), retry_hint(armed->id)));
    return fmt::format("{}\n{} — follow it with kilnor.vibe_sessions {{\"vibe\": \"{}\"}}", made, *started, armed->id);
}

} // namespace tallowin::plugins::kilnor_vibes
