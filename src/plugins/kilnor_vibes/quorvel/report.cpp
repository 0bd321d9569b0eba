/*
 * Turns the insights on a vibe into the review report, and offers the small predicates and the run
 * line that other texts share. The report goes from the review itself to the findings, the risk
 * and spend, and last what the reader can do next. Much of the wording hangs on whether the review
 * belongs to the current push, which is decided by comparing head commits. `review_on_its_way` and
 * `waiting` steer the reader away from paying for a review that is already running or due.
 */
#include "plugins/kilnor_vibes/quorvel/report.hpp"

#include "plugins/kilnor_vibes/texts.hpp"
#include "plugins/util/text.hpp"

#include "platform/text.hpp"

#include <fmt/format.h>

#include <vector>

namespace tallowin::plugins::kilnor_vibes {
namespace {

using kilnor_code::AgentReview;
using kilnor_code::Insights;
using util::one_line;

// These four limit the rows or entries shown. The headings for focus areas and fixes still give
// full totals.
constexpr std::size_t kShownFocusAreas = 6;
constexpr std::size_t kShownFixes = 8;
constexpr std::size_t kShownClampReasons = 5;
constexpr std::size_t kShownRiskFactors = 4;

// Explains why the current push has no review, so call it only when that is the case. The settings
// are checked first: with reviews off, neither of the other explanations applies. The text starts
// with its own dash because it is appended to a sentence.
std::string no_review_note(const Insights& insights) {
    if (!insights.settings.agent_review_enabled) return " — reviews are off for this repository";
    if (review_on_its_way(insights))
        return " — its automatic review is on its way (it starts once kilnor's analysis of this push is in, usually "
               "minutes): do not call kilnor.assay, that only pays for a second one. To wait, see below";
    return " — and no automatic review started for it (kilnor skipped it: budget, or settings); kilnor.assay asks "
           "for one";
}

// True when a verdict for this push can be expected without asking: a live review of this very
// commit, or an automatic one still due. A stalled run doesn't count, and neither does a run on an
// older push by itself.
bool waiting(const Insights& insights) {
    const auto& r = insights.agent_review;
    if (r && is_running(r->status) && !r->stalled && same_commit(r->head_sha, insights.head_sha)) return true;
    return review_on_its_way(insights);
}

// Gives ":10-14" for a real range, ":10" when the end is missing or not past the start, and
// nothing without a start.
std::string lines_label(const std::optional<std::int64_t>& start, const std::optional<std::int64_t>& end) {
    if (!start) return "";
    if (end && *end > *start) return fmt::format(":{}-{}", *start, *end);
    return fmt::format(":{}", *start);
}

// Writes the review's status block. While the review is running it stops after a progress line,
// since the recommendation and stop reason belong to a finished run.
void push_review(util::CappedText& out, std::string_view vibe_id, const Insights& insights, const AgentReview& r,
                 const util::Clock& clock) {
    // The stalled flag matters only while the status still says running; a finished review keeps
    // its own status.
    const bool stalled = r.stalled && is_running(r.status);
    const std::string status =
        stalled ? "FAILED (stalled — it stopped without finishing, most likely kilnor restarted; kilnor.assay runs it "
                  "again)"
                : one_line(r.status, 20);
    out.push_line(fmt::format("vibe {} (head {}): Quorvel review {} — {}", vibe_id, short_sha(insights.head_sha), r.id,
                              status));
    // A review without a head commit can't be placed, so nothing is claimed about its age.
    if (!r.head_sha.empty() && !same_commit(r.head_sha, insights.head_sha))
        out.push_line(fmt::format("  (this review is of an older push, {}; this one has none yet{})",
                                  short_sha(r.head_sha), no_review_note(insights)));
    // A stalled run skips this branch and is reported like a finished one, with its error message
    // if it has one.
    if (is_running(r.status) && !r.stalled) {
        out.push_line(fmt::format("  working: {} steps, {} tokens{}{}", r.step_count, token_count(r.tokens_used),
                                  r.last_step_summary ? " — now: " + one_line(*r.last_step_summary, 160) : "",
                                  r.last_step_at ? fmt::format(" ({})", util::when(*r.last_step_at, clock)) : ""));
        return;
    }
    out.push_line("recommendation: " + verdict_phrase(r.recommendation, r.confidence));
    // Clamp reasons mean the recommendation above is lower than the agent's own, so the original
    // is shown beside them.
    if (!r.clamp_reasons.empty()) {
        std::vector<std::string> reasons;
        for (std::size_t i = 0; i < r.clamp_reasons.size() && i < kShownClampReasons; ++i)
            reasons.push_back(one_line(r.clamp_reasons[i], 120));
        out.push_line(fmt::format("  downgraded from {}: {}",
                                  r.agent_recommendation ? one_line(*r.agent_recommendation, 30) : "its own call",
                                  fmt::join(reasons, "; ")));
    }
    out.push_line(fmt::format("  stopped: {}{} · {} tokens{} · {} steps{}",
                              r.stop_reason ? one_line(*r.stop_reason, 20) : "?",
                              r.wrapped_up ? " (wrapped up early)" : "", token_count(r.tokens_used),
                              r.token_cap ? " of " + token_count(*r.token_cap) : "", r.step_count,
                              r.requested_by ? " · asked for by " + one_line(*r.requested_by, 40) : ""));
    if (!blank(r.error_message)) out.push_line("  error: " + one_line(*r.error_message, 300));
}

// Used for both the heading of the fix list and the offer to apply fixes, so the two agree.
std::size_t pending_fixes(const Insights& insights) {
    std::size_t pending = 0;
    for (const auto& f : insights.fixes) pending += f.pending() ? 1 : 0;
    return pending;
}

void push_findings(util::CappedText& out, const Insights& insights) {
    // The review's own focus areas win; the general ones step in when there is no review or its
    // list is empty.
    const auto& areas = insights.agent_review && !insights.agent_review->focus_areas.empty()
                            ? insights.agent_review->focus_areas
                            : insights.focus_areas;
    if (!areas.empty())
        push_list(out, fmt::format("focus areas ({}):", areas.size()), areas.size(), kShownFocusAreas,
                  [&](std::size_t i) {
                      const auto& a = areas[i];
                      return fmt::format("- {} {}{} — {}", one_line(a.severity, 10), one_line(a.file_path, 120),
                                         lines_label(a.line_start, a.line_end), one_line(a.reason, 200));
                  });
    const auto& fixes = insights.fixes;
    if (!fixes.empty()) {
        const std::size_t pending = pending_fixes(insights);
        push_list(out,
                  fmt::format("suggested fixes ({} pending of {}; fix id · severity · where · title · status):",
                              pending, fixes.size()),
                  fixes.size(), kShownFixes, [&](std::size_t i) {
                      const auto& f = fixes[i];
                      // Equal start and end lines collapse to one number: 7 and 7 give "7", 7 and
                      // 9 give "7-9".
                      const std::string lines = f.line_start < f.line_end
                                                    ? fmt::format("{}-{}", f.line_start, f.line_end)
                                                    : fmt::format("{}", f.line_start);
                      return fmt::format("- {} · {} · {}:{} · {} · {}", f.id, one_line(f.severity, 10),
                                         one_line(f.file_path, 100), lines, one_line(f.title, 140),
                                         one_line(f.status, 12));
                  });
    }
}

void push_risk_and_spend(util::CappedText& out, const Insights& insights) {
    std::string factors;
    // The first factor is led in by a dash and later ones by a comma, as in "risk 25 (LOW) — large
    // diff +20, no tests +5". With no factors the text stays empty and the line ends after the
    // tier.
    for (std::size_t i = 0; i < insights.risk_factors.size() && i < kShownRiskFactors; ++i)
        factors += fmt::format("{}{} +{}", i ? ", " : " — ", one_line(insights.risk_factors[i].rule_name, 50),
                               insights.risk_factors[i].points);
    out.push_line(fmt::format("risk {} ({}){}", insights.risk_score, one_line(insights.risk_tier, 10), factors));
    if (!insights.quorvel_spend) return;
    const auto& spend = *insights.quorvel_spend;
    std::vector<std::string> parts;
    if (spend.estimate && !blank(spend.estimate->sentence)) parts.push_back(one_line(spend.estimate->sentence, 200));
    // Actual figures take precedence; the unavailable note appears only when there are none.
    if (spend.ic_budget_today) {
        const auto& today = *spend.ic_budget_today;
        parts.push_back(fmt::format("IC budget today: {} used{} ({})", token_count(today.used),
                                    today.limit ? " of " + token_count(*today.limit) : "", one_line(today.state, 20)));
    } else if (spend.ic_budget_unavailable) {
        parts.emplace_back("IC budget unavailable right now");
    }
    // Skipped when nothing was gathered, to avoid a bare "spend:" label.
    if (!parts.empty()) out.push_line(fmt::format("spend: {}", fmt::join(parts, " · ")));
}

} // namespace

// Compares the whole text apart from letter case, so a shortened commit id doesn't match its full
// form. Pass full ids and shorten only for display.
bool same_commit(std::string_view a, std::string_view b) { return platform::text::equal_ignoring_ascii_case(a, b); }
bool is_running(std::string_view status) { return platform::text::equal_ignoring_ascii_case(status, "running"); }

// An automatic review is still due while the analysis of this push is not in. Any review of the
// head commit, whatever its status, makes this false. Example: head B with review and analysis
// both of A gives true; once a current analysis of B is in and still no review of B exists, it
// gives false, and `no_review_note` says kilnor skipped it.
bool review_on_its_way(const Insights& insights) {
    if (!insights.settings.agent_review_enabled) return false;
    const auto& r = insights.agent_review;
    if (r && same_commit(r->head_sha, insights.head_sha)) return false;
    const auto& a = insights.analysis;
    return insights.analysis_stale || !a || !same_commit(a->head_sha, insights.head_sha);
}

// The text is capped at `kAnswerBudget`, so the order of the sections is also their priority: the
// review comes before the findings, and the spend after both.
std::string quorvel_report(std::string_view vibe_id, const Insights& insights, const util::Clock& clock) {
    util::CappedText out(kAnswerBudget);
    if (!insights.agent_review) {
        out.push_line(fmt::format("vibe {} (head {}): the Quorvel has not reviewed this push yet{}", vibe_id,
                                  short_sha(insights.head_sha), no_review_note(insights)));
    } else {
        const AgentReview& r = *insights.agent_review;
        push_review(out, vibe_id, insights, r, clock);
        if (!blank(r.summary)) out.push_line("summary: " + one_line(*r.summary, 700));
        if (!blank(r.rationale)) out.push_line("rationale: " + one_line(*r.rationale, 500));
    }
    push_findings(out, insights);
    push_risk_and_spend(out, insights);
    // Worked out once for both the waiting hint and the "you can" line, so they can't contradict
    // each other.
    const bool wait = waiting(insights);
    if (wait)
        out.push_line(fmt::format(
            "to wait: put a schedule_at {{\"mode\":\"prompt\"}} a few minutes out to read kilnor.quorvel again, or "
            "propose kilnor.assay {{\"vibe\": \"{}\", \"wait\": true}}, which follows the review to its verdict for "
            "free — and do not re-read kilnor.quorvel in this chain",
            vibe_id));
    // Waiting outranks `can_rerun`: even a reader allowed to re-run is told to wait while a review
    // of this push is running or due.
    const std::string first = wait                 ? "wait for this push's review (above) — not re-run it"
                              : insights.can_rerun ? "re-run it (kilnor.assay; again:true when this push's review finished)"
                                                   : "not re-run it";
    // Applying is offered only when it is permitted and at least one fix is pending.
    out.push_line(fmt::format("you can: {}{}", first,
                              insights.can_apply_fixes && pending_fixes(insights) >= 1
                                  ? ", apply fixes (kilnor.quorvel_fixes)"
                                  : ""));
    return util::text_with_cut_note(std::move(out));
}

// The one-line form of a run, used for each row of the run list. It treats a stalled run as
// failed, by the same rule as `push_review`, and leaves out the token cap, stop reason and start
// time when they are absent.
std::string review_run_line(const kilnor_code::ReviewSummary& run, const util::Clock& clock) {
    const std::string status = run.stalled && is_running(run.status) ? "FAILED (stalled)" : one_line(run.status, 20);
    return fmt::format("{} · {} · {} tokens{} · {} steps{}{}", status, verdict_phrase(run.recommendation, run.confidence),
                       token_count(run.tokens_used), run.token_cap ? " of " + token_count(*run.token_cap) : "",
                       run.step_count, run.stop_reason ? " · " + one_line(*run.stop_reason, 20) : "",
                       run.started_at ? " · " + util::when(*run.started_at, clock) : "");
}

} // namespace tallowin::plugins::kilnor_vibes
