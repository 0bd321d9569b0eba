/*
 * Applies or dismisses suggested fixes on a vibe and turns the outcome into text. The verb checks
 * the vibe, the action and the fix ids before anything is sent. An apply goes out as one JSON
 * request, whose reply is read into `ApplyFixes` through the record description here and then
 * rendered. A dismiss sends a request per fix and gathers a line for each result.
 */
#include "plugins/kilnor_vibes/quorvel/fixes.hpp"

#include "plugins/kilnor_vibes/ids.hpp"
#include "plugins/kilnor_vibes/quorvel/handlers.hpp"
#include "plugins/kilnor_vibes/texts.hpp"

#include "plugins/kilnor/read_record_json.hpp"
#include "plugins/kilnor/vibes/records_json.hpp"
#include "plugins/kilnor/vibes/request.hpp"
#include "plugins/util/args.hpp"
#include "plugins/util/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

// Maps the reply's JSON keys to the members of `ApplyFixes`. This specialization must stay above
// the `read_record` instantiations, because a template has to be specialized before its first use.
template <> struct base::json::Record<tallowin::plugins::kilnor_vibes::ApplyFixes> {
    using R = tallowin::plugins::kilnor_vibes::ApplyFixes;
    static constexpr std::string_view name = "ApplyFixes";
    static constexpr auto fields =
        std::tuple{field("commitSha", &R::commit_sha, Default), field("applied", &R::applied, Default),
                   field("stale", &R::stale, Default), field("failed", &R::failed, Default),
                   field("message", &R::message, Default)};
};

namespace tallowin::plugins::kilnor {
// Explicit instantiations for the two reply types used here: `ApplyFixes` for an apply and `Fix`
// for a dismiss.
template base::Result<std::optional<kilnor_vibes::ApplyFixes>> read_record<kilnor_vibes::ApplyFixes>(std::string_view);
template base::Result<std::optional<kilnor_code::Fix>> read_record<kilnor_code::Fix>(std::string_view);
} // namespace tallowin::plugins::kilnor

namespace tallowin::plugins::kilnor_vibes {
namespace {

// Limit handed to the parser of the `fixes` list.
constexpr std::size_t kMostFixes = 50;
// Applied separately to the stale ids and the failed rows, so a reply with 12 of each shows 10 and
// 10.
constexpr std::size_t kFixLinesShown = 10;
constexpr std::array<std::string_view, 2> kFixActions{"apply", "dismiss"};

// A failed dismiss doesn't stop the loop: its reason becomes that fix's line and the next one is
// still tried. Three fixes with the second failing give the heading and three lines. The result is
// therefore a normal answer even when some or all of them failed, and the caller has to read the
// lines.
Answer dismiss_fixes(const VerbCall& call, std::string_view vibe_id, const std::vector<std::string>& fixes) {
    std::vector<std::string> lines{fmt::format("dismissing {} fix(es) on vibe {}:", fixes.size(), vibe_id)};
    for (const auto& fix : fixes) {
        // Each dismiss waits for the one before: the forge sees them in the order given.
        auto dismissed = kilnor_call<kilnor_code::Fix>(
            call.api, "/vibes/" + id_path(vibe_id) + "/fixes/" + id_path(fix) + "/dismiss", call.api.long_timeout);
        if (dismissed)
            lines.push_back(fmt::format("- {} dismissed ({})", dismissed->id, util::one_line(dismissed->status, 20)));
        else
            lines.push_back(fmt::format("- {} not dismissed: {}", fix,
                                        util::explain_failure(fmt::format("fix {}", fix), std::move(dismissed).error())));
    }
    return fmt::format("{}", fmt::join(lines, "\n"));
}

} // namespace

// The first line has the count of applied fixes, plus the commit and the forge's message when
// there are any. Stale ids share one line, while each failed fix gets its own because it carries a
// reason.
std::string applied_fixes_text(std::string_view vibe_id, const ApplyFixes& outcome) {
    std::string first = fmt::format("vibe {}: {} applied", vibe_id, outcome.applied.size());
    // The commit is optional in the reply; without one the line just gives the count.
    if (outcome.commit_sha) first += fmt::format(" in commit {} on the vibe's branch", short_sha(*outcome.commit_sha));
    if (!blank(outcome.message)) first += fmt::format(" — {}", util::one_line(outcome.message, 200));
    std::vector<std::string> lines{std::move(first)};
    if (!outcome.stale.empty()) {
        std::vector<std::string> stale;
        for (std::size_t i = 0; i < std::min(outcome.stale.size(), kFixLinesShown); ++i)
            stale.push_back(util::one_line(outcome.stale[i], 40));
        lines.push_back(fmt::format("stale (the code moved under them): {}", fmt::join(stale, ", ")));
    }
    for (std::size_t i = 0; i < std::min(outcome.failed.size(), kFixLinesShown); ++i)
        lines.push_back(fmt::format("failed {}: {}", util::one_line(outcome.failed[i].fix_id, 40),
                                    util::one_line(outcome.failed[i].reason, 200)));
    return fmt::format("{}", fmt::join(lines, "\n"));
}

Answer quorvel_fixes_verb(const VerbCall& call, const Json& args) {
    auto id = vibe_argument(args);
    if (!id) return refused(id.error());
    auto action = util::args::req_choice(args, "action", kFixActions);
    if (!action) return refused(action.error());
    auto fixes = util::args::uuid_list(args, "fixes", kMostFixes);
    if (!fixes) return refused(fixes.error());
    // An empty list means opposite things to the two actions: apply takes it as every pending fix,
    // dismiss refuses it. This check must stay ahead of `dismiss_fixes`, which would otherwise
    // answer with a heading and no rows.
    if (*action == "dismiss") {
        if (fixes->empty()) return std::unexpected("`fixes` is required to dismiss — the fix ids kilnor.quorvel lists");
        return dismiss_fixes(call, *id, *fixes);
    }
    // An empty list asks for every pending fix.
    base::json::Value ids = base::json::Value::array();
    for (const auto& fix : *fixes) ids.push_back(base::json::Value(fix));
    base::json::Value body = base::json::Value::object();
    // `fixIds` is sent even when empty, as an explicit empty array.
    body.set("fixIds", std::move(ids));
    auto applied = kilnor_send_json<ApplyFixes>(call.api, "/vibes/" + id_path(*id) + "/fixes/apply", body,
                                                call.api.timeout);
    if (!applied) return failed_call(vibe_subject(*id), std::move(applied).error());
    return applied_fixes_text(*id, *applied);
}

} // namespace tallowin::plugins::kilnor_vibes
