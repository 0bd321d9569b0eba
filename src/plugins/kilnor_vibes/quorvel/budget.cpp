/*
 * Answers how much of today's IC budget is spent, with one repository's share when there is one to
 * name. ic_budget_verb takes the repository from `repo`, else from the checkout in the working
 * folder, and asks the forge for that repository's budget. With no repository, or on a 404,
 * summary_answer asks for the overall budget instead. Both ways end in ic_budget_text, which
 * prints the share only if it is given.
 */
#include "plugins/kilnor_vibes/quorvel/budget.hpp"

#include "plugins/kilnor_vibes/quorvel/handlers.hpp"
#include "plugins/kilnor_vibes/texts.hpp"

#include "plugins/kilnor/checkout.hpp"
#include "plugins/kilnor/code/records_json.hpp"
#include "plugins/kilnor/read_record_json.hpp"
#include "plugins/kilnor/repo_arg.hpp"
#include "plugins/kilnor/vibes/request.hpp"
#include "plugins/util/args.hpp"
#include "plugins/util/text.hpp"

#include "platform/text.hpp"

#include <fmt/format.h>

namespace kv = tallowin::plugins::kilnor_vibes;

// Tells the JSON reader how to fill a RepoBudget. `repository` is marked Default, so a reply may
// leave it out, while `summary` has no such mark. This specialisation must stand before the
// instantiation below, which uses it.
template <> struct base::json::Record<kv::RepoBudget> {
    using R = kv::RepoBudget;
    static constexpr std::string_view name = "RepoBudget";
    static constexpr auto fields =
        std::tuple{field("repository", &R::repository, Default), field("summary", &R::summary)};
};

namespace tallowin::plugins::kilnor {
// Instantiates the reader for this type here; the language requires that to happen in a namespace
// enclosing the template's own.
template base::Result<std::optional<kv::RepoBudget>> read_record<kv::RepoBudget>(std::string_view);
} // namespace tallowin::plugins::kilnor

namespace tallowin::plugins::kilnor_vibes {
namespace {

constexpr std::size_t kBudgetConsumers = 6;
constexpr std::size_t kShareConsumers = 4;

// Gives "3/10" with a limit of 10 and plain "3" without one.
std::string cap_text(const kilnor_code::Count& count) {
    return count.limit ? fmt::format("{}/{}", count.used, *count.limit) : std::to_string(count.used);
}

Answer summary_answer(const VerbCall& call) {
    auto summary = kilnor_get<kilnor_code::BudgetSummary>(call.api, "/security/budgets/summary");
    if (!summary) return failed_call("the IC budget", std::move(summary).error());
    return ic_budget_text(*summary, std::nullopt, call.options.clock);
}

} // namespace

std::string ic_budget_text(const kilnor_code::BudgetSummary& summary,
                           const std::optional<kilnor_code::RepoSpend>& share, const util::Clock& clock) {
    util::CappedText out(kAnswerBudget);
    // Limit and percent bring their own leading space, so a missing percent leaves no gap. A
    // budget without a limit says so instead of showing a number.
    const std::string limit =
        summary.limit_tokens ? fmt::format(" of {}", token_count(*summary.limit_tokens)) : std::string(" (no limit)");
    const std::string percent = summary.percent_used ? fmt::format(" ({}%)", *summary.percent_used) : std::string();
    (void)out.push_line(fmt::format("IC budget today ({} UTC): {} used{}{} — {}; resets {}",
                                    util::one_line(summary.day, 12), token_count(summary.used_tokens), limit, percent,
                                    util::one_line(summary.state, 16), util::when(summary.resets_at, clock)));
    // The comparison ignores case, so "USED_UP" adds the warning too.
    if (platform::text::equal_ignoring_ascii_case(summary.state, "used_up"))
        (void)out.push_line("  used up: Quorvel reviews, fixes and agent runs are refused until it resets");
    if (summary.usual_limit_tokens)
        (void)out.push_line(fmt::format("  raised for today (usually {})", token_count(*summary.usual_limit_tokens)));
    const auto& spenders = summary.by_consumer;
    // Without spenders the heading is left out as well.
    if (!spenders.empty())
        push_list(out, "spent by:", spenders.size(), kBudgetConsumers, [&](std::size_t i) {
            return fmt::format("- {} {} ({} runs)", util::one_line(spenders[i].label, 60),
                               token_count(spenders[i].tokens), spenders[i].runs);
        });
    (void)out.push_line(fmt::format("today's caps: triage checks {} · fix runs {} · automatic merges {}",
                                    cap_text(summary.triage_checks), cap_text(summary.fix_runs),
                                    cap_text(summary.automatic_merges)));
    // The share has its own, shorter list of spenders, 4 against 6 for the whole budget, indented
    // to set it apart from the totals above.
    if (share) {
        (void)out.push_line(
            fmt::format("{}'s share: {} today", util::one_line(share->slug, 80), token_count(share->today_tokens)));
        const auto& by = share->by_consumer;
        if (!by.empty())
            push_list(out, "  by:", by.size(), kShareConsumers, [&](std::size_t i) {
                return fmt::format("  - {} {}", util::one_line(by[i].label, 60), token_count(by[i].tokens));
            });
    }
    return util::text_with_cut_note(std::move(out));
}

Answer ic_budget_verb(const VerbCall& call, const Json& args) {
    auto given = util::args::opt_str(args, "repo");
    // `given` has three outcomes: an argument that cannot be read is refused here, an absent one
    // falls back to the checkout, and a present one is parsed.
    if (!given) return refused(given.error());
    std::optional<std::string> repo;
    if (*given) {
        auto parsed = kilnor::parse_repo(**given, call.web_base);
        // A `repo` that does not parse ends the call; falling back to the checkout would answer
        // for a repository nobody asked about.
        if (!parsed) return refused(parsed.error());
        repo = std::move(*parsed);
    } else if (call.folder) {
        // Outside a checkout the budget as a whole still answers.
        if (auto checkout = kilnor::read_checkout(*call.folder, call.web_base, call.confine))
            repo = checkout->repository;
    }
    if (!repo) return summary_answer(call);
    auto budget = kilnor_get<RepoBudget>(call.api, "/repositories/" + repo_path(*repo) + "/security/budget?days=1");
    if (budget) return ic_budget_text(budget->summary, budget->repository, call.options.clock);
    // Only a 404 falls back to the overall budget, and that answer has no share line. Other
    // failures are reported with the repository as their subject.
    if (budget.error().kind == SurfaceError::Kind::Http && budget.error().status == 404) return summary_answer(call);
    return failed_call(repository_subject(*repo), std::move(budget).error());
}

} // namespace tallowin::plugins::kilnor_vibes
