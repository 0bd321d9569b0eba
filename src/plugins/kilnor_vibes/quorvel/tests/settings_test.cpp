/*
 * Tests the verbs that show and change the Quorvel's settings, against a forge that replays queued
 * replies in order. Showing takes one GET. Changing takes a GET, a merge of the caller's changes
 * into the repository's own values and a PUT of the whole set, guarded by the ETag when the forge
 * sent one. The tests therefore look at the request bodies, headers and counts as closely as at
 * the answer, because a wrong merge would silently undo somebody else's setting.
 */
#include "plugins/kilnor_vibes/tests/forge_fixture.hpp"

#include "plugins/kilnor/checkout.hpp"
#include "testing/temp_dir.hpp"

#include "base/json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vibes_test::Forge;
using vibes_test::Response;
using vibes_test::said;

namespace {

constexpr const char* kSettingsPath = "/kilnor/api/repositories/o/n/review-settings";

// `effective_extra` lands inside `origins`, after its last entry, and so must start with a comma.
// `fixMode` has no origin by default, which lets one test add it and another see the gap. `own`
// holds what the repository itself sets; the values in force stay the same whatever is passed
// there.
std::string settings_json(const std::string& effective_extra = "", const std::string& own = "{}",
                          bool can_edit = true) {
    return R"({"scope":"REPOSITORY","scopeSlug":"o/n","own":)" + own +
           R"(,"effective":{"agentReviewEnabled":true,"fixMode":"SUGGEST","minMergeConfidence":0.8,)"
           R"("humanReviewRiskThreshold":60,"resolveConflicts":false,"origins":{"agentReviewEnabled":"repository",)"
           R"("minMergeConfidence":"org","humanReviewRiskThreshold":"default","resolveConflicts":"default")" +
           effective_extra + R"(}},"canEdit":)" + (can_edit ? "true" : "false") + "}";
}

std::vector<std::string> settings_lines(const std::string& text) {
    std::vector<std::string> lines;
    // Running up to and including the text's size keeps a last empty line, so a stray trailing
    // newline would fail the comparison.
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

} // namespace

TEST(KilnorQuorvelSettingsVerb, ReportsTheValuesInForceWhereEachComesFromAndWhoMayChangeThem) {
    Forge forge;
    forge.server.enqueue(Response::json(200, settings_json(R"(,"fixMode":"org")")));
    EXPECT_EQ(settings_lines(said(forge.ask("kilnor.quorvel_settings", R"({"repo":"o/n"})"))),
              (std::vector<std::string>{
                  "Quorvel on o/n: reviews on · fix mode SUGGEST · min merge confidence 0.80 · human review at risk ≥ 60",
                  "  resolves merge conflicts on its own: no",
                  "  from: enabled repository · fix mode org · confidence org · threshold default · conflicts default",
                  "  you can change them: yes (kilnor.quorvel_configure)"}));
    EXPECT_EQ(forge.targets(), std::vector<std::string>{kSettingsPath});

    // A missing origin, no edit rights and fixes committed without a person.
    std::string auto_commit = settings_json("", "{}", false);
    // Nine is the length of `"SUGGEST"` with its quotes. `own` is empty here, so the first match
    // is the value in force.
    auto_commit.replace(auto_commit.find("\"SUGGEST\""), 9, "\"auto_commit\"");
    forge.server.enqueue(Response::json(200, auto_commit));
    const auto lines = settings_lines(said(forge.ask("kilnor.quorvel_settings", R"({"repo":"o/n"})")));
    // The fifth line is the note on unattended commits, which the first answer didn't have.
    ASSERT_EQ(lines.size(), 5U);
    EXPECT_NE(lines[0].find("fix mode auto_commit ·"), std::string::npos) << lines[0];
    EXPECT_NE(lines[2].find("· fix mode ? ·"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3], "  you can change them: no (needs maintain)");
    EXPECT_EQ(lines[4], "  note: AUTO_COMMIT lets the Dunmark commit the Quorvel's fixes without a person");

    forge.server.enqueue(Response::json(404, R"({"message":"no such repository"})"));
    EXPECT_TRUE(said(forge.ask("kilnor.quorvel_settings", R"({"repo":"o/n"})"))
                    .starts_with("FAILED: repository `o/n` was not found, or you have no access to it ("));
}

TEST(KilnorQuorvelSettingsVerb, WithoutRepoReadsTheCheckoutsRepository) {
    Forge forge;
    testing_support::TempDir dir{"quorvel-settings-checkout"};
    // A real checkout whose origin points at the fake forge. The address has to be built at run
    // time from the server's base URL, because a remote on another host wouldn't name a repository
    // of this forge.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"init", "-q", "-b", "main"},
          std::vector<std::string>{"remote", "add", "origin", forge.server.base_url() + "/kilnor/git/o/n.git"}})
        ASSERT_TRUE(tallowin::plugins::kilnor::git_run_in(dir.path(), args, {}));
    forge.server.enqueue(Response::json(200, settings_json()));
    // No `repo` is passed, so `o/n` in the answer can only come from the remote.
    EXPECT_TRUE(said(forge.ask("kilnor.quorvel_settings", "{}", dir.path().string())).starts_with("Quorvel on o/n: "));
    EXPECT_EQ(forge.targets(), std::vector<std::string>{kSettingsPath});
}

TEST(KilnorQuorvelConfigureVerb, RefusesBadArgumentsBeforeAnyRequest) {
    struct Case {
        const char* args;
        const char* refusal;
    };
    // A blank string counts as not passed, so it ends in "nothing to change" and not in a number
    // error. True and `[1]` are no numbers, and a fraction is refused where a whole number is due.
    // In the last case both names clash, and the refusal reports `enabled` although `inherit`
    // lists `fix_mode` first.
    const Case cases[] = {
        {R"({})", "nothing to change — pass enabled, fix_mode, min_merge_confidence, human_review_risk_threshold, "
                  "resolve_conflicts or inherit"},
        {R"({"repo":"o/n","min_merge_confidence":"  "})",
         "nothing to change — pass enabled, fix_mode, min_merge_confidence, human_review_risk_threshold, "
         "resolve_conflicts or inherit"},
        {R"({"repo":"o/n","fix_mode":"fast"})", "`fix_mode` must be one of SUGGEST, AUTO_COMMIT, got `fast`"},
        {R"({"repo":"o/n","min_merge_confidence":1.5})", "`min_merge_confidence` must be between 0 and 1"},
        {R"({"repo":"o/n","min_merge_confidence":-0.1})", "`min_merge_confidence` must be between 0 and 1"},
        {R"({"repo":"o/n","min_merge_confidence":"x"})", "`min_merge_confidence` must be a number"},
        {R"({"repo":"o/n","min_merge_confidence":true})", "`min_merge_confidence` must be a number"},
        {R"({"repo":"o/n","min_merge_confidence":[1]})", "`min_merge_confidence` must be a number"},
        {R"({"repo":"o/n","human_review_risk_threshold":101})",
         "`human_review_risk_threshold` must be between 0 and 100"},
        {R"({"repo":"o/n","human_review_risk_threshold":12.5})",
         "`human_review_risk_threshold` must be a whole number ≥ 0, got 12.5"},
        {R"({"repo":"o/n","inherit":"colour"})",
         "`inherit` takes enabled, fix_mode, min_merge_confidence, human_review_risk_threshold, resolve_conflicts — "
         "got `colour`"},
        {R"({"repo":"o/n","enabled":true,"fix_mode":"suggest","inherit":["fix_mode","enabled"]})",
         "`enabled` is both set and in `inherit` — pick one"},
    };
    for (const auto& c : cases) {
        Forge forge;
        EXPECT_EQ(said(forge.ask("kilnor.quorvel_configure", c.args)), std::string("FAILED: ") + c.refusal) << c.args;
        // Not even the read of the current settings may happen: arguments are checked before the
        // forge is contacted.
        EXPECT_TRUE(forge.targets().empty()) << c.args;
    }
}

TEST(KilnorQuorvelConfigureVerb, WritesTheOwnValuesWithTheChangesAndReportsTheReply) {
    Forge forge;
    // `x` is a key the verb doesn't know. It must come back in the PUT, since the write replaces
    // the whole set and would otherwise drop it.
    forge.server.enqueue(Response::json(200, settings_json("", R"({"fixMode":"SUGGEST","x":1})")));
    forge.server.enqueue(Response::json(200, settings_json()));
    const auto answer = said(forge.ask("kilnor.quorvel_configure", R"({"repo":"o/n","enabled":"no"})"));
    // The caller turned reviews off, yet the answer says on: the text is built from the forge's
    // reply to the PUT, which is canned here, and not from what was asked.
    EXPECT_TRUE(answer.starts_with("updated the Quorvel's settings on o/n:\nQuorvel on o/n: reviews on · ")) << answer;
    const auto requests = forge.server.requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[1].method, "PUT");
    EXPECT_EQ(requests[1].target, kSettingsPath);
    EXPECT_EQ(requests[1].header("if-match"), std::nullopt); // the forge sent no ETag
    // The string "no" becomes false. Settings the repository doesn't set itself go out as null, so
    // values in force from elsewhere, such as the confidence of 0.8, aren't written down as its
    // own.
    EXPECT_EQ(base::json::parse(requests[1].body),
              base::json::parse(R"({"agentReviewEnabled":false,"fixMode":"SUGGEST","minMergeConfidence":null,)"
                                R"("humanReviewRiskThreshold":null,"resolveConflicts":null,"x":1})"));

    struct Case {
        const char* args;
        const char* body;
    };
    // Loose spellings are accepted: `Auto Commit`, a number in quotes, and `threshold` or
    // `fixMode` for the longer names. Naming one setting twice in `inherit` does no harm. The
    // bounds 0, 1 and 100 are valid, and 0 must be written as a value, not mistaken for nothing
    // passed.
    const Case cases[] = {
        {R"({"repo":"o/n","fix_mode":"Auto Commit","min_merge_confidence":"0.75","human_review_risk_threshold":100})",
         R"({"agentReviewEnabled":true,"fixMode":"AUTO_COMMIT","minMergeConfidence":0.75,)"
         R"("humanReviewRiskThreshold":100,"resolveConflicts":true})"},
        {R"({"repo":"o/n","inherit":"fixMode, threshold"})",
         R"({"agentReviewEnabled":true,"fixMode":null,"minMergeConfidence":0.5,)"
         R"("humanReviewRiskThreshold":null,"resolveConflicts":true})"},
        {R"({"repo":"o/n","min_merge_confidence":0,"inherit":["fix_mode","fix-mode"]})",
         R"({"agentReviewEnabled":true,"fixMode":null,"minMergeConfidence":0.0,)"
         R"("humanReviewRiskThreshold":20,"resolveConflicts":true})"},
        {R"({"repo":"o/n","min_merge_confidence":1})",
         R"({"agentReviewEnabled":true,"fixMode":"SUGGEST","minMergeConfidence":1.0,)"
         R"("humanReviewRiskThreshold":20,"resolveConflicts":true})"},
    };
    // The repository sets all five values itself, so whatever a case leaves alone must reappear
    // unchanged in the body and a lost one shows up.
    const std::string own = R"({"agentReviewEnabled":true,"fixMode":"SUGGEST","minMergeConfidence":0.5,)"
                            R"("humanReviewRiskThreshold":20,"resolveConflicts":true})";
    for (const auto& c : cases) {
        Forge each;
        each.server.enqueue(Response::json(200, settings_json("", own)));
        each.server.enqueue(Response::json(200, settings_json()));
        EXPECT_TRUE(said(each.ask("kilnor.quorvel_configure", c.args)).starts_with("updated ")) << c.args;
        const auto sent = each.server.requests();
        ASSERT_EQ(sent.size(), 2U) << c.args;
        EXPECT_EQ(base::json::parse(sent[1].body), base::json::parse(c.body)) << c.args << "\n" << sent[1].body;
    }
}

TEST(KilnorQuorvelConfigureVerb, WithoutEditRightsWritesNothing) {
    Forge forge;
    // The right to edit is known only from the settings reply, so one GET is spent before the
    // refusal, and no PUT follows.
    forge.server.enqueue(Response::json(200, settings_json("", "{}", false)));
    EXPECT_EQ(said(forge.ask("kilnor.quorvel_configure", R"({"repo":"o/n","enabled":true})")),
              "FAILED: you cannot change the Quorvel's settings on o/n — that needs maintain access");
    EXPECT_EQ(forge.targets(), std::vector<std::string>{kSettingsPath});
}

TEST(KilnorQuorvelConfigureVerb, AChangeMadeMeanwhileIsKeptNotUndone) {
    Forge forge;
    // Four replies for one change: read, refused write, second read, accepted write. Between the
    // reads somebody else sets `resolveConflicts`, and the ETag moves from e1 to e2.
    forge.server.enqueue(Response::json(200, settings_json("", R"({"fixMode":"SUGGEST"})")).with_header("ETag", "\"e1\""));
    forge.server.enqueue(Response::json(412, R"({"message":"changed"})"));
    forge.server.enqueue(
        Response::json(200, settings_json("", R"({"fixMode":"SUGGEST","resolveConflicts":true})")).with_header("ETag", "\"e2\""));
    forge.server.enqueue(Response::json(200, settings_json()));
    EXPECT_TRUE(said(forge.ask("kilnor.quorvel_configure", R"({"repo":"o/n","enabled":false})")).starts_with("updated "));
    const auto sent = forge.server.requests();
    ASSERT_EQ(sent.size(), 4U);
    EXPECT_EQ(sent[1].header("if-match"), "\"e1\"");
    EXPECT_EQ(sent[2].method, "GET");
    // The retry must carry the new ETag; with e1 the forge would have to refuse it again.
    EXPECT_EQ(sent[3].header("if-match"), "\"e2\"");
    // The second body starts from the fresh values: the other person's `resolveConflicts` stays
    // true, and the caller's change is laid over it.
    EXPECT_EQ(base::json::parse(sent[3].body),
              base::json::parse(R"({"agentReviewEnabled":false,"fixMode":"SUGGEST","minMergeConfidence":null,)"
                                R"("humanReviewRiskThreshold":null,"resolveConflicts":true})"));

    // A second 412 ends the attempt. The verb then reports that nothing was written instead of
    // retrying without end, so four requests are the most it makes here.
    Forge busy;
    busy.server.enqueue(Response::json(200, settings_json()).with_header("ETag", "\"e1\""));
    busy.server.enqueue(Response::json(412, ""));
    busy.server.enqueue(Response::json(200, settings_json()).with_header("ETag", "\"e2\""));
    busy.server.enqueue(Response::json(412, ""));
    EXPECT_EQ(said(busy.ask("kilnor.quorvel_configure", R"({"repo":"o/n","enabled":false})")),
              "FAILED: someone else is changing the Quorvel's settings on o/n right now — nothing was written; try "
              "again");
    EXPECT_EQ(busy.server.requests().size(), 4U);
}
