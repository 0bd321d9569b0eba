/*
 * Renders the review runs of a vibe and a page of one run's steps as size-limited text, and words
 * the outcome of a review request in one line. Runs come first, then the steps until the text is
 * full, then a note saying whether the log is complete or which `after` value fetches more.
 */
#include "plugins/kilnor_vibes/quorvel/log_text.hpp"

#include "plugins/kilnor_vibes/quorvel/report.hpp"
#include "plugins/kilnor_vibes/texts.hpp"
#include "plugins/util/text.hpp"

#include "platform/text.hpp"

#include <fmt/format.h>

namespace tallowin::plugins::kilnor_vibes {
namespace {

using util::one_line;

// Row limit for the runs; the heading still gives the full count.
constexpr std::size_t kShownRuns = 5;
constexpr std::size_t kStepReserve = 121; // room for the closing cursor note

// Builds one row from whatever the step has, for example `#12 TOOL grep [ok] — looked for callers
// (src/a.cpp:10-14)`. Without a kind it says "step", and without a file the line numbers are left
// out too.
std::string step_line(const Step& s) {
    std::string place;
    if (s.file_path) {
        std::string lines;
        // A range is shown only when the end lies past the start: 10 and 14 give ":10-14", while
        // 10 and 10, or 10 with no end, give ":10".
        if (s.line_start)
            lines = s.line_end && *s.line_end > *s.line_start ? fmt::format(":{}-{}", *s.line_start, *s.line_end)
                                                               : fmt::format(":{}", *s.line_start);
        place = fmt::format(" ({}{})", one_line(*s.file_path, 100), lines);
    }
    return fmt::format("#{} {}{}{} — {}{}{}", s.seq, s.kind ? one_line(*s.kind, 16) : "step",
                       s.tool_name ? " " + one_line(*s.tool_name, 40) : "",
                       s.outcome ? " [" + one_line(*s.outcome, 10) + "]" : "", one_line(s.summary, 200), place,
                       !blank(s.narration) ? " | said: " + one_line(*s.narration, 200) : "");
}

} // namespace

std::string quorvel_log_text(std::string_view vibe_id, const std::vector<kilnor_code::ReviewSummary>& runs,
                             const QuorvelLog& page, const util::Clock& clock) {
    util::CappedText out(kAnswerBudget);
    if (!runs.empty())
        push_list(out, fmt::format("Quorvel runs on vibe {}, newest first ({}):", vibe_id, runs.size()), runs.size(),
                  kShownRuns, [&](std::size_t i) {
                      return fmt::format("- {} · head {} · {}", runs[i].id, short_sha(runs[i].head_sha),
                                         review_run_line(runs[i], clock));
                  });
    out.push_line(fmt::format("steps of review {} ({}):", page.review_id, one_line(page.status, 20)));
    const std::int64_t next_after = page.next_after.value_or(0);
    for (std::size_t i = 0; i < page.steps.size(); ++i) {
        // The reserve keeps space free so that the cursor note still fits once a step is turned
        // away.
        if (!push_item(out, step_line(page.steps[i]), kStepReserve)) {
            // The cursor is the last step shown, so the reader resumes at the one that didn't fit.
            // With steps 7, 8 and 9 where 9 is turned away, the note says +1 more and `after: 8`.
            const std::int64_t next = i > 0 ? page.steps[i - 1].seq : next_after;
            out.push_line(fmt::format("(+{} more steps in this page — `after: {}` continues)", page.steps.size() - i,
                                      next));
            // Returning here keeps the completeness note below off a page that was cut.
            return util::text_with_cut_note(std::move(out));
        }
    }
    if (page.steps.empty()) out.push_line("(no steps in this page)");
    out.push_line(page.complete ? std::string("(the log is complete)")
                                : fmt::format("(more may come — `after: {}` continues)", next_after));
    return util::text_with_cut_note(std::move(out));
}

std::string assay_outcome_line(std::string_view vibe_id, const InsightRun& run) {
    // Folded to upper case so the comparisons below ignore the case the forge used. A status that
    // matches none of them is still printed, with the neutral "kilnor answered".
    const std::string status = ascii_upper(run.status);
    std::string_view outcome = "kilnor answered";
    if (status == "ALREADY_RUNNING") outcome = "the Quorvel is already reviewing this push (nothing new spent)";
    if (status == "STARTED") outcome = "the Quorvel started a review (it spends the IC budget)";
    if (status == "WAITING") outcome = "kilnor has not read this push yet; the Quorvel reviews it on its own once it has";
    return fmt::format("vibe {}: {} — {}{}{}", vibe_id, status, outcome,
                       run.review_id ? " · review " + one_line(*run.review_id, 40) : "",
                       blank(run.message) ? "" : " · \"" + one_line(run.message, 200) + "\"");
}

} // namespace tallowin::plugins::kilnor_vibes
