/*
 * Checks the budget verb against a scripted forge, and its text builder directly with hand-filled
 * records. The verb tests queue replies, ask, then compare both the answer and the paths
 * requested, since which endpoint is read matters as much as the wording. The text test covers
 * what the canned JSON lacks: a used-up day, a raised limit and lists longer than their caps.
 */
#include "plugins/kilnor_vibes/quorvel/budget.hpp"
#include "plugins/kilnor_vibes/tests/forge_fixture.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vibes_test::Forge;
using vibes_test::Response;
using vibes_test::said;

namespace {

constexpr const char* kBudgetSummaryPath = "/kilnor/api/security/budgets/summary";
constexpr const char* kRepoBudgetPath = "/kilnor/api/repositories/o/n/security/budget?days=1";

// 3 hours after the fixture's clock.
constexpr const char* kBudgetSummaryJson =
    R"({"day":"2025-03-01","usedTokens":1200000,"limitTokens":5000000,"percentUsed":24,"state":"ok",)"
    R"("resetsAt":"2026-01-02T06:04:05Z","triageChecks":{"used":3},"fixRuns":{"used":1,"limit":5},)"
    R"("automaticMerges":{"used":0,"limit":20}})";

// Stands still at the fixture's second, so "resets in 3h" holds whenever the test runs.
tallowin::plugins::util::Clock budget_clock() {
    return [] { return std::chrono::system_clock::time_point(std::chrono::seconds(vibes_test::kVibesNowSeconds)); };
}

// Tokens grow by a thousand per index, so agent 4 must print as 4k and a swapped or skipped entry
// shows up in the text.
tallowin::plugins::kilnor_code::Consumer budget_consumer(int i) {
    return {.consumer = "c", .family_label = "f", .label = "agent " + std::to_string(i), .tokens = 1'000 * i, .runs = i};
}

} // namespace

TEST(KilnorIcBudgetVerb, WithoutARepositoryReadsTheSummaryAlone) {
    const std::string first_line =
        "IC budget today (2025-03-01 UTC): 1.2M used of 5.0M (24%) — ok; resets in 3h";
    const std::string caps = "today's caps: triage checks 3 · fix runs 1/5 · automatic merges 0/20";
    testing_support::TempDir not_git{"ic-budget-no-git"};
    // No folder and a folder that is no git checkout must end alike: with no repository to be
    // found, the verb goes straight to the summary.
    for (const std::optional<std::string>& folder : {std::optional<std::string>(), std::optional(not_git.path().string())}) {
        Forge forge;
        forge.server.enqueue(Response::json(200, kBudgetSummaryJson));
        EXPECT_EQ(said(forge.ask("kilnor.ic_budget", "{}", folder)), first_line + "\n" + caps);
        EXPECT_EQ(forge.targets(), std::vector<std::string>{kBudgetSummaryPath});
    }

    // A repository without a budget of its own is answered with the summary.
    Forge forge;
    // The 404 is swallowed and costs a second request; the order of the two targets below proves
    // the repository was tried first.
    forge.server.enqueue(Response::json(404, ""));
    forge.server.enqueue(Response::json(200, kBudgetSummaryJson));
    EXPECT_EQ(said(forge.ask("kilnor.ic_budget", R"({"repo":"o/n"})")), first_line + "\n" + caps);
    EXPECT_EQ(forge.targets(), (std::vector<std::string>{kRepoBudgetPath, kBudgetSummaryPath}));

    // Targets pile up on this forge: two so far, and this failure adds one. A 500 therefore
    // doesn't fall back to the summary as a 404 does.
    forge.server.enqueue(Response::json(500, R"({"message":"boom"})"));
    EXPECT_TRUE(said(forge.ask("kilnor.ic_budget", R"({"repo":"o/n"})")).starts_with("FAILED: HTTP 500"));
    EXPECT_EQ(forge.targets().size(), 3U);
    // A repository on another host is refused before a request goes out, so the count stays at
    // three.
    EXPECT_TRUE(said(forge.ask("kilnor.ic_budget", R"({"repo":"https://elsewhere.example/o/n"})")).starts_with("FAILED: "));
    EXPECT_EQ(forge.targets().size(), 3U);
}

TEST(KilnorIcBudgetVerb, ARepositorysShareFollowsTheSummary) {
    Forge forge;
    // The repository's reply carries the summary inside it, which is why one request is enough
    // here.
    forge.server.enqueue(Response::json(
        200, std::string(R"({"repository":{"slug":"o/n","todayTokens":40000,"byConsumer":[{"label":"Wren","tokens":)"
                         R"(30000}]},"summary":)") + kBudgetSummaryJson + "}"));
    EXPECT_TRUE(said(forge.ask("kilnor.ic_budget", R"({"repo":"o/n"})"))
                    .ends_with("automatic merges 0/20\no/n's share: 40k today\n  by:\n  - Wren 30k"));
    EXPECT_EQ(forge.targets(), std::vector<std::string>{kRepoBudgetPath});
}

TEST(KilnorIcBudgetText, ShowsLimitsStatesAndConsumerListsWithTheirRest) {
    namespace code = tallowin::plugins::kilnor_code;
    code::BudgetSummary summary;
    summary.day = "2025-03-01";
    summary.state = "USED_UP";
    summary.used_tokens = 5'000;
    summary.resets_at = "2026-01-02T06:04:05Z";
    summary.usual_limit_tokens = 2'000'000;
    // A cap with a limit prints as 3/20; the two left unset print a bare 0.
    summary.triage_checks = {.used = 3, .limit = 20};
    // Eight consumers against a cap of six leave "(+2 more)"; the share's list below stops at
    // four, so its five leave "(+1 more)".
    for (int i = 1; i <= 8; ++i) summary.by_consumer.push_back(budget_consumer(i));
    code::RepoSpend share{.slug = "o/n", .today_tokens = 999};
    for (int i = 1; i <= 5; ++i) share.by_consumer.push_back(budget_consumer(i));

    EXPECT_EQ(tallowin::plugins::kilnor_vibes::ic_budget_text(summary, share, budget_clock()),
              "IC budget today (2025-03-01 UTC): 5k used (no limit) — USED_UP; resets in 3h\n"
              "  used up: Quorvel reviews, fixes and agent runs are refused until it resets\n"
              "  raised for today (usually 2.0M)\n"
              "spent by:\n- agent 1 1k (1 runs)\n- agent 2 2k (2 runs)\n- agent 3 3k (3 runs)\n"
              "- agent 4 4k (4 runs)\n- agent 5 5k (5 runs)\n- agent 6 6k (6 runs)\n  (+2 more)\n"
              "today's caps: triage checks 3/20 · fix runs 0 · automatic merges 0\n"
              "o/n's share: 999 today\n  by:\n  - agent 1 1k\n  - agent 2 2k\n  - agent 3 3k\n  - agent 4 4k\n"
              "  (+1 more)");

    // The state has to match as a whole: one that merely begins with `used_up` must not announce
    // that work is refused.
    summary.state = "used_up_soon";
    EXPECT_EQ(tallowin::plugins::kilnor_vibes::ic_budget_text(summary, std::nullopt, budget_clock())
                  .find("  used up:"),
              std::string::npos);
}
