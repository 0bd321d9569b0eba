/*
 * Pins the wording of the review report, the step log and the outcome line, without a server.
 * Report tests splice JSON fragments into a small record, read it through the real record reader
 * and split the resulting text into lines, so a case can check one line by position, by exact
 * match or by its start. The log tests fill their structs directly. Much of the wording tells the
 * reader whether to wait or to start a paid review, so most checks compare whole sentences.
 */
#include "plugins/kilnor_vibes/quorvel/log_text.hpp"
#include "plugins/kilnor_vibes/quorvel/report.hpp"

#include "base/json.hpp"
#include "plugins/kilnor/read_record.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace tallowin::plugins::kilnor_vibes;
using tallowin::plugins::kilnor_code::Insights;

namespace {

constexpr const char* kReportVibe = "V";
// Forty hex digits, the length of a full commit id. The first eight differ from the rest, so the
// short form `1a2b3c4d` is easy to tell in a line.
const std::string kReportHead = "1a2b3c4d" + std::string(32, 'e');

// `extra` is pasted in after `headSha`, so it has to be empty or begin with a comma. Two things
// can go wrong, the read itself and an empty result, hence the double check. On failure the test
// is marked failed and goes on with empty insights instead of dereferencing nothing.
Insights report_insights(const std::string& extra) {
    auto read = tallowin::plugins::kilnor::read_record<Insights>(R"({"vibeId":"V","headSha":")" + kReportHead + "\"" +
                                                                 extra + "}");
    EXPECT_TRUE(read && *read) << extra;
    return read && *read ? **read : Insights{};
}

// Yields at least one line even for an empty text, so `front()` and `back()` can be used on the
// result. A trailing newline in the report would show up as an empty last line.
std::vector<std::string> report_lines_of(const std::string& extra) {
    std::vector<std::string> out;
    const std::string text = quorvel_report(kReportVibe, report_insights(extra));
    for (std::size_t at = 0;;) {
        std::size_t end = text.find('\n', at);
        out.push_back(text.substr(at, end - at));
        if (end == std::string::npos) return out;
        at = end + 1;
    }
}

bool report_has(const std::vector<std::string>& lines, const std::string& line) {
    return std::ranges::find(lines, line) != lines.end();
}

bool report_has_start(const std::vector<std::string>& lines, const std::string& start) {
    return std::ranges::any_of(lines, [&](const std::string& l) { return l.starts_with(start); });
}

// Must match the report's hint to the letter, because the tests look it up as a whole line. Its
// absence is checked as well: the hint belongs where there is something to wait for.
const std::string kToWait =
    "to wait: put a schedule_at {\"mode\":\"prompt\"} a few minutes out to read kilnor.quorvel again, or propose "
    "kilnor.assay {\"vibe\": \"V\", \"wait\": true}, which follows the review to its verdict for free — and do not "
    "re-read kilnor.quorvel in this chain";

// `head` defaults to the head of the insights, which makes the review one of the current push;
// pass another id for a review of an older one.
std::string report_review(const std::string& extra, const std::string& head = kReportHead) {
    return R"(,"agentReview":{"id":"R","headSha":")" + head + "\"" + extra + "}";
}

} // namespace

TEST(QuorvelReport, WithoutAReviewSaysWhetherOneIsComingAndHowToWait) {
    // With no settings in the record, reviews count as off.
    auto off = report_lines_of("");
    EXPECT_EQ(off.front(), "vibe V (head 1a2b3c4d): the Quorvel has not reviewed this push yet — reviews are off for "
                           "this repository");
    EXPECT_EQ(off.back(), "you can: not re-run it");
    EXPECT_FALSE(report_has(off, kToWait));

    // Two ways for the analysis to be still out: one is running for this head, or there is none at
    // all. Both must promise the automatic review and warn against paying for a second.
    for (const std::string& analysis : std::vector<std::string>{
             R"(,"analysisStale":true,"analysis":{"status":"running","headSha":")" + kReportHead + "\"}", ""}) {
        auto coming = report_lines_of(
            R"(,"settings":{"agentReviewEnabled":true,"fixMode":"OFF","minMergeConfidence":0.5,"humanReviewRiskThreshold":50,"resolveConflicts":false},"canRerun":true)" +
            analysis);
        EXPECT_TRUE(coming.front().ends_with(" — its automatic review is on its way (it starts once kilnor's analysis "
                                             "of this push is in, usually minutes): do not call kilnor.assay, that "
                                             "only pays for a second one. To wait, see below"))
            << coming.front();
        EXPECT_TRUE(report_has(coming, kToWait));
        // `canRerun` is true here, yet the advice is to wait: a review on its way outranks the
        // permission to start one.
        EXPECT_EQ(coming.back(), "you can: wait for this push's review (above) — not re-run it");
    }
    std::string upper_head = kReportHead;
    for (char& c : upper_head) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The analysis is done and names the same head in upper case. If case counted, it would pass
    // for another push's analysis and the report would go on promising a review that isn't coming.
    auto skipped = report_lines_of(
        R"(,"settings":{"agentReviewEnabled":true,"fixMode":"OFF","minMergeConfidence":0.5,"humanReviewRiskThreshold":50,"resolveConflicts":false},"analysis":{"status":"done","headSha":")" +
        upper_head + "\"}");
    EXPECT_TRUE(skipped.front().ends_with(" — and no automatic review started for it (kilnor skipped it: budget, or "
                                          "settings); kilnor.assay asks for one"));
    EXPECT_FALSE(report_has(skipped, kToWait));
}

TEST(QuorvelReport, AReviewShowsItsStateItsPushAndItsCall) {
    std::string upper_head = kReportHead;
    for (char& c : upper_head) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The review's own result still heads the report; the second line says that it belongs to push
    // ffffffff and what the current push can expect.
    auto older = report_lines_of(report_review(R"(,"status":"complete")", std::string(40, 'f')));
    EXPECT_EQ(older[1], "  (this review is of an older push, ffffffff; this one has none yet — reviews are off for "
                        "this repository)");
    auto same = report_lines_of(report_review(R"(,"status":"complete")", upper_head));
    EXPECT_FALSE(report_has_start(same, "  (this review is of an older push"));

    // The status still says running, but `stalled` overrides it. The report calls the run failed,
    // fills the missing stop reason with "?" and leaves out the hint to wait, since a stalled run
    // would never finish.
    auto stalled = report_lines_of(
        R"(,"settings":{"agentReviewEnabled":true,"fixMode":"OFF","minMergeConfidence":0.5,"humanReviewRiskThreshold":50,"resolveConflicts":false})" +
        report_review(R"(,"status":"running","stalled":true,"stepCount":3)"));
    EXPECT_EQ(stalled[0], "vibe V (head 1a2b3c4d): Quorvel review R — FAILED (stalled — it stopped without finishing, "
                          "most likely kilnor restarted; kilnor.assay runs it again)");
    EXPECT_EQ(stalled[1], "recommendation: no call yet");
    EXPECT_EQ(stalled[2], "  stopped: ? · 0 tokens · 3 steps");
    EXPECT_FALSE(report_has(stalled, kToWait));

    // While a review works, its progress takes the place of the recommendation line.
    auto working = report_lines_of(
        report_review(R"(,"status":"running","stepCount":12,"tokensUsed":45000,"lastStepSummary":"reading")"));
    EXPECT_EQ(working[1], "  working: 12 steps, 45k tokens — now: reading");
    EXPECT_FALSE(report_has_start(working, "recommendation:"));
    EXPECT_TRUE(report_has(working, kToWait));

    std::string reasons;
    // Six reasons, r0 to r5, against a cap of five: the line ends at r4.
    for (int i = 0; i < 6; ++i) reasons += std::string(i ? "," : "") + "\"r" + std::to_string(i) + "\"";
    auto clamped = report_lines_of(report_review(R"(,"status":"complete","recommendation":"comment","confidence":0.5,)"
                                       R"("clampReasons":[)" + reasons +
                                       R"(],"stopReason":"budget","wrappedUp":true,"tokensUsed":45000,)"
                                       R"("tokenCap":100000,"stepCount":12,"requestedBy":"ana")"));
    EXPECT_EQ(clamped[1], "recommendation: comment (0.50)");
    EXPECT_EQ(clamped[2], "  downgraded from its own call: r0; r1; r2; r3; r4");
    EXPECT_EQ(clamped[3], "  stopped: budget (wrapped up early) · 45k tokens of 100k · 12 steps · asked for by ana");
}

TEST(QuorvelReport, ListsKeepToTheirCapsAndTheAdviceFollowsWhatIsAllowed) {
    std::string areas;
    // Seven areas against a cap of six. The file numbers start at 0, so f5 is the last one shown,
    // f6 is cut and the rest reads "(+1 more)".
    for (int i = 0; i < 7; ++i)
        areas += std::string(i ? "," : "") + R"({"severity":"high","filePath":"src/f)" + std::to_string(i) +
                 R"(.rs","lineStart":3,"lineEnd":9,"reason":"why"})";
    std::string factors;
    // Points run one ahead of the rule's number, so rule3 carries +4. That is the fourth and last
    // factor the risk line shows; rule4 is left out.
    for (int i = 0; i < 5; ++i)
        factors += std::string(i ? "," : "") + R"({"ruleName":"rule)" + std::to_string(i) + R"(","points":)" +
                   std::to_string(i + 1) + "}";
    // F1 and F2 spell `pending` in different case and both count, which gives 2 pending of 3. The
    // 1500 tokens used print as 1k, so thousands are cut off, not rounded.
    auto lines = report_lines_of(
        R"(,"focusAreas":[)" + areas + R"(],"riskScore":40,"riskTier":"medium","riskFactors":[)" + factors +
        R"(],"canRerun":true,"canApplyFixes":true,"fixes":[{"id":"F1","status":"pending","lineStart":4,"lineEnd":6},)"
        R"({"id":"F2","status":"PENDING","lineStart":4},{"id":"F3","status":"applied"}],)"
        R"("quorvelSpend":{"icBudgetToday":{"used":1500,"limit":1000000,"state":"ok"}})");
    EXPECT_TRUE(report_has(lines, "focus areas (7):"));
    EXPECT_TRUE(report_has(lines, "- high src/f5.rs:3-9 — why"));
    EXPECT_FALSE(report_has(lines, "- high src/f6.rs:3-9 — why"));
    EXPECT_TRUE(report_has(lines, "  (+1 more)"));
    EXPECT_TRUE(report_has(lines, "suggested fixes (2 pending of 3; fix id · severity · where · title · status):"));
    // Severity, place, title and status keep their positions even when empty, so the separators
    // stay and the line still fits the order its heading gives.
    EXPECT_TRUE(report_has(lines, "- F1 ·  · :4-6 ·  · pending"));
    EXPECT_TRUE(report_has(lines, "risk 40 (medium) — rule0 +1, rule1 +2, rule2 +3, rule3 +4"));
    EXPECT_TRUE(report_has(lines, "spend: IC budget today: 1k used of 1.0M (ok)"));
    EXPECT_EQ(lines.back(), "you can: re-run it (kilnor.assay; again:true when this push's review finished), apply "
                            "fixes (kilnor.quorvel_fixes)");
}

TEST(QuorvelLogText, PagesStepsAndSaysHowToContinue) {
    using tallowin::plugins::kilnor_code::ReviewSummary;
    // The log is complete, so the page ends without an `after` to continue from.
    QuorvelLog empty_complete{.review_id = "R", .status = "complete", .next_after = 0, .complete = true};
    EXPECT_EQ(quorvel_log_text("V", {}, empty_complete),
              "steps of review R (complete):\n(no steps in this page)\n(the log is complete)");

    QuorvelLog open_page{.review_id = "R", .status = "running", .next_after = 7};
    open_page.steps.push_back({.seq = 6, .kind = "tool", .tool_name = "read", .outcome = "ok", .summary = "looked",
                               .narration = "  ", .file_path = "a.rs", .line_start = 3, .line_end = 3});
    // Six runs with five shown, which is where the "(+1 more)" below comes from.
    std::vector<ReviewSummary> runs(6, ReviewSummary{.id = "R", .head_sha = std::string(40, 'a'), .status = "complete"});
    const auto text = quorvel_log_text("V", runs, open_page);
    EXPECT_TRUE(text.starts_with("Quorvel runs on vibe V, newest first (6):\n- R · head aaaaaaaa · complete · no call "
                                 "yet · 0 tokens · 0 steps\n"))
        << text;
    EXPECT_TRUE(text.ends_with("\n  (+1 more)\nsteps of review R (running):\n#6 tool read [ok] — looked (a.rs:3)\n"
                               "(more may come — `after: 7` continues)"))
        << text;

    // Forty steps of 200 characters overflow the answer. The forge's 99 would then skip the steps
    // that were cut, so the hint has to name the last step shown instead.
    QuorvelLog long_page{.review_id = "R", .status = "running", .next_after = 99};
    for (int i = 1; i <= 40; ++i) long_page.steps.push_back({.seq = i, .summary = std::string(200, 'x')});
    const auto cut = quorvel_log_text("V", {}, long_page);
    // The summaries hold nothing but x, so counting `#` counts the steps shown. Steps are numbered
    // from 1, which makes that count the number of the last one too: if 20 fit, the text offers 20
    // more and `after: 20`.
    const std::size_t shown = static_cast<std::size_t>(std::ranges::count(cut, '#'));
    EXPECT_LT(shown, 40u);
    EXPECT_TRUE(cut.ends_with("(+" + std::to_string(40 - shown) + " more steps in this page — `after: " +
                              std::to_string(shown) + "` continues)"))
        << cut.substr(cut.size() - 120);
}

TEST(QuorvelLogText, TheOutcomeLineNamesWhatTheForgeDid) {
    // The status is read whatever its case, and a blank message is dropped. In the second case a
    // status without wording of its own gets a neutral phrase with the forge's message quoted, and
    // no review id means no tail.
    EXPECT_EQ(assay_outcome_line("V", {.review_id = "R", .status = "started", .message = " "}),
              "vibe V: STARTED — the Quorvel started a review (it spends the IC budget) · review R");
    EXPECT_EQ(assay_outcome_line("V", {.status = "QUEUED", .message = "in line"}),
              "vibe V: QUEUED — kilnor answered · \"in line\"");
}
