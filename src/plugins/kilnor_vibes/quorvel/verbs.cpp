/*
 * Answers the three verbs about Quorvel reviews of a vibe: read the verdict, page through the
 * steps of a review, or ask for a review and, if wanted, wait for it. Arguments are checked before
 * the first request to the forge. The assay verb reads the insights first and asks for a review
 * unless one of the current push already settles the matter. It then waits either for the end of a
 * named review or first for kilnor to start one on its own. One ReviewWait carries the deadline
 * through all stages, and the line about the request precedes whatever the wait yields.
 */
#include "plugins/kilnor_vibes/ids.hpp"
#include "plugins/kilnor_vibes/quorvel/log_text.hpp"
#include "plugins/kilnor_vibes/quorvel/report.hpp"
#include "plugins/kilnor_vibes/quorvel/waits.hpp"
#include "plugins/kilnor_vibes/texts.hpp"
#include "plugins/kilnor_vibes/verbs.hpp"

#include "plugins/kilnor/checkout.hpp"
#include "plugins/kilnor/vibes/calls.hpp"
#include "plugins/kilnor/vibes/reviews.hpp"
#include "plugins/util/args.hpp"
#include "plugins/util/text.hpp"

#include "platform/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallowin::plugins::kilnor_vibes {
namespace {

// Both the default and the ceiling of timeout_s: a wait may last 300 s unless a shorter one is
// asked for, and 1000 becomes 300.
constexpr std::uint64_t kMostWaitSeconds = 300;
// A floor applied after parsing, so a timeout_s of 0 still waits up to 5 s.
constexpr std::uint64_t kLeastWaitSeconds = 5;
// The largest cursor sent on, 2^31 - 1. A greater one is lowered to it, so the later cast to a
// signed 64-bit value cannot overflow.
constexpr std::uint64_t kMostAfter = 2'147'483'647;
constexpr std::uint64_t kDefaultSteps = 40;
constexpr std::uint64_t kMostSteps = 200;
// Caps how much of a malformed id from the forge is echoed in the error text.
constexpr std::size_t kQuotedRunIdChars = 60;

std::unexpected<std::string> failed_about_vibe(std::string_view vibe_id, SurfaceError error) {
    return failed_call(vibe_subject(vibe_id), std::move(error));
}

// The doubled braces are fmt's escape for literal ones, so the reader gets a call that can be
// copied as it stands.
std::string verdict_hint(std::string_view vibe_id) {
    return fmt::format("kilnor.quorvel {{\"vibe\": \"{}\"}} shows the verdict once it is in", vibe_id);
}

// Given only when a review is already running and the caller did not ask to wait.
std::string wait_hint(std::string_view vibe_id) {
    return fmt::format("to wait: put a schedule_at {{\"mode\":\"prompt\"}} a few minutes out to read kilnor.quorvel "
                       "again, or propose kilnor.assay {{\"vibe\": \"{}\", \"wait\": true}}, which follows the review "
                       "to its verdict for free — and do not re-read kilnor.quorvel in this chain",
                       vibe_id);
}

// Tells whether the answer to a request names a review that can be polled. The status is compared
// in upper case, so "started" counts. The id must be a UUID, so ALREADY_RUNNING with the id 9 does
// not. Callers dereference review_id without a check of their own once this is true.
bool follows(const InsightRun& run) {
    const std::string status = ascii_upper(run.status);
    return (status == "ALREADY_RUNNING" || status == "STARTED") && run.review_id && util::is_uuid(*run.review_id);
}

// What the AI reads after a wait for one review.
std::string assay_started_note(const VerbCall& call, std::string_view vibe_id, std::string_view first,
                               const ReviewEnd& outcome, std::uint64_t timeout_s) {
    if (const auto* ended = std::get_if<ReviewEnded>(&outcome)) {
        // Read again, since insights fetched before the wait do not hold the verdict. If this read
        // fails, the reason goes into the text instead of an error, so the finished run is still
        // reported.
        auto insights = kilnor_get_insights(call.api, vibe_id);
        const std::string report =
            insights ? quorvel_report(vibe_id, *insights, call.options.clock)
                     : fmt::format("(could not read the insights: {})",
                                   util::explain_failure(vibe_subject(vibe_id), std::move(insights).error()));
        return fmt::format("{}\nreview {} finished: {}\n{}", first, ended->run.id,
                           review_run_line(ended->run, call.options.clock), report);
    }
    if (const auto* running = std::get_if<StillRunning>(&outcome)) {
        // With last_seen empty, no poll found the run in the list, and the progress part is left
        // out.
        const std::string progress =
            running->last_seen ? fmt::format(" ({} steps, {} tokens so far)", running->last_seen->step_count,
                                             token_count(running->last_seen->tokens_used))
                               : "";
        return fmt::format("{}\nstill running after {}s{} — {}, or kilnor.quorvel_log to watch it", first, timeout_s,
                           progress, verdict_hint(vibe_id));
    }
    // StoppedAnswering is the one alternative left. std::get throws on any other, so a new kind of
    // ReviewEnd needs its own branch above.
    return fmt::format("{}\nkilnor stopped answering while I waited ({}) — the review goes on regardless; {}", first,
                       std::get<StoppedAnswering>(outcome).text, verdict_hint(vibe_id));
}

// Blocks until the review ends, the deadline in wait passes or kilnor stops answering. The
// timeout_s value only feeds the text. A review that ends as skipped is reported as finished here
// and not asked for again, so ask_after_skip cannot loop.
std::string assay_wait_and_report(const VerbCall& call, const ReviewWait& wait, std::string_view vibe_id,
                                  std::string_view review_id, std::string_view header, std::uint64_t timeout_s) {
    return assay_started_note(call, vibe_id, header, wait_review_end(wait, call.api, vibe_id, review_id), timeout_s);
}

// The forge skipped its own review of the push: ask once more, as the AI did.
Answer ask_after_skip(const VerbCall& call, const ReviewWait& wait, std::string_view vibe_id, std::string_view line,
                      const kilnor_code::ReviewSummary& skipped, std::uint64_t timeout_s) {
    const std::string why = fmt::format("kilnor skipped its automatic review {} of this push ({}) — asking for one, as "
                                        "you did",
                                        skipped.id, review_run_line(skipped, call.options.clock));
    // This is a second request within one verb call. A refusal becomes an error that still carries
    // the first outcome line and the reason for asking twice.
    auto again = request_review(call.api, vibe_id);
    if (!again)
        return std::unexpected(fmt::format("{}\n{}, but kilnor refused: {}", line, why,
                                           util::explain_failure(vibe_subject(vibe_id), std::move(again).error())));
    const std::string header = fmt::format("{}\n{}\n{}", line, why, assay_outcome_line(vibe_id, *again));
    // The caller's wait is reused, so time already spent on the skipped review counts: with 300 s
    // in all and 40 s gone, 260 s remain.
    if (follows(*again)) return assay_wait_and_report(call, wait, vibe_id, *again->review_id, header, timeout_s);
    return fmt::format("{}\nno review was started, so your request was not honored — {}", header,
                       verdict_hint(vibe_id));
}

} // namespace

Answer quorvel_verb(const VerbCall& call, const Json& args) {
    auto id = vibe_argument(args);
    if (!id) return refused(id.error());
    auto insights = kilnor_get_insights(call.api, *id);
    if (!insights) return failed_about_vibe(*id, std::move(insights).error());
    return quorvel_report(*id, *insights, call.options.clock);
}

Answer quorvel_log_verb(const VerbCall& call, const Json& args) {
    auto id = vibe_argument(args);
    if (!id) return refused(id.error());
    auto review = util::args::opt_uuid(args, "review");
    if (!review) return refused(review.error());
    std::optional<std::int64_t> after;
    // A missing or null cursor has to stay unset, while 0 is a cursor of its own and is sent.
    // Parsing alone would not keep them apart, because 0 is also the default passed to opt_u64.
    if (const auto* given = args.is_object() ? args.find("after") : nullptr; given && !given->is_null()) {
        auto cursor = util::args::opt_u64(args, "after", 0, kMostAfter);
        if (!cursor) return refused(cursor.error());
        after = static_cast<std::int64_t>(*cursor);
    }
    auto limit = util::args::opt_u64(args, "limit", kDefaultSteps, kMostSteps);
    if (!limit) return refused(limit.error());

    // Needed even when a review is named, as the text built at the end takes the list too. A
    // failure here therefore ends the verb in both cases.
    auto runs = list_reviews(call.api, *id);
    if (!runs) return failed_about_vibe(*id, std::move(runs).error());
    std::string run_id;
    // A named review wins without being looked up in the list. Otherwise the first entry is taken,
    // and an empty list gives a plain answer, not an error.
    if (*review)
        run_id = **review;
    else if (!runs->empty())
        run_id = runs->front().id;
    else
        return fmt::format("vibe {}: the Quorvel has not reviewed it yet — kilnor.assay asks it to", *id);
    // A forge id goes into a path only once it is known to be a UUID.
    if (!util::is_uuid(run_id))
        return std::unexpected(fmt::format("kilnor listed a review id that is not a UUID (`{}`)",
                                           util::one_line(run_id, kQuotedRunIdChars)));
    // A limit of 0 gets through the parser and is raised to 1 here. The cap of 200 was already
    // applied there.
    auto page = quorvel_log(call.api, *id, run_id, after, static_cast<std::int64_t>(std::max<std::uint64_t>(*limit, 1)));
    if (!page)
        return std::unexpected(
            util::explain_failure(fmt::format("review {} of vibe {}", run_id, *id), std::move(page).error()));
    return quorvel_log_text(*id, *runs, *page, call.options.clock);
}

Answer assay_verb(const VerbCall& call, const Json& args) {
    auto id = vibe_argument(args);
    if (!id) return refused(id.error());
    auto wait = util::args::opt_bool(args, "wait");
    if (!wait) return refused(wait.error());
    auto again = util::args::opt_bool(args, "again");
    if (!again) return refused(again.error());
    auto timeout = util::args::opt_u64(args, "timeout_s", kMostWaitSeconds, kMostWaitSeconds);
    if (!timeout) return refused(timeout.error());
    const std::uint64_t timeout_s = std::max(*timeout, kLeastWaitSeconds);
    const bool waits = wait->value_or(false);
    const std::string& vibe = *id;

    auto insights = kilnor_get_insights(call.api, vibe);
    if (!insights) return failed_about_vibe(vibe, std::move(insights).error());
    // The deadline is set once, after the insights are read. Waiting for a start and then for an
    // end draws on the same time instead of getting timeout_s twice.
    const ReviewWait pace{call.options.pacing, call.options.review_poll,
                          call.options.pacing.now() + std::chrono::seconds(timeout_s)};

    const auto& review = insights->agent_review;
    // A review is current when it belongs to the head the vibe has now. If the head is not a full
    // commit id or the review id is not a UUID, the review is passed over by the two checks below.
    const bool current = review && kilnor::is_full_commit(insights->head_sha) &&
                         same_commit(review->head_sha, insights->head_sha) && util::is_uuid(review->id);
    if (current) {
        if (platform::text::equal_ignoring_ascii_case(review->status, "complete") && !again->value_or(false))
            return fmt::format("vibe {}: the Quorvel already reviewed this push (review {}) — nothing new asked for or "
                               "spent; again:true runs a fresh review, which spends the IC budget again\n{}",
                               vibe, review->id, quorvel_report(vibe, *insights, call.options.clock));
        // The again argument is not consulted here, so no second review is asked for while one is
        // live. A stalled review falls through to a new request, as does one that is neither
        // complete nor running.
        if (is_running(review->status) && !review->stalled) {
            const std::string reviewing = fmt::format(
                "vibe {}: the Quorvel is already reviewing this push (review {}) — nothing new asked for or spent",
                vibe, review->id);
            if (!waits) return fmt::format("{}\n{}; {}", reviewing, verdict_hint(vibe), wait_hint(vibe));
            return assay_wait_and_report(call, pace, vibe, review->id, reviewing, timeout_s);
        }
    }
    // Checked after the two cases above, so a caller without push access can still read or follow
    // a review that already exists.
    if (!insights->can_rerun)
        return std::unexpected(
            fmt::format("you cannot ask the Quorvel to review vibe {} — that needs push access to its repository", vibe));

    auto run = request_review(call.api, vibe);
    if (!run) return failed_about_vibe(vibe, std::move(run).error());
    const std::string line = assay_outcome_line(vibe, *run);
    if (!waits) return fmt::format("{}\n{}", line, verdict_hint(vibe));
    if (follows(*run)) return assay_wait_and_report(call, pace, vibe, *run->review_id, line, timeout_s);
    // Either of these two statuses gets this far only if follows() found no usable id. Polling
    // needs one, so the wait is given up and the caller is told.
    const std::string status = ascii_upper(run->status);
    if (status == "ALREADY_RUNNING" || status == "STARTED")
        return fmt::format("{}\nkilnor did not say which review — {}", line, verdict_hint(vibe));
    // Only WAITING leads on to a wait for a start. Another status, QUEUED for instance, ends the
    // call even with wait set.
    if (status != "WAITING") return line;

    // The review known before the request, whatever push it was for, so that the wait does not
    // mistake it for a new one.
    const auto previous = review ? std::optional<std::string>(review->id) : std::nullopt;
    const ReviewStart started = wait_review_start(pace, call.api, vibe, previous);
    if (const auto* stopped = std::get_if<StartStopped>(&started)) return fmt::format("{}\n{}", line, stopped->text);
    if (std::holds_alternative<std::monostate>(started))
        return fmt::format("{}\nno review of this push started within {}s — {}", line, timeout_s, verdict_hint(vibe));
    // Refers into started, which has to stay alive for as long as the id is used.
    const std::string& new_id = std::get<std::string>(started);
    const ReviewEnd outcome = wait_review_end(pace, call.api, vibe, new_id);
    // Here kilnor started the review on its own. If it was skipped, the caller's request has led
    // to nothing yet, hence one more request.
    if (const auto* ended = std::get_if<ReviewEnded>(&outcome);
        ended && platform::text::equal_ignoring_ascii_case(ended->run.status, "skipped"))
        return ask_after_skip(call, pace, vibe, line, ended->run, timeout_s);
    return assay_started_note(call, vibe, line, outcome, timeout_s);
}

} // namespace tallowin::plugins::kilnor_vibes
