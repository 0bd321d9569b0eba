/*
 * Answers what the Quorvel's settings on a repository are. The verb at the end settles the
 * repository, fetches its settings through the call's API and hands them to the text builder,
 * which prints the values in force beside the level each comes from. A failure at either step ends
 * the call before anything is formatted.
 */
#include "plugins/kilnor_vibes/quorvel/settings.hpp"

#include "plugins/kilnor_vibes/quorvel/handlers.hpp"
#include "plugins/kilnor_vibes/texts.hpp"

#include "plugins/kilnor/plugin_common.hpp"
#include "plugins/kilnor/vibes/calls.hpp"
#include "plugins/util/text.hpp"

#include "platform/text.hpp"

#include <fmt/format.h>

namespace tallowin::plugins::kilnor_vibes {
namespace {

// An origin the forge left out shows as "?", so a gap stays visible in the line and doesn't fail
// the answer.
std::string settings_origin(const kilnor_code::EffectiveSettings& effective, const std::string& key) {
    auto found = effective.origins.find(key);
    return found == effective.origins.end() ? "?" : util::one_line(found->second, 12);
}

} // namespace

// The push results are dropped on purpose: the lines share one budget, and the closing call deals
// with a cut text.
std::string quorvel_settings_text(std::string_view repo, const kilnor_code::ReviewSettings& settings) {
    const auto& in_force = settings.effective;
    util::CappedText out(kAnswerBudget);
    (void)out.push_line(fmt::format(
        "Quorvel on {}: reviews {} · fix mode {} · min merge confidence {:.2f} · human review at risk ≥ {}", repo,
        in_force.agent_review_enabled ? "on" : "off", util::one_line(in_force.fix_mode, 16),
        in_force.min_merge_confidence, in_force.human_review_risk_threshold));
    (void)out.push_line(
        fmt::format("  resolves merge conflicts on its own: {}", in_force.resolve_conflicts ? "yes" : "no"));
    (void)out.push_line(fmt::format("  from: enabled {} · fix mode {} · confidence {} · threshold {} · conflicts {}",
                                    settings_origin(in_force, "agentReviewEnabled"),
                                    settings_origin(in_force, "fixMode"),
                                    settings_origin(in_force, "minMergeConfidence"),
                                    settings_origin(in_force, "humanReviewRiskThreshold"),
                                    settings_origin(in_force, "resolveConflicts")));
    (void)out.push_line(fmt::format("  you can change them: {}",
                                    settings.can_edit ? "yes (kilnor.quorvel_configure)" : "no (needs maintain)"));
    // Case is ignored, so `auto_commit` brings the note just as `AUTO_COMMIT` does.
    if (platform::text::equal_ignoring_ascii_case(in_force.fix_mode, "auto_commit"))
        (void)out.push_line("  note: AUTO_COMMIT lets the Dunmark commit the Quorvel's fixes without a person");
    return util::text_with_cut_note(std::move(out));
}

// Without a repository in the arguments, the call's folder can supply it. An unresolved one is
// refused before the settings are requested.
Answer quorvel_settings_verb(const VerbCall& call, const Json& args) {
    auto repo = kilnor::resolve_repo(args, call.folder, call.web_base, kilnor::checkout_repository(call.confine));
    if (!repo) return refused(repo.error());
    auto settings = review_settings(call.api, *repo);
    if (!settings) return failed_call(repository_subject(*repo), std::move(settings).error());
    return quorvel_settings_text(*repo, *settings);
}

} // namespace tallowin::plugins::kilnor_vibes
