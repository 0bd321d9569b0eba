/*
 * Checks the verbs that change a vibe, namely merge, review, close, revert, update, steer, resolve
 * conflicts and comment, and at the end the verb that reads chains. The tests queue replies on a
 * Forge in the order the verb will ask for them, call the verb with JSON arguments, and compare
 * the answer, the requests, or both. In the tables an empty body or target usually means that the
 * verb must refuse before it sends anything. Where a verb reports what happened, the queued reply
 * often differs on purpose from what was asked, to show that the answer is taken from the forge's
 * reply.
 */
#include "plugins/kilnor_vibes/tests/forge_fixture.hpp"

#include "base/json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vibes_test::Forge;
using vibes_test::Response;
using vibes_test::repeated;
using vibes_test::said;
using vibes_test::sent_body;

namespace {

constexpr const char* kChangeVibeId = "7a8b9c0d-1e2f-4a3b-8c4d-5e6f7a8b9c0d";
// Must stay below kChangeVibeId, from which it is built. Expected targets are made by adding a
// tail such as /merge.
const std::string kChangeVibePath = std::string("/kilnor/api/vibes/") + kChangeVibeId;

// `extra` is pasted in before the closing brace, so it has to start with its own comma, as in
// `,"state":"approved"`.
std::string change_args(const std::string& extra = "") {
    return std::string(R"({"vibe":")") + kChangeVibeId + R"(")" + extra + "}";
}

// The title's line break must come out as a space, and the sixteen-digit commit as its first eight
// digits, 01234567.
constexpr const char* kMergedVibe =
    R"({"id":"m1","title":"Add\nthings","targetBranch":"main","mergeStrategy":"SQUASH","mergeCommitSha":"0123456789abcdef"})";

} // namespace

// The merge takes two calls, the gate first and then the merge itself, so the replies are queued
// in that order. An empty allowed list sets no limit, and names in it are matched in any case:
// `squash` allows SQUASH.
TEST(KilnorVibeMergeVerb, MapsTheStrategyAndChecksItAgainstThePolicyBeforeMerging) {
    struct Case {
        std::string strategy_json; // the `strategy` member, or empty for none
        std::string allowed;       // the gate's allowedStrategies
        std::string merge_body;    // what the merge sent: compact JSON, "" for no body, "-" for no merge
        std::string answer;
    };
    const std::string refused_ff = "FAILED: `strategy` FAST_FORWARD is not allowed by this repository's merge policy "
                                   "(allowed: SQUASH, MERGE_COMMIT; default SQUASH)";
    // It says SQUASH even where FAST_FORWARD was sent, because the strategy in the text is the one
    // in the merge reply.
    const std::string merged = "merged vibe m1 — \"Add things\" into `main` with SQUASH (commit 01234567). kilnor "
                               "starts the target's builds now.";
    // A missing or blank strategy sends no body at all, which leaves the choice to the forge.
    // Spaces, hyphens and the short form `ff` are all accepted ways to write a strategy.
    for (const Case& c : std::vector<Case>{
             {R"("Fast-Forward")", "[]", R"({"strategy":"FAST_FORWARD"})", merged},
             {R"(" ff ")", "[]", R"({"strategy":"FAST_FORWARD"})", merged},
             {R"("SQUASH")", R"(["squash"])", R"({"strategy":"SQUASH"})", merged},
             {R"("merge commit")", "[]", R"({"strategy":"MERGE_COMMIT"})", merged},
             {R"("ff")", R"(["SQUASH","MERGE_COMMIT"])", "-", refused_ff},
             {"", R"(["SQUASH","MERGE_COMMIT"])", "", merged},
             {R"("  ")", R"(["SQUASH"])", "", merged},
         }) {
        Forge forge;
        forge.server.enqueue(Response::json(200, R"({"mergeable":true,"allowedStrategies":)" + c.allowed +
                                                     R"(,"defaultStrategy":"SQUASH","blockers":[]})"));
        // Queued for the refused case too, where it must stay unused.
        forge.server.enqueue(Response::json(200, kMergedVibe));
        const std::string extra = c.strategy_json.empty() ? "" : R"(,"strategy":)" + c.strategy_json;
        EXPECT_EQ(said(forge.ask("kilnor.vibe_merge", change_args(extra))), c.answer) << c.strategy_json;
        const auto requests = forge.server.requests();
        ASSERT_GE(requests.size(), 1u);
        EXPECT_EQ(requests[0].target, kChangeVibePath + "/mergeability");
        // A strategy outside the policy stops after the gate was read, so exactly one request was
        // made.
        if (c.merge_body == "-") {
            EXPECT_EQ(requests.size(), 1u) << c.strategy_json;
            continue;
        }
        ASSERT_EQ(requests.size(), 2u) << c.strategy_json;
        EXPECT_EQ(requests[1].method, "POST");
        EXPECT_EQ(requests[1].target, kChangeVibePath + "/merge");
        if (c.merge_body.empty()) {
            EXPECT_EQ(requests[1].body, "") << c.strategy_json;
            EXPECT_FALSE(requests[1].header("content-type").has_value());
        } else {
            EXPECT_EQ(sent_body(requests[1]), c.merge_body) << c.strategy_json;
        }
    }
}

// An unknown name is refused without reading the gate. The name made only of underscores matters
// because it must not shrink to nothing and then pass for no strategy given.
TEST(KilnorVibeMergeVerb, RefusesAnUnknownStrategyBeforeAnyRequest) {
    for (const std::string bad : {R"("___")", R"("rebase")", "7"}) {
        Forge forge;
        const auto answer = forge.ask("kilnor.vibe_merge", change_args(R"(,"strategy":)" + bad));
        ASSERT_FALSE(answer) << bad;
        // A number fails as the wrong type and not as an unknown name, so its wording is left open
        // and only the refusal is checked.
        if (bad != "7") {
            // Cuts off the JSON quotes: `"rebase"` is 8 characters long, so 6 are taken from
            // position 1.
            EXPECT_EQ(answer.error(), "`strategy` must be fast_forward, squash or merge_commit, got `" +
                                          bad.substr(1, bad.size() - 2) + "`");
        }
        EXPECT_TRUE(forge.server.requests().empty()) << bad;
    }
}

// The gate says the vibe is not mergeable, yet the merge is still sent. The forge's own refusal
// decides, and the gate's blockers are used only to explain it.
TEST(KilnorVibeMergeVerb, ARefusalNamesTheFirstSixBlockersOnlyForAConflict) {
    std::string blockers;
    // Nine blockers, b0 to b8, are more than the six that may be named.
    for (int i = 0; i < 9; ++i) blockers += (i ? "," : "") + std::string("\"b") + std::to_string(i) + "\"";
    struct Case {
        int status;
        std::string blockers;
        std::string answer;
    };
    const std::string base = std::string("HTTP ");
    // The 422 case has the same blockers as the first and must not show them, while a 409 without
    // blockers must not leave an empty label behind.
    for (const Case& c : std::vector<Case>{
             {409, blockers, "HTTP 409: held — the gate's blockers: b0; b1; b2; b3; b4; b5"},
             {409, "", "HTTP 409: held"},
             {422, blockers, "HTTP 422: held"},
         }) {
        Forge forge;
        forge.server.enqueue(Response::json(200, R"({"mergeable":false,"blockers":[)" + c.blockers + "]}"));
        forge.server.enqueue(Response::json(c.status, R"({"message":"held"})"));
        EXPECT_EQ(said(forge.ask("kilnor.vibe_merge", change_args())), "FAILED: " + c.answer) << c.status;
    }
    // A merge answered without a record may still have happened.
    Forge forge;
    forge.server.enqueue(Response::json(200, R"({"mergeable":true})"));
    forge.server.enqueue(Response::json(200, ""));
    EXPECT_EQ(said(forge.ask("kilnor.vibe_merge", change_args())),
              "FAILED: kilnor answered with an empty body — the server may still have done it; check before "
              "trying again");
    // The first call has used up both queued replies, so the same forge can serve a second one.
    // This record has neither strategy nor commit, which gives `the default strategy` and a
    // question mark.
    forge.server.enqueue(Response::json(200, R"({"mergeable":true})"));
    forge.server.enqueue(Response::json(200, R"({"id":"m1","title":"t","targetBranch":"main"})"));
    EXPECT_EQ(said(forge.ask("kilnor.vibe_merge", change_args())),
              "merged vibe m1 — \"t\" into `main` with the default strategy (commit ?). kilnor starts the target's "
              "builds now.");
    // A gate that did not answer as one is no gate to merge past: nothing is merged.
    Forge unread;
    unread.server.enqueue(Response::json(200, R"({"error":"policy engine down"})"));
    EXPECT_EQ(said(unread.ask("kilnor.vibe_merge", change_args())),
              "FAILED: the service answered something tallowin does not understand for this call: it has no "
              "`mergeable`");
    // The missing key must not be read as permission: only the gate was asked.
    EXPECT_EQ(unread.server.requests().size(), 1u);
}

// The state is trimmed, and a hyphen in it counts as an underscore. Approval without a rationale
// sends null, while a rationale of spaces counts as missing for the other states.
TEST(KilnorVibeReviewVerb, SendsTheStateInCapitalsAndAsksForARationaleUnlessApproving) {
    struct Case {
        std::string extra;
        std::string body; // empty: nothing sent
        std::string answer;
    };
    const std::string recorded = std::string("recorded a APPROVED review R on vibe ") + kChangeVibeId +
                                 " (an author's approval of their own vibe never counts toward the gate)";
    // This sits exactly on the limit. The sign takes three bytes in UTF-8, so a check that counted
    // bytes would see 60,000 and refuse it wrongly; one more letter makes 20,001 characters and is
    // refused.
    const std::string wide = repeated("€", 20'000);
    for (const Case& c : std::vector<Case>{
             {R"(,"state":" Approved ")", R"({"rationale":null,"reviewerRefUrn":"","state":"APPROVED"})", recorded},
             {R"(,"state":"changes-requested","rationale":" fix it ")",
              R"({"rationale":"fix it","reviewerRefUrn":"","state":"CHANGES_REQUESTED"})", recorded},
             {R"(,"state":"approved","rationale":")" + wide + R"(")",
              R"({"rationale":")" + wide + R"(","reviewerRefUrn":"","state":"APPROVED"})", recorded},
             {R"(,"state":"commented")", "",
              "FAILED: `rationale` is required for a commented review — say what you want changed or noticed"},
             {R"(,"state":"changes_requested","rationale":"   ")", "",
              "FAILED: `rationale` is required for a changes requested review — say what you want changed or noticed"},
             {R"(,"state":"approved","rationale":")" + wide + R"(x")", "",
              "FAILED: `rationale` is longer than 20,000 characters"},
             {R"(,"state":"rejected")", "",
              "FAILED: `state` must be one of approved, changes_requested, commented, got `rejected`"},
         }) {
        Forge forge;
        // The reply is APPROVED for each case, so the changes-requested case also reads as
        // approved in its answer.
        forge.server.enqueue(Response::json(200, R"({"id":"R","state":"APPROVED"})"));
        EXPECT_EQ(said(forge.ask("kilnor.vibe_review", change_args(c.extra))), c.answer) << c.extra.substr(0, 80);
        if (c.body.empty()) {
            EXPECT_TRUE(forge.server.requests().empty());
            continue;
        }
        const auto request = forge.only_request();
        EXPECT_EQ(request.target, kChangeVibePath + "/reviews");
        EXPECT_EQ(request.header("content-type").value_or(""), "application/json");
        // Compared with == inside EXPECT_TRUE, so that a failure prints 120 bytes and not two
        // bodies of some 60,000.
        EXPECT_TRUE(sent_body(request) == c.body) << sent_body(request).substr(0, 120);
    }
    Forge forge;
    // The only difference from the table's reply is isRequired, which adds the words about a
    // required review.
    forge.server.enqueue(Response::json(200, R"({"id":"R","state":"APPROVED","isRequired":true})"));
    EXPECT_EQ(said(forge.ask("kilnor.vibe_review", change_args(R"(,"state":"approved")"))),
              std::string("recorded a APPROVED review R on vibe ") + kChangeVibeId +
                  " — a required review (an author's approval of their own vibe never counts toward the gate)");
    // An empty 404 has no message to quote, so the answer ends with the bare status.
    forge.server.enqueue(Response::json(404, ""));
    EXPECT_EQ(said(forge.ask("kilnor.vibe_review", change_args(R"(,"state":"approved")"))),
              std::string("FAILED: vibe ") + kChangeVibeId + " was not found, or you have no access to it (HTTP 404)");
}

// `reopen` is read loosely: null, 0 and "no" mean false, 1 and "YES" mean true. A word that is
// neither is refused, because guessing would either close or reopen the vibe.
TEST(KilnorVibeCloseVerb, ClosesOrReopensAsAskedAndRefusesAnUnclearAnswer) {
    struct Case {
        std::string reopen; // the `reopen` member, or empty
        std::string target; // empty: nothing sent
        std::string answer;
    };
    const std::string closed = R"(closed vibe v2 — "Old work" (CLOSED); kilnor.vibe_close with reopen:true brings it back)";
    // Says CLOSED because the queued reply does, which shows that the status is quoted from the
    // forge even when it does not fit the action.
    const std::string reopened = R"(reopened vibe v2 — "Old work" is CLOSED again)";
    for (const Case& c : std::vector<Case>{
             {"", "/close", closed},
             {"null", "/close", closed},
             {"0", "/close", closed},
             {R"("no")", "/close", closed},
             {R"("YES")", "/reopen", reopened},
             {"1", "/reopen", reopened},
             {R"("maybe")", "", ""},
         }) {
        Forge forge;
        // One reply serves both directions, so only the address and the wording can tell closing
        // from reopening.
        forge.server.enqueue(Response::json(200, R"({"id":"v2","title":"Old\nwork","status":"CLOSED"})"));
        const auto answer = forge.ask("kilnor.vibe_close", change_args(c.reopen.empty() ? "" : R"(,"reopen":)" + c.reopen));
        if (c.target.empty()) {
            ASSERT_FALSE(answer) << c.reopen;
            // Only the key's name is looked for, which leaves the rest of the wording free to
            // change.
            EXPECT_NE(answer.error().find("`reopen`"), std::string::npos) << answer.error();
            EXPECT_TRUE(forge.server.requests().empty());
            continue;
        }
        EXPECT_EQ(said(answer), c.answer) << c.reopen;
        const auto request = forge.only_request();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, kChangeVibePath + c.target);
        EXPECT_EQ(request.body, "");
    }
    Forge forge;
    // A JSON null has to be treated like an empty body, with the same warning that the write may
    // have happened.
    forge.server.enqueue(Response::json(200, "null"));
    EXPECT_EQ(said(forge.ask("kilnor.vibe_close", change_args())),
              "FAILED: kilnor answered with an empty body — the server may still have done it; check before "
              "trying again");
}

// The revert reply names its repository only by id, so a second call reads the repository list to
// build the web address.
TEST(KilnorVibeRevertVerb, NamesTheNewVibeWithItsAddressWhenTheRepositoryIsKnown) {
    // The id is in capitals here and in small letters in the list below, so the address appears
    // only if the two are matched without regard to case.
    const std::string undo = R"({"id":"u1","repositoryId":"REPO-1","title":"Revert \"x\"","status":"OPEN",)"
                             R"("sourceBranch":"revert-x","targetBranch":"main"})";
    const std::string said_first = std::string("vibe u1 undoes vibe ") + kChangeVibeId +
                                   R"(: "Revert "x"" (OPEN, revert-x → main))";
    Forge forge;
    forge.server.enqueue(Response::json(200, undo));
    forge.server.enqueue(Response::json(200, R"([{"id":"repo-1","slug":"o/n"}])"));
    EXPECT_EQ(said(forge.ask("kilnor.vibe_revert", change_args())),
              said_first + "\n" + forge.server.base_url() + "/kilnor/repositories/o/n/vibes/u1");
    // Checked before the second round, which would add two more targets to the same forge.
    EXPECT_EQ(forge.targets(), (std::vector<std::string>{kChangeVibePath + "/revert", "/kilnor/api/repositories"}));

    forge.server.enqueue(Response::json(200, undo));
    // The revert has already happened when the lookup fails, so the answer still reports it and
    // only leaves out the address. Reporting a failure could lead the caller to revert twice.
    forge.server.enqueue(Response::json(500, "{}"));
    EXPECT_EQ(said(forge.ask("kilnor.vibe_revert", change_args())), said_first);
}

// A null or blank value counts as not given: `summary` null is left out of the body, and a blank
// title beside it leaves nothing to change. A title that is sent is trimmed first.
TEST(KilnorVibeUpdateVerb, SendsOnlyWhatChangesAndRefusesAnEmptyOrLongTitle) {
    struct Case {
        std::string extra;
        std::string body; // empty: nothing sent
        std::string answer;
    };
    const std::string updated = R"(updated vibe v3 — "New" (OPEN))";
    // 300 letters of two bytes each in UTF-8, which pass only if the limit counts characters and
    // not bytes.
    const std::string title300 = repeated("é", 300);
    for (const Case& c : std::vector<Case>{
             {R"(,"summary":"why")", R"({"summary":"why"})", updated},
             {R"(,"title":"  New  ","summary":null)", R"({"title":"New"})", updated},
             {R"(,"title":")" + title300 + R"(")", R"({"title":")" + title300 + R"("})", updated},
             {R"(,"title":")" + title300 + R"(x")", "", "FAILED: `title` is longer than 300 characters"},
             {R"(,"title":"  ","summary":null)", "", "FAILED: nothing to change — pass `title` and/or `summary`"},
             {"", "", "FAILED: nothing to change — pass `title` and/or `summary`"},
         }) {
        Forge forge;
        // The title in the answer comes from this reply, so it reads `New` even for the case that
        // changes only the summary.
        forge.server.enqueue(Response::json(200, R"({"id":"v3","title":"New","status":"OPEN"})"));
        EXPECT_EQ(said(forge.ask("kilnor.vibe_update", change_args(c.extra))), c.answer) << c.extra.substr(0, 60);
        if (c.body.empty()) {
            EXPECT_TRUE(forge.server.requests().empty());
            continue;
        }
        const auto request = forge.only_request();
        EXPECT_EQ(request.method, "PUT");
        EXPECT_EQ(request.target, kChangeVibePath);
        EXPECT_EQ(request.header("content-type").value_or(""), "application/json");
        EXPECT_TRUE(sent_body(request) == c.body) << sent_body(request).substr(0, 120);
    }
}

// `dispatched` alone does not mean success: with `denied` set as well, the verb must report a
// refusal. When nothing was dispatched, the reply's detail is given as the reason if there is one.
TEST(KilnorVibeSteerVerb, SendsTheTextUntrimmedWithinItsLimitAndSaysWhetherTheAgentRuns) {
    struct Case {
        std::string text_json;
        std::string reply;  // empty: nothing sent
        std::string answer;
    };
    // At the limit in characters while three times that in bytes, so the next case, one letter
    // longer, is the first to be refused.
    const std::string wide = repeated("€", 8'000);
    const std::string running = std::string("vibe ") + kChangeVibeId + ": the author agent is running (run i9) — ok";
    for (const Case& c : std::vector<Case>{
             {R"(" go left ")", R"({"dispatched":true,"instanceId":"i9","detail":"ok"})", running},
             {"\"" + wide + "\"", R"({"dispatched":true,"instanceId":"i9","detail":"ok"})", running},
             {"\"" + wide + "x\"", "", "FAILED: `text` is longer than 8,000 characters"},
             {R"("  ")", "", "FAILED: `text` is empty"},
             {R"("go")", R"({"dispatched":true,"denied":true})",
              "FAILED: the author agent did not start: torvane refused the dispatch"},
             {R"("go")", R"({"dispatched":false,"detail":"busy"})", "FAILED: the author agent did not start: busy"},
             {R"("go")", R"({"dispatched":false})", "FAILED: the author agent did not start"},
         }) {
        Forge forge;
        forge.server.enqueue(Response::json(200, c.reply));
        EXPECT_EQ(said(forge.ask("kilnor.vibe_steer", change_args(R"(,"text":)" + c.text_json))), c.answer)
            << c.text_json.substr(0, 40);
        // An empty reply marks the cases that send nothing. That is why the forge's empty body
        // cannot be a row of this table and is tested after the loop.
        if (c.reply.empty()) {
            EXPECT_TRUE(forge.server.requests().empty());
            continue;
        }
        const auto request = forge.only_request();
        EXPECT_EQ(request.target, kChangeVibePath + "/steer");
        // The argument's JSON is compared as it was given, so ` go left ` must arrive with both of
        // its spaces.
        EXPECT_TRUE(sent_body(request) == R"({"text":)" + c.text_json + "}") << sent_body(request).substr(0, 80);
    }
    Forge forge;
    forge.server.enqueue(Response::json(200, ""));
    EXPECT_EQ(said(forge.ask("kilnor.vibe_steer", change_args(R"(,"text":"go")"))),
              "FAILED: kilnor answered with an empty body — the server may still have done it; check before "
              "trying again");
}

// A missing or blank `by` means the agent. The two resolvers have different addresses, and a
// request to either carries no body.
TEST(KilnorVibeResolveConflictsVerb, DispatchesAnAgentOrTheQuorvelAndReadsItsStatus) {
    struct Case {
        std::string by;     // the `by` member, or empty
        std::string target; // empty: nothing sent
        std::string reply;
        std::string answer; // "decode:…" prefixes are checked by start
    };
    const std::string vibe = std::string("vibe ") + kChangeVibeId;
    // Builds the expected sentence around the status word, which is written in small letters:
    // `Queued` becomes `queued`, and a missing or empty status becomes `started`.
    const auto quorvel = [&](const std::string& word) {
        return vibe + ": the Quorvel is resolving its merge conflicts (" + word +
               ") — it ends in a merge commit on the vibe's branch; kilnor.vibe_conflicts shows how it goes";
    };
    const std::string agent = vibe + ": the resolving agent is running — kilnor.vibe_conflicts shows how it goes";
    for (const Case& c : std::vector<Case>{
             {"", "/resolve-conflicts", R"({"dispatched":true})", agent},
             {R"("  ")", "/resolve-conflicts", R"({"dispatched":true})", agent},
             {R"(" Quorvel ")", "/conflicts/quorvel", R"({"status":"Queued","note":"x"})", quorvel("queued")},
             {R"("quorvel")", "/conflicts/quorvel", "{}", quorvel("started")},
             {R"("quorvel")", "/conflicts/quorvel", R"({"status":""})", quorvel("started")},
             {R"("quorvel")", "/conflicts/quorvel", R"({"status":3})", "FAILED: "},
             {R"("quorvel")", "/conflicts/quorvel", "[]", "FAILED: "},
             {R"("quorvel")", "/conflicts/quorvel", "",
              "FAILED: kilnor answered with an empty body — the server may still have done it; check before "
              "trying again"},
             {R"("human")", "", "", "FAILED: `by` must be one of agent, quorvel, got `human`"},
         }) {
        Forge forge;
        // The last case also has an empty reply but expects no request. Here it is the empty
        // target, not the reply, that marks a refusal.
        forge.server.enqueue(Response::json(200, c.reply));
        const std::string text =
            said(forge.ask("kilnor.vibe_resolve_conflicts", change_args(c.by.empty() ? "" : R"(,"by":)" + c.by)));
        // A bare prefix stands for replies of the wrong shape, a number as status or a list in
        // place of an object. They must fail, but their wording is not fixed here.
        if (c.answer == "FAILED: ") {
            EXPECT_TRUE(text.starts_with(c.answer)) << text;
        } else {
            EXPECT_EQ(text, c.answer) << c.by << " " << c.reply;
        }
        if (c.target.empty()) {
            EXPECT_TRUE(forge.server.requests().empty());
            continue;
        }
        const auto request = forge.only_request();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, kChangeVibePath + c.target);
        EXPECT_EQ(request.body, "");
        EXPECT_FALSE(request.header("content-type").has_value());
    }
}

namespace {

constexpr const char* kThreadFirst = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* kThreadAnswer = "aaaaaaaa-0000-4000-8000-000000000002";

// A vibe whose one thread is a first comment and an answer to it.
std::string comment_thread_detail(const std::string& first_extra) {
    return std::string(R"({"vibe":{"id":")") + kChangeVibeId + R"("},"inlineComments":[{"id":")" + kThreadFirst +
           R"(","filePath":"src/a.rs","lineStart":4,"lineEnd":2)" + first_extra + R"(},{"id":")" + kThreadAnswer +
           R"(","parentCommentId":")" + kThreadFirst + R"("}]})";
}

} // namespace

// Lines may be given as text, and a missing `line_end` takes the value of `line`. A line of
// 20,000,000 is lowered to 10,000,000, and `side` is NEW unless given. The file is trimmed but the
// body is not, so ` hi` keeps its space.
TEST(KilnorVibeCommentVerb, StartsAThreadAtTheLinesGivenAndRefusesAPlaceThatIsNotOne) {
    struct Case {
        std::string extra;
        std::string body; // empty: nothing sent
        std::string answer;
    };
    const std::string vibe = kChangeVibeId;
    const std::string commented = "commented on vibe " + vibe + " at src/b.rs:12-15 — comment c9";
    const std::string post = R"({"authorRefUrn":"","filePath":"src/b.rs","sideOfDiff":)";
    // The refused paths cover an empty part, a step up to the parent and a leading slash. The body
    // of 20,001 characters is one over its limit.
    for (const Case& c : std::vector<Case>{
             {R"(,"file":" src/b.rs ","line":"12","body":" hi")", post + R"("NEW","lineStart":12,"lineEnd":12,"body":" hi"})",
              commented},
             {R"(,"file":"src/b.rs","line":20000000,"side":"old","body":"x")",
              post + R"("OLD","lineStart":10000000,"lineEnd":10000000,"body":"x"})", commented},
             {R"(,"file":"src/b.rs","body":"x")", "",
              "FAILED: `line` is required for a new comment — the line of the diff it is about (1 or more); to answer "
              "a comment, pass `reply_to` instead"},
             {R"(,"file":"src/b.rs","line":12,"line_end":11,"body":"x")", "",
              "FAILED: `line_end` (11) is before `line` (12)"},
             {R"(,"file":"src//b.rs","line":1,"body":"x")", "",
              "FAILED: `path`/`file` must be a path inside the repository like `docs/guide.md`, got `src//b.rs`"},
             {R"(,"file":"../b.rs","line":1,"body":"x")", "",
              "FAILED: `path`/`file` must be a path inside the repository like `docs/guide.md`, got `../b.rs`"},
             {R"(,"file":"/b.rs","line":1,"body":"x")", "",
              "FAILED: `path`/`file` must be a path inside the repository like `docs/guide.md`, got `/b.rs`"},
             {R"(,"file":"b.rs","line":1,"body":")" + repeated("é", 20'001) + R"(")", "",
              "FAILED: `body` is longer than 20,000 characters"},
             {R"(,"file":"b.rs","line":1,"body":"   ")", "", "FAILED: `body` is empty"},
         }) {
        Forge forge;
        forge.server.enqueue(Response::json(200, R"({"id":"c9","filePath":"src/b.rs","lineStart":12,"lineEnd":15})"));
        // The action is given in capitals with spaces around it for each case, so trimming and
        // case are tested along with the rest.
        EXPECT_EQ(said(forge.ask("kilnor.vibe_comment", change_args(R"(,"action":" ADD ")" + c.extra))), c.answer)
            << c.extra.substr(0, 80);
        if (c.body.empty()) {
            EXPECT_TRUE(forge.server.requests().empty());
            continue;
        }
        const auto request = forge.only_request();
        EXPECT_EQ(request.target, kChangeVibePath + "/comments");
        EXPECT_TRUE(sent_body(request) == c.body) << sent_body(request);
    }
}

// `reply_to` names the second comment, but the request must carry the first one as parent, so the
// verb has to read the vibe and follow parentCommentId upwards before it posts.
TEST(KilnorVibeCommentVerb, AnAnswerHangsUnderTheThreadsFirstCommentAtItsPlace) {
    const std::string vibe = kChangeVibeId;
    Forge forge;
    // The side is blank here, and the body sent below must say NEW.
    forge.server.enqueue(Response::json(200, comment_thread_detail(R"(,"sideOfDiff":"  ")")));
    forge.server.enqueue(Response::json(200, R"({"id":"c9","filePath":"src/a.rs","lineStart":4,"lineEnd":4})"));
    // The place keys are not read for an answer, bad as they are.
    EXPECT_EQ(said(forge.ask("kilnor.vibe_comment",
                             change_args(R"(,"action":"add","body":"yes","side":"middle","line":-3,"reply_to":")" +
                                         std::string(kThreadAnswer) + R"(")"))),
              "replied to comment " + std::string(kThreadFirst) + " on vibe " + vibe + " at src/a.rs:4 — comment c9");
    const auto requests = forge.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, kChangeVibePath);
    // The place is copied from the thread's first comment. Its end, 2, lies before its start, 4,
    // so 4 is sent for both.
    EXPECT_EQ(sent_body(requests[1]), std::string(R"({"authorRefUrn":"","filePath":"src/a.rs","sideOfDiff":"NEW",)") +
                                            R"("lineStart":4,"lineEnd":4,"body":"yes","parentCommentId":")" +
                                            kThreadFirst + R"("})");

    Forge gap;
    // Now the first comment names a parent that is not on the vibe, so the way up from the answer
    // ends nowhere. The verb must refuse, and the message names the id the caller gave.
    gap.server.enqueue(Response::json(200, comment_thread_detail(R"(,"parentCommentId":"aaaaaaaa-0000-4000-8000-00000000dead")")));
    EXPECT_EQ(said(gap.ask("kilnor.vibe_comment", change_args(R"(,"action":"add","body":"yes","reply_to":")" +
                                                               std::string(kThreadAnswer) + R"(")"))),
              "FAILED: comment " + std::string(kThreadAnswer) + " is not on vibe " + vibe +
                  " — kilnor.vibe lists its unresolved comments with their ids");
    // One request means that the vibe was read and nothing was posted.
    EXPECT_EQ(gap.server.requests().size(), 1u);
}

// Asking to resolve and getting `resolved` false back must read as unresolved, and the reverse
// holds for unresolve. The action decides the request, the reply decides the sentence.
TEST(KilnorVibeCommentVerb, ResolvesUnresolvesAndDeletesByTheForgesWord) {
    const std::string vibe = kChangeVibeId;
    const std::string comment = kThreadFirst;
    const std::string on = "comment " + comment + " on vibe " + vibe;
    struct Case {
        std::string action;
        int status;
        std::string reply;
        std::string method;
        // What follows the comment's id in the address. Delete uses the bare address and differs
        // by its method.
        std::string target_tail;
        std::string body;
        std::string answer;
    };
    // Deleting counts as a write, so an empty reply to it must not be taken for success.
    const std::string empty_note =
        "FAILED: kilnor answered with an empty body — the server may still have done it; check before trying "
        "again";
    for (const Case& c : std::vector<Case>{
             {"resolve", 200, R"({"id":")" + comment + R"(","resolved":true})", "POST", "/resolve",
              R"({"resolved":true})", on + " is resolved"},
             {"resolve", 200, R"({"id":")" + comment + R"(","resolved":false})", "POST", "/resolve",
              R"({"resolved":true})", on + " is unresolved"},
             {" Unresolve ", 200, R"({"id":")" + comment + R"(","resolved":true})", "POST", "/resolve",
              R"({"resolved":false})", on + " is resolved"},
             {"delete", 200, R"({"id":")" + comment + R"("})", "DELETE", "", "", "deleted " + on},
             {"delete", 404, "", "DELETE", "", "", "FAILED: " + on + " was not found, or you have no access to it (HTTP 404)"},
             {"delete", 200, "", "DELETE", "", "", empty_note},
         }) {
        Forge forge;
        forge.server.enqueue(Response::json(c.status, c.reply));
        EXPECT_EQ(said(forge.ask("kilnor.vibe_comment",
                                 change_args(R"(,"action":")" + c.action + R"(","comment":")" +
                                             std::string("AAAAAAAA-0000-4000-8000-000000000001") + R"(")"))),
                  c.answer)
            << c.action << " " << c.reply;
        const auto request = forge.only_request();
        EXPECT_EQ(request.method, c.method);
        EXPECT_EQ(request.target, kChangeVibePath + "/comments/" + comment + c.target_tail);
        // A case without a body must not announce a content type either.
        if (c.body.empty()) {
            EXPECT_EQ(request.body, "");
            EXPECT_FALSE(request.header("content-type").has_value());
        } else {
            EXPECT_EQ(sent_body(request), c.body);
        }
    }
    Forge forge;
    // No `comment` is passed, so this also shows that the action is checked before the keys that
    // depend on it.
    EXPECT_EQ(said(forge.ask("kilnor.vibe_comment", change_args(R"(,"action":"pin")"))),
              "FAILED: `action` must be one of add, resolve, unresolve, delete, got `pin`");
    EXPECT_TRUE(forge.server.requests().empty());
}

namespace {

constexpr const char* kChainId = "c4a1b2c3-d4e5-4f60-8a7b-9c0d1e2f3a4b";

// `steps` is the inside of the array and may be empty. `extra` comes after it and needs its own
// leading comma. The creation time is what the expected `1h ago` is counted from, so it is tied to
// the fixture's clock.
std::string chain_json(const std::string& id, const std::string& steps, const std::string& extra = "") {
    return R"({"id":")" + id + R"(","title":"Ship it","status":"RUNNING","createdBy":"ann",)"
           R"("createdAt":"2026-01-02T02:04:05Z","steps":[)" + steps + "]" + extra + "}";
}

} // namespace

// One reply goes past all three limits at once, with nine chains, twelve steps in the first and
// five builds in its first step. Only the first chain has steps, which lets step lines be counted
// over the whole text.
TEST(KilnorVibeChainsVerb, ShowsEightChainsOfTenStepsWithTheirFirstThreeBuilds) {
    std::string steps;
    for (int i = 1; i <= 12; ++i)
        steps += (i > 1 ? "," : "") + std::string(R"({"position":)") + std::to_string(i) +
                 R"(,"vibeId":"v)" + std::to_string(i) + R"(","repositorySlug":"o/n","vibeTitle":"T","vibeStatus":"OPEN","status":"PENDING")" +
                 (i == 1 ? R"(,"detail":"waits","builds":[{"pipelineName":"ci","status":"ok"},{"pipelineName":"lint"},)"
                           R"({"pipelineName":"e2e","status":"fail"},{"pipelineName":"d"},{"pipelineName":"e"}])"
                         : "") +
                 "}";
    // A halt reason is shown in brackets after the status. The other chains have none, and the
    // check on ch2 makes sure that no empty brackets are left.
    std::string chains = chain_json("first", steps, R"(,"haltReason":"a step failed")");
    for (int i = 2; i <= 9; ++i) chains += "," + chain_json("ch" + std::to_string(i), "");
    Forge forge;
    forge.server.enqueue(Response::json(200, "[" + chains + "]"));
    const std::string text = said(forge.ask("kilnor.vibe_chains"));
    EXPECT_TRUE(text.starts_with("chain first — \"Ship it\" · RUNNING (a step failed) · by ann 1h ago\n"
                                 "  1. vibe v1 · o/n · \"T\" (vibe OPEN) — step PENDING — waits · builds: ci ok, lint "
                                 "not run, e2e fail\n"
                                 "  2. vibe v2 · o/n · \"T\" (vibe OPEN) — step PENDING\n"))
        << text;
    EXPECT_EQ(vibes_test::lines_starting(text, "  "), 11u) << text; // ten steps and the more note
    // Nine chains were sent, so eight headings leave the one that the closing note counts.
    EXPECT_EQ(vibes_test::lines_starting(text, "chain "), 8u) << text;
    EXPECT_TRUE(text.ends_with("\n  (+1 more — kilnor.vibe_chains {chain} for one)")) << text;
    EXPECT_NE(text.find("chain ch2 — \"Ship it\" · RUNNING · by ann"), std::string::npos) << text;
    EXPECT_EQ(forge.targets(), (std::vector<std::string>{"/kilnor/api/vibe-chains"}));
}

// When both keys are given, `chain` wins and the vibe is not looked at, as the single address
// shows.
TEST(KilnorVibeChainsVerb, ReadsOneChainOrAVibesAndTakesOnlyBareIds) {
    const std::string vibe = kChangeVibeId;
    Forge forge;
    forge.server.enqueue(Response::json(200, chain_json(kChainId, "")));
    EXPECT_TRUE(said(forge.ask("kilnor.vibe_chains", std::string(R"({"chain":")") + kChainId + R"(","vibe":")" + vibe +
                                                         R"("})"))
                    .starts_with(std::string("chain ") + kChainId));
    EXPECT_EQ(forge.targets(), (std::vector<std::string>{std::string("/kilnor/api/vibe-chains/") + kChainId}));

    Forge none;
    none.server.enqueue(Response::json(200, "[]"));
    // An empty list is an answer and not a failure, and it names the vibe so that the caller can
    // see what was looked up.
    EXPECT_EQ(said(none.ask("kilnor.vibe_chains", change_args())), "no chains vibe " + vibe + " is in");
    EXPECT_EQ(none.targets(), (std::vector<std::string>{kChangeVibePath + "/chains"}));

    Forge link;
    // A link that ends in a valid vibe id is still refused here, before any request.
    const auto refused = link.ask("kilnor.vibe_chains", R"({"vibe":"https://hub.example/kilnor/repositories/o/n/vibes/)" +
                                                            vibe + R"("})");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("`vibe`"), std::string::npos) << refused.error();
    EXPECT_TRUE(link.server.requests().empty());

    Forge gone;
    // The failure comes without the warning that the server may have done it, which the writing
    // verbs add, since a read leaves nothing to check.
    gone.server.enqueue(Response::json(200, ""));
    EXPECT_EQ(said(gone.ask("kilnor.vibe_chains", std::string(R"({"chain":")") + kChainId + R"("})")),
              "FAILED: kilnor answered with an empty body");
}
