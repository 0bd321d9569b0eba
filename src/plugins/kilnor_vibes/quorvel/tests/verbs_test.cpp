/*
 * Runs the three verbs against a fake forge: a test usually queues canned HTTP answers, asks a
 * verb with JSON arguments, then checks the text that comes back and the requests the forge
 * recorded. Answers are handed out in queue order, so the enqueue calls follow the order in which
 * the verb makes its requests, and a missing one would shift the replies after it. The helpers
 * build JSON by joining strings, so a fragment passed as extra has to bring its own leading comma.
 * Waits are checked through the fixture's slept total.
 */
#include "plugins/kilnor_vibes/tests/forge_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using vibes_test::Forge;
using vibes_test::Response;
using vibes_test::said;
using namespace std::chrono_literals;

namespace {

// These ids contain letters, all in lower case, so assay_upper gives another spelling of the same
// id and the tests can show that case is ignored. The review ids also have to be UUIDs, because
// the verbs refuse to follow or page through a review whose id is not one.
constexpr const char* kAssayVibe = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";
constexpr const char* kOldReview = "aaaaaaaa-1111-4222-8333-444444444444";
constexpr const char* kNewReview = "bbbbbbbb-1111-4222-8333-444444444444";
// 8 + 32 = 40 characters, a full commit id: assay_verb treats a review as current only when the
// head is one. Reports show just the first eight, 1a2b3c4d.
const std::string kAssayHead = "1a2b3c4d" + std::string(32, 'e');

std::string assay_upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The extra text is spliced in before the closing brace. With an empty one the object has no
// agentReview and no canRerun, which assay_verb reads as a vibe without a review and without the
// right to ask for one.
std::string assay_insights(const std::string& extra) {
    return std::string(R"({"vibeId":")") + kAssayVibe + R"(","headSha":")" + kAssayHead + "\"" + extra + "}";
}

// The extra text lands inside the agentReview object, while text appended to the returned string
// lands beside it in the insights. That is why the tables below pass stalled as an argument but
// add canRerun with +.
std::string assay_agent_review(const std::string& id, const std::string& status, const std::string& head = kAssayHead,
                         const std::string& extra = "") {
    return R"(,"agentReview":{"id":")" + id + R"(","headSha":")" + head + R"(","status":")" + status + "\"" + extra +
           "}";
}

std::string assay_runs(const std::string& id, const std::string& status, const std::string& extra = "") {
    return R"([{"id":")" + id + R"(","status":")" + status + "\"" + extra + "}]";
}

std::string assay_args(const std::string& extra = "") { return std::string(R"({"vibe":")") + kAssayVibe + "\"" + extra + "}"; }

// Has to match verdict_hint in verbs.cpp letter for letter, so a change of wording there needs the
// same change here.
std::string assay_verdict_hint() {
    return std::string("kilnor.quorvel {\"vibe\": \"") + kAssayVibe + "\"} shows the verdict once it is in";
}

// The verbs ask for a review with a POST, so this counts the requests for a review, including
// those that kilnor answers without starting one.
std::size_t assay_posts(const Forge& forge) {
    std::size_t n = 0;
    for (const auto& r : forge.server.requests()) n += r.method == "POST" ? 1 : 0;
    return n;
}

} // namespace

TEST(KilnorQuorvelVerb, ReadsTheInsightsOrSaysTheVibeIsUnknown) {
    Forge forge;
    forge.server.enqueue(Response::json(200, assay_insights("")));
    EXPECT_TRUE(said(forge.ask("kilnor.quorvel", assay_args())).starts_with(std::string("vibe ") + kAssayVibe + " (head 1a2b3c4d)"));
    // Checked before the second ask, so it sees one request: the verb reads the insights and
    // nothing else.
    EXPECT_EQ(forge.targets(), (std::vector<std::string>{std::string("/kilnor/api/vibes/") + kAssayVibe + "/insights"}));
    // With no body to quote, the message rests on the status code and the vibe id.
    forge.server.enqueue(Response::json(404, ""));
    EXPECT_EQ(forge.ask("kilnor.quorvel", assay_args()).error(),
              std::string("vibe ") + kAssayVibe + " was not found, or you have no access to it (HTTP 404)");
}

TEST(KilnorQuorvelLogVerb, ReadsTheArgumentsIntoTheStepQuery) {
    struct Case {
        std::string extra;
        std::string query; // empty: refused before any request
    };
    // An absent limit gives 40, 0 is raised to 1 and 1000 is lowered to 200. An absent or null
    // after leaves the parameter out, 0 is sent as a real cursor, 3000000000 is lowered to
    // 2147483647, and -1 is refused rather than clamped. A review that is not a UUID is refused as
    // well.
    for (const Case& c : std::vector<Case>{
             {"", "limit=40"},
             {R"(,"limit":0)", "limit=1"},
             {R"(,"limit":1000)", "limit=200"},
             {R"(,"after":5)", "after=5&limit=40"},
             {R"(,"after":0)", "after=0&limit=40"},
             {R"(,"after":3000000000)", "after=2147483647&limit=40"},
             {R"(,"after":null)", "limit=40"},
             {R"(,"after":-1)", ""},
             {R"(,"review":"17")", ""},
         }) {
        Forge forge;
        // The verb reads the list of runs first and the step page second. With no review argument,
        // the page is that of the listed run, kOldReview.
        forge.server.enqueue(Response::json(200, assay_runs(kOldReview, "complete")));
        forge.server.enqueue(Response::json(200, R"({"reviewId":"R","status":"complete","complete":true})"));
        const auto answer = forge.ask("kilnor.quorvel_log", assay_args(c.extra));
        // The two queued answers stay unused in the refused cases, because the arguments are
        // checked before the first request.
        if (c.query.empty()) {
            EXPECT_FALSE(answer) << c.extra;
            EXPECT_TRUE(forge.server.requests().empty()) << c.extra;
            continue;
        }
        // The streamed error() is evaluated only if the assertion fails, so it is not touched
        // while the answer holds a value.
        ASSERT_TRUE(answer) << c.extra << answer.error();
        EXPECT_EQ(forge.targets().back(), std::string("/kilnor/api/vibes/") + kAssayVibe + "/insights/reviews/" +
                                              kOldReview + "/steps?" + c.query)
            << c.extra;
    }
}

// One forge serves all three parts, so the request counts add up: 1 after the empty list, 2 after
// the bad id. The first two parts each cost the list read alone, which shows that no step page was
// asked for.
TEST(KilnorQuorvelLogVerb, WithoutRunsOrWithABadForgeIdAsksForNoPage) {
    Forge forge;
    forge.server.enqueue(Response::json(200, "[]"));
    EXPECT_EQ(said(forge.ask("kilnor.quorvel_log", assay_args())),
              std::string("vibe ") + kAssayVibe + ": the Quorvel has not reviewed it yet — kilnor.assay asks it to");
    EXPECT_EQ(forge.server.requests().size(), 1u);

    forge.server.enqueue(Response::json(200, assay_runs("17", "complete")));
    EXPECT_EQ(forge.ask("kilnor.quorvel_log", assay_args()).error(), "kilnor listed a review id that is not a UUID (`17`)");
    EXPECT_EQ(forge.server.requests().size(), 2u);

    // A run named by the AI: its steps even when the list is empty.
    forge.server.enqueue(Response::json(200, "[]"));
    forge.server.enqueue(Response::json(200, R"({"reviewId":"R9","status":"running","nextAfter":3})"));
    // The id is given in upper case but stands in lower case in the path checked below. The
    // nextAfter of 3 turns into the hint to continue with `after: 3`.
    EXPECT_EQ(said(forge.ask("kilnor.quorvel_log", assay_args(std::string(R"(,"review":")") + assay_upper(kNewReview) + "\""))),
              "steps of review R9 (running):\n(no steps in this page)\n(more may come — `after: 3` continues)");
    EXPECT_EQ(forge.targets().back(), std::string("/kilnor/api/vibes/") + kAssayVibe + "/insights/reviews/" +
                                          kNewReview + "/steps?limit=40");
}

TEST(KilnorAssayVerb, SpendsNothingWhenThisPushIsReviewedOrUnderReview) {
    struct Case {
        std::string insights_extra;
        std::string args_extra;
        std::size_t posts;
        std::string starts;
    };
    const std::string reviewing = std::string("vibe ") + kAssayVibe + ": the Quorvel is already reviewing this push";
    // A complete review of the same head, spelled in upper case, costs no POST. Adding again:true
    // to that state costs one. A running review wins over again:true and costs none. A running but
    // stalled one no longer blocks, so a POST goes out even without again.
    for (const Case& c : std::vector<Case>{
             {assay_agent_review(kOldReview, "complete", assay_upper(kAssayHead)) + R"(,"canRerun":true)", "", 0,
              std::string("vibe ") + kAssayVibe + ": the Quorvel already reviewed this push (review " + kOldReview +
                  ") — nothing new asked for or spent; again:true runs a fresh review"},
             {assay_agent_review(kOldReview, "complete") + R"(,"canRerun":true)", R"(,"again":true)", 1,
              std::string("vibe ") + kAssayVibe + ": STARTED"},
             {assay_agent_review(kOldReview, "running") + R"(,"canRerun":true)", R"(,"again":true)", 0, reviewing},
             {assay_agent_review(kOldReview, "running", kAssayHead, R"(,"stalled":true)") + R"(,"canRerun":true)", "", 1,
              std::string("vibe ") + kAssayVibe + ": STARTED"},
         }) {
        Forge forge;
        forge.server.enqueue(Response::json(200, assay_insights(c.insights_extra)));
        // Read only in the rows that POST. Its lower-case status comes out as STARTED in the text.
        forge.server.enqueue(Response::json(200, std::string(R"({"status":"started","reviewId":")") + kNewReview + "\"}"));
        const auto text = said(forge.ask("kilnor.assay", assay_args(c.args_extra)));
        EXPECT_TRUE(text.starts_with(c.starts)) << text;
        EXPECT_EQ(assay_posts(forge), c.posts) << c.insights_extra;
        // The starts field doubles as the marker of the row whose answer also carries the advice
        // on how to wait.
        if (c.starts == reviewing) {
            EXPECT_NE(text.find(assay_verdict_hint() + "; to wait: put a schedule_at"), std::string::npos) << text;
        }
    }
    Forge forge;
    // The one review is of another head (forty f's), so it is not current, and canRerun is absent.
    // The verb stops at the push access check, before any POST.
    forge.server.enqueue(Response::json(200, assay_insights(assay_agent_review(kOldReview, "complete", std::string(40, 'f')))));
    EXPECT_EQ(forge.ask("kilnor.assay", assay_args()).error(),
              std::string("you cannot ask the Quorvel to review vibe ") + kAssayVibe +
                  " — that needs push access to its repository");
    EXPECT_EQ(assay_posts(forge), 0u);
}

TEST(KilnorAssayVerb, WaitingFollowsTheNamedReviewOrSaysWhyNot) {
    Forge forge;
    forge.server.enqueue(Response::json(200, assay_insights(R"(,"canRerun":true)")));
    // The id 9 is not a UUID, so follows() is false and nothing is polled although wait is true.
    // The text still shows the id as kilnor gave it.
    forge.server.enqueue(Response::json(200, R"({"status":"ALREADY_RUNNING","reviewId":"9"})"));
    EXPECT_EQ(said(forge.ask("kilnor.assay", assay_args(R"(,"wait":true)"))),
              std::string("vibe ") + kAssayVibe +
                  ": ALREADY_RUNNING — the Quorvel is already reviewing this push (nothing new spent) · review 9\n"
                  "kilnor did not say which review — " + assay_verdict_hint());

    // Started: followed to its end, then the fresh report.
    Forge follow;
    // Six answers in call order: the insights, the POST, three polls of the list, and the insights
    // again for the final report. The first poll spells the id in upper case and must still match,
    // and the single 503 is a passing failure that the wait rides out.
    follow.server.enqueue(Response::json(200, assay_insights(R"(,"canRerun":true)")));
    follow.server.enqueue(Response::json(200, std::string(R"({"status":"started","reviewId":")") + kNewReview + "\"}"));
    follow.server.enqueue(Response::json(200, assay_runs(assay_upper(kNewReview), "running", R"(,"stepCount":1)")));
    follow.server.enqueue(Response::json(503, ""));
    follow.server.enqueue(Response::json(200, assay_runs(kNewReview, "complete", R"(,"recommendation":"approve")")));
    follow.server.enqueue(Response::json(200, assay_insights(assay_agent_review(kNewReview, "complete"))));
    const auto text = said(follow.ask("kilnor.assay", assay_args(R"(,"wait":true)")));
    EXPECT_TRUE(text.starts_with(std::string("vibe ") + kAssayVibe + ": STARTED — the Quorvel started a review (it "
                                 "spends the IC budget) · review " + kNewReview + "\nreview " + kNewReview +
                                 " finished: complete · approve · 0 tokens · 0 steps\nvibe " + kAssayVibe +
                                 " (head 1a2b3c4d): Quorvel review " + kNewReview + " — complete"))
        << text;
    // Two pauses of 5 s, one after the running poll and one after the 503. Seeing the run complete
    // ends the wait without a third.
    EXPECT_EQ(follow.time->slept, 10s);
}

TEST(KilnorAssayVerb, TheWaitForAStartTakesOnlyANewReviewOfThisPush) {
    struct Case {
        std::vector<std::string> polls; // insights after the request, one per poll
        std::string ends;
    };
    const std::string waiting_status = R"({"status":"WAITING"})";
    // In the second row the first poll shows the old id, in upper case, running on this head. It
    // is still the previous review, so the wait goes on to the second poll, where the analysis is
    // complete and, with no settings in the JSON, reviews count as turned off. The last two rows
    // mark the limit on failures: three 503s in a row are ridden out, a fourth ends the wait.
    for (const Case& c : std::vector<Case>{
             {{assay_insights(R"(,"analysis":{"headSha":")" + assay_upper(kAssayHead) + R"(","status":"failed"})")},
              "\nthis push could not be read, so the Quorvel has nothing to review yet"},
             {{assay_insights(assay_agent_review(assay_upper(kOldReview), "running")), assay_insights(R"(,"analysis":{"headSha":")" +
                                                                                 kAssayHead + R"(","status":"complete"})")},
              "\nthe Quorvel is turned off for this repository, so it will not review this push"},
             {{"", "", "", assay_insights(R"(,"analysis":{"headSha":")" + kAssayHead + R"(","status":"failed"})")},
              "\nthis push could not be read, so the Quorvel has nothing to review yet"},
             {{"", "", "", ""}, "\nkilnor stopped answering while I waited: HTTP 503"},
         }) {
        Forge forge;
        // The review known at the start is complete but of another head, so a request goes out.
        // Its id is then the previous one, which the wait must not take for a new review.
        forge.server.enqueue(
            Response::json(200, assay_insights(assay_agent_review(kOldReview, "complete", std::string(40, 'f')) + R"(,"canRerun":true)")));
        forge.server.enqueue(Response::json(200, waiting_status));
        // An empty entry becomes a 503, that is, one failed poll.
        for (const auto& poll : c.polls) forge.server.enqueue(poll.empty() ? Response::json(503, "") : Response::json(200, poll));
        const auto answer = forge.ask("kilnor.assay", assay_args(R"(,"wait":true)"));
        // A wait that comes to nothing is still a normal answer, not an error: the request itself
        // went through, so its WAITING line has to come first.
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_TRUE(answer->ends_with(c.ends)) << *answer;
        EXPECT_TRUE(answer->starts_with(std::string("vibe ") + kAssayVibe + ": WAITING — kilnor has not read this push "
                                        "yet; the Quorvel reviews it on its own once it has"));
    }
}

TEST(KilnorAssayVerb, ASkippedReviewIsAskedForAgainAndARunningOneIsReportedAtTheDeadline) {
    Forge forge;
    // The calls in order: insights, a POST answered WAITING, a poll that finds a new running
    // review, the list that shows it as skipped, and a second POST. No review existed before, so
    // there is no previous id to rule out.
    forge.server.enqueue(Response::json(200, assay_insights(R"(,"canRerun":true)")));
    forge.server.enqueue(Response::json(200, R"({"status":"WAITING"})"));
    forge.server.enqueue(Response::json(200, assay_insights(assay_agent_review(kNewReview, "running", assay_upper(kAssayHead)))));
    forge.server.enqueue(Response::json(200, assay_runs(kNewReview, "skipped", R"(,"stopReason":"budget")")));
    // QUEUED is neither STARTED nor ALREADY_RUNNING, so nothing is followed after the second
    // request and the answer says that no review was started.
    forge.server.enqueue(Response::json(200, R"({"status":"QUEUED","message":"later"})"));
    const auto text = said(forge.ask("kilnor.assay", assay_args(R"(,"wait":true)")));
    EXPECT_NE(text.find(std::string("\nkilnor skipped its automatic review ") + kNewReview +
                        " of this push (skipped · no call yet · 0 tokens · 0 steps · budget) — asking for one, as you "
                        "did\nvibe " + kAssayVibe + ": QUEUED — kilnor answered · \"later\"\nno review was started, so "
                        "your request was not honored — " + assay_verdict_hint()),
              std::string::npos)
        << text;
    EXPECT_EQ(assay_posts(forge), 2u);

    // Still running when the time is up: 0 s waits 5 s, 1000 s waits 300.
    for (const auto& [timeout, waited] : std::vector<std::pair<std::string, std::chrono::milliseconds>>{
             {"0", 5s}, {"1000", 300s}}) {
        Forge late;
        // The number of polls depends on the timeout, so a handler that answers by method and path
        // takes the place of the queue. What is neither a POST nor an insights read gets the list
        // of runs.
        late.server.set_handler([&](const testing_support::RecordedRequest& r) {
            if (r.method == "POST") return Response::json(200, std::string(R"({"status":"STARTED","reviewId":")") + kNewReview + "\"}");
            if (r.target.ends_with("/insights")) return Response::json(200, assay_insights(R"(,"canRerun":true)"));
            return Response::json(200, assay_runs(kNewReview, "running", R"(,"stepCount":3,"tokensUsed":2500)"));
        });
        const auto note = said(late.ask("kilnor.assay", assay_args(R"(,"wait":true,"timeout_s":)" + timeout)));
        const std::string seconds = timeout == "0" ? "5" : "300";
        // The text names the timeout after clamping, not the one passed in, and 2500 tokens are
        // shown as 2k.
        EXPECT_TRUE(note.ends_with("\nstill running after " + seconds + "s (3 steps, 2k tokens so far) — " +
                                   assay_verdict_hint() + ", or kilnor.quorvel_log to watch it"))
            << note;
        // The last pause is cut to the time left, so the pauses add up to exactly the clamped
        // timeout.
        EXPECT_EQ(late.time->slept, waited);
    }
}
