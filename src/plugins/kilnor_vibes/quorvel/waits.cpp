/*
 * Polls kilnor for the id of a review that starts for the current push, or for the end of a review
 * whose id is known. Both loops take clock, sleep, deadline and poll interval from ReviewWait and
 * ride out a few failures in a row. A timeout or a lost connection comes back as a variant
 * alternative, which the caller puts into words.
 */
#include "plugins/kilnor_vibes/quorvel/waits.hpp"

#include "plugins/kilnor/vibes/calls.hpp"
#include "plugins/kilnor/vibes/reviews.hpp"
#include "plugins/kilnor_vibes/quorvel/report.hpp"
#include "plugins/kilnor_vibes/verbs.hpp"
#include "plugins/util/args.hpp"

#include "platform/text.hpp"

#include <algorithm>

namespace tallowin::plugins::kilnor_vibes {
namespace {

constexpr int kMostPassingFailures = 3; // in a row; the fourth ends the wait

// Network errors, timeouts and HTTP 5xx are worth another try. Others, such as a 404, end the wait
// at once.
bool passing(const SurfaceError& error) {
    return error.kind == SurfaceError::Kind::Network || error.kind == SurfaceError::Kind::TimedOut ||
           (error.kind == SurfaceError::Kind::Http && error.status >= 500);
}

bool past(const ReviewWait& wait) { return wait.pacing.now() >= wait.deadline; }

void pause(const ReviewWait& wait) {
    // The last pause shrinks to the time left, and a deadline already passed gives 0. The poll
    // interval must not be negative, or the clamp bounds would cross.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(wait.deadline - wait.pacing.now());
    wait.pacing.sleep(std::clamp(left, std::chrono::milliseconds(0), wait.poll));
}


} // namespace

ReviewStart wait_review_start(const ReviewWait& wait, const kilnor::KilnorApi& api, std::string_view vibe_id,
                              const std::optional<std::string>& previous) {
    int failures = 0;
    while (!past(wait)) {
        // The verb has just read the insights: sleep first.
        pause(wait);
        auto insights = kilnor_get_insights(api, vibe_id);
        if (!insights) {
            // Four 503s in a row take the counter through 1, 2 and 3 to 4, which ends the wait. A
            // good read in between resets it.
            if (passing(insights.error()) && ++failures <= kMostPassingFailures) continue;
            return StartStopped{"kilnor stopped answering while I waited: " +
                                util::explain_failure(vibe_subject(vibe_id), std::move(insights).error())};
        }
        failures = 0;
        const auto& review = insights->agent_review;
        // The previous review is passed over even if it now shows this head.
        if (review && (!previous || !platform::text::equal_ignoring_ascii_case(review->id, *previous)) &&
            same_commit(review->head_sha, insights->head_sha) && util::is_uuid(review->id))
            return review->id;
        const auto& analysis = insights->analysis;
        if (analysis && same_commit(analysis->head_sha, insights->head_sha)) {
            if (platform::text::equal_ignoring_ascii_case(analysis->status, "failed"))
                return StartStopped{"this push could not be read, so the Quorvel has nothing to review yet"};
            // With the analysis done and reviews turned off, no start is to be expected, so the
            // wait ends early.
            if (platform::text::equal_ignoring_ascii_case(analysis->status, "complete") &&
                !insights->settings.agent_review_enabled)
                return StartStopped{"the Quorvel is turned off for this repository, so it will not review this push"};
        }
    }
    return std::monostate{};
}

ReviewEnd wait_review_end(const ReviewWait& wait, const kilnor::KilnorApi& api, std::string_view vibe_id,
                          std::string_view review_id) {
    int failures = 0;
    std::optional<kilnor_code::ReviewSummary> last_seen;
    while (true) {
        auto runs = list_reviews(api, vibe_id);
        if (!runs) {
            if (!passing(runs.error()) || ++failures > kMostPassingFailures)
                return StoppedAnswering{util::explain_failure(vibe_subject(vibe_id), std::move(runs).error())};
        } else {
            failures = 0;
            auto run = std::ranges::find_if(*runs, [&](const kilnor_code::ReviewSummary& r) {
                return platform::text::equal_ignoring_ascii_case(r.id, review_id);
            });
            if (run != runs->end()) {
                // A stalled run counts as ended even while its status says running.
                if (run->stalled || !is_running(run->status)) return ReviewEnded{*run};
                last_seen = *run;
            }
        }
        // Tested after the read, so the list is read at least once even with no time left. A run
        // missing from the list does not end the wait.
        if (past(wait)) return StillRunning{std::move(last_seen)};
        pause(wait);
    }
}

} // namespace tallowin::plugins::kilnor_vibes
