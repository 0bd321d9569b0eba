/*
 * Feeds canned JSON to the mission control and foundry list verbs and checks the text that comes
 * out, whole for short answers and by line position for long ones. The small builders at the top
 * make arrays just longer than the views show, so that the cuts and their closing lines appear.
 * Several tests use one forge for a series of calls: each reply is queued right before its call,
 * while recorded requests pile up. Ages count back from the fixture's noon.
 */
#include "plugins/kilnor_repos/mission.hpp"
#include "plugins/kilnor_repos/tests/forge_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using MissionForge = kilnor_repos_test::Forge;
using testing_support::Response;

namespace {

// Keeps empty lines and the piece after the last break, so "a\nb" gives two lines and "" gives one
// empty line. A stray break at the end of an answer would therefore change the line counts
// asserted below.
std::vector<std::string> mission_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t brk; (brk = text.find('\n', at)) != std::string::npos; at = brk + 1)
        lines.push_back(text.substr(at, brk - at));
    lines.push_back(text.substr(at));
    return lines;
}

// `n` JSON objects made by `one(i)`, as an array.
template <class F>
std::string forge_array(int n, F one) {
    // The index runs from 0 to n - 1, and a comma goes before each item but the first, so n = 0
    // gives "[]".
    std::string out = "[";
    for (int i = 0; i < n; ++i) out += std::string(i ? "," : "") + one(i);
    return out + "]";
}

// The counts differ from one another, so two swapped fields would show in the printed line. One
// alert and zero warnings also cover the singular and the plural.
std::string mission_foundry(int i) {
    return R"({"slug":"f)" + std::to_string(i) + R"(","alerts":1,"warnings":0,"liveVibes":2,"running":3,"queued":4,
        "care":{"neglected":5,"quiet":6}})";
}

// Has neither `detail` nor `at`, so its line ends with the title. The foundry name is printed in
// the overall view and left out in the view of one foundry.
std::string attention_item(int i) {
    return R"({"foundrySlug":"acme","severity":"alert","title":"t)" + std::to_string(i) + R"("})";
}

} // namespace

// The argument picks the endpoint: absent, null or blank means the overall view, and a slug is
// trimmed and put into the path.
TEST(KilnorMission, TheFoundryArgumentIsCheckedBeforeAnyRequest) {
    struct Case {
        std::string args;
        std::string target; // "" : refused, nothing sent
        std::string refusal;
    };
    const std::string slug100(100, 'a');
    // The slug becomes a path segment, which is why "a/b" and ".." are refused although a dot
    // inside a name is fine. The length limit is tested from both sides: 100 characters pass, and
    // 101 are refused and quoted up to 60.
    const std::vector<Case> cases{
        {"{}", "/kilnor/api/mission", ""},
        {R"({"foundry":null})", "/kilnor/api/mission", ""},
        {R"({"foundry":"  "})", "/kilnor/api/mission", ""},
        {R"({"foundry":" my.team_2-x "})", "/kilnor/api/foundries/my.team_2-x/mission", ""},
        {R"({"foundry":")" + slug100 + "\"}", "/kilnor/api/foundries/" + slug100 + "/mission", ""},
        {R"({"foundry":7})", "", "`foundry` must be a string, got a number"},
        {R"({"foundry":"a/b"})", "", "`foundry` must be a foundry slug like `obrix`, got `a/b`"},
        {R"({"foundry":".."})", "", "`foundry` must be a foundry slug like `obrix`, got `..`"},
        {R"({"foundry":")" + slug100 + "a\"}", "",
         "`foundry` must be a foundry slug like `obrix`, got `" + std::string(60, 'a') + "…`"},
    };
    for (const Case& c : cases) {
        MissionForge forge;
        // Queued for the refused cases as well, so that a request sent by mistake would be
        // answered and then show up in the record.
        forge.server.enqueue(Response::json(200, "{}"));
        const std::string said = forge.said("kilnor.mission", c.args);
        const auto sent = forge.server.requests();
        if (c.target.empty()) {
            EXPECT_EQ(said, c.refusal);
            EXPECT_TRUE(sent.empty()) << c.args;
            continue;
        }
        ASSERT_EQ(sent.size(), 1u) << c.args;
        EXPECT_EQ(sent[0].target, c.target);
        EXPECT_EQ(sent[0].header("accept"), std::optional<std::string>("application/json"));
    }
}

// Three replies on one forge: an empty one, one with a few varied entries, and one that overflows
// each of the lists.
TEST(KilnorMission, TheOverallViewCutsItsListsAndNamesWhereTheRestIs) {
    MissionForge forge;
    // Empty sections are spelled out in words, and a null `computedAt` drops the "(computed ...)"
    // part. The `attention` and `inFlight` keys are missing altogether, which reads the same as
    // empty.
    forge.server.enqueue(Response::json(200, R"({"foundries":[],"computedAt":null})"));
    EXPECT_EQ(forge.said("kilnor.mission"),
              "mission control — 0 foundries\nnothing needs attention\nno vibes in flight\nno builds running or queued");

    forge.server.enqueue(Response::json(200, R"({"computedAt":"2026-12-01T11:55:00Z","foundries":[{"slug":"acme",
        "alerts":1,"warnings":1,"liveVibes":1,"running":0,"queued":2,"care":{"neglected":1,"quiet":0}}],
        "attention":[{"foundrySlug":"acme","severity":"critical!","title":"build broke","detail":"main is red",
        "at":"2026-12-01T11:00:00Z"},{"foundrySlug":" ","severity":"warn","title":"stale pin","detail":" "}],
        "inFlight":{"vibes":[{"id":12,"repoSlug":"acme/web","status":"OPEN","title":"Faster","riskScore":3,
        "agentRecommendation":"approve","author":"ada","updatedAt":"2026-12-01T11:50:00Z"}],
        "builds":[{"runId":"r1","repoSlug":"acme/web","status":"RUNNING","pipelineName":"ci",
        "commitSha":"  1a2b3c4d5e","queuedAt":"2026-12-01T11:40:00Z","startedAt":"2026-12-01T11:45:00Z"},
        {"runId":"r2","repoSlug":"acme/api","status":"QUEUED","pipelineName":"ci","queuedAt":"2026-12-01T11:40:00Z"}]}})"));
    // The severity is cut to 8 characters, "critical…", and a blank foundry or detail takes its
    // punctuation with it. The commit is trimmed and then cut to 7 characters. Build r1 has a
    // start time, so it reads "started 15m ago" from 11:45 and not 20m from its queueing; r2 has
    // none and shows the time since it was queued.
    EXPECT_EQ(forge.said("kilnor.mission"),
              "mission control — 1 foundry (computed 5m ago)\n"
              "- acme: 1 alert · 1 warning · 1 live vibe · 0 running, 2 queued · care: 1 neglected, 0 quiet\n"
              "needs attention (2):\n"
              "- [critical…] acme: build broke — main is red (1h ago)\n"
              "- [warn] stale pin\n"
              "vibes in flight (1):\n"
              "- 12 acme/web OPEN — Faster (risk 3, Quorvel approve, by ada, updated 10m ago)\n"
              "builds running or queued (2):\n"
              "- r1 acme/web RUNNING ci @1a2b3c4, started 15m ago\n"
              "- r2 acme/api QUEUED ci, queued 20m ago");

    // 13 foundries and 14 attention items go over a cut of 12, and 11 vibes and 11 builds go over
    // a cut of 10, leaving 1, 2, 1 and 1 unshown.
    forge.server.enqueue(Response::json(
        200, R"({"foundries":)" + forge_array(13, mission_foundry) + R"(,"attention":)" + forge_array(14, attention_item) +
                 R"(,"inFlight":{"vibes":)" +
                 forge_array(11, [](int i) { return R"({"id":"v)" + std::to_string(i) + R"(","title":"x"})"; }) +
                 R"(,"builds":)" +
                 forge_array(11, [](int i) { return R"({"runId":"r)" + std::to_string(i) + R"("})"; }) + "}}"));
    const auto lines = mission_lines(forge.said("kilnor.mission"));
    // The sum follows the layout: title, 12 foundries and a "more" line, then heading, items and
    // "more" line for each of three lists. That is 14 + 14 + 12 + 12 = 52 lines, so index 51 is
    // the last one, and the assertion protects the indexing below.
    ASSERT_EQ(lines.size(), 1u + 12 + 1 + 1 + 12 + 1 + 1 + 10 + 1 + 1 + 10 + 1);
    EXPECT_EQ(lines[0], "mission control — 13 foundries");
    EXPECT_EQ(lines[1], "- f0: 1 alert · 0 warnings · 2 live vibes · 3 running, 4 queued · care: 5 neglected, 6 quiet");
    EXPECT_EQ(lines[13], "(+1 more — pass `foundry` for one)");
    EXPECT_EQ(lines[14], "needs attention (14):");
    EXPECT_EQ(lines[15], "- [alert] acme: t0");
    EXPECT_EQ(lines[27], "(+2 more — pass `foundry` for one foundry's list)");
    EXPECT_EQ(lines[28], "vibes in flight (11):");
    // A vibe with no repository and no status keeps the spaces around them, and a missing risk
    // score reads as 0. Recommendation, author and age are left out when absent.
    EXPECT_EQ(lines[29], "- v0   — x (risk 0)");
    EXPECT_EQ(lines[39], "(+1 more)");
    EXPECT_EQ(lines[40], "builds running or queued (11):");
    EXPECT_EQ(lines[51], "(+1 more)");
}

// This view takes its counts from the reply instead of adding up its lists, and shows a repository
// list limited to the neglected ones.
TEST(KilnorMission, OneFoundrysViewShowsItsCountsTotalsAndNeglectedRepositories) {
    MissionForge forge;
    // The state is compared without regard to case but not trimmed: "NEGLECTED" and "neglected"
    // are listed, while "neglected " with its trailing blank is not. The counts still say 3,
    // because they are sent separately.
    const std::string care_repos = R"([
        {"repoSlug":"acme/a","state":"NEGLECTED","score":12,"reasons":["no commits in 90 days","no owner"]},
        {"repoSlug":"acme/b","state":"neglected","score":3},
        {"repoSlug":"acme/c","state":"neglected ","score":1},
        {"repoSlug":"acme/d","state":"thriving","score":99}])";
    forge.server.enqueue(Response::json(
        200, R"({"foundry":{"slug":"acme","name":" acme "},"inFlight":{"counts":{"liveVibes":1,"running":2,
        "queued":0,"proposalsOpen":1}},"attention":)" +
                 forge_array(30, attention_item) + R"(,"attentionTotals":[{"kind":"alert","shown":12,"total":30},
        {"kind":"warning","shown":3,"total":3}],"drift":{"counts":{"total":9,"minor":4,"major":2,"missing":3}},
        "care":{"repos":)" + care_repos + R"(,"counts":{"thriving":1,"steady":0,"quiet":0,"neglected":3}}})"));
    const std::string answer = forge.said("kilnor.mission", R"({"foundry":"acme"})");
    const auto lines = mission_lines(answer);
    // Three lines at the top, a heading with 12 items and a "shown" line, two empty sections, then
    // a heading with two repositories: 22 in all.
    ASSERT_EQ(lines.size(), 3u + 1 + 12 + 1 + 2 + 3) << answer;
    EXPECT_EQ(lines[0], "mission control — foundry acme “acme”");
    EXPECT_EQ(lines[1], "in flight: 1 live vibe · 2 running, 0 queued · 1 pin proposal");
    EXPECT_EQ(lines[2], "care: 1 thriving, 0 steady, 0 quiet, 3 neglected · pins: 4 behind by a minor, 2 by a major, "
                        "3 missing");
    EXPECT_EQ(lines[3], "needs attention (30):");
    EXPECT_EQ(lines[4], "- [alert] t0");
    // Only the kind that was cut is named: alerts show 12 of 30, while warnings, with 3 of 3, need
    // no note.
    EXPECT_EQ(lines[16], "(shown: 12 of 30 alert)");
    EXPECT_EQ(lines[17], "no vibes in flight");
    EXPECT_EQ(lines[18], "no builds running or queued");
    EXPECT_EQ(lines[19], "neglected repositories:");
    // The first reason is shown and the second dropped. A repository without reasons ends after
    // its score.
    EXPECT_EQ(lines[20], "- acme/a (score 12) — no commits in 90 days");
    EXPECT_EQ(lines[21], "- acme/b (score 3)");

    // Seven neglected repositories are cut to the first five, in the order sent and without a
    // "more" line. The missing in-flight counts read as zeros, and a name equal to the slug is not
    // repeated.
    forge.server.enqueue(Response::json(
        200, R"({"foundry":{"slug":"acme","name":"acme"},"care":{"repos":)" +
                 forge_array(7, [](int i) {
                     return R"({"repoSlug":"acme/r)" + std::to_string(i) + R"(","state":"neglected","score":)" +
                            std::to_string(i) + "}";
                 }) +
                 "}}"));
    const std::string seven = forge.said("kilnor.mission", R"({"foundry":"acme"})");
    EXPECT_TRUE(seven.starts_with("mission control — foundry acme\nin flight: 0 live vibes · 0 running, 0 queued · 0 "
                                  "pin proposals\n"))
        << seven;
    EXPECT_TRUE(seven.ends_with("nothing needs attention\nno vibes in flight\nno builds running or queued\n"
                                "neglected repositories:\n- acme/r0 (score 0)\n- acme/r1 (score 1)\n- acme/r2 (score "
                                "2)\n- acme/r3 (score 3)\n- acme/r4 (score 4)"))
        << seven;
}

// Covers empty, missing, non-JSON and misshapen replies. Each gives one sentence in place of a
// partly filled view.
TEST(KilnorMission, AFailedOrEmptyReplyIsOneSentence) {
    struct Case {
        std::string args;
        Response reply;
        std::string sentence;
    };
    // An empty body and a JSON null get the same kind of sentence. The HTML page comes with status
    // 200, so the status alone does not decide. In the last row the build is fine, but one vibe is
    // a list where an object belongs, and that fails the whole answer with the path to the bad
    // item.
    const std::vector<Case> cases{
        {"{}", Response::json(200, ""), "kilnor answered mission control with an empty body"},
        {R"({"foundry":"acme"})", Response::json(200, "null"),
         "kilnor answered the foundry's mission control with an empty body"},
        {R"({"foundry":"acme"})", Response::json(404, R"({"message":"no foundry"})"),
         "foundry `acme` was not found, or you have no access to it (HTTP 404: no foundry)"},
        {"{}", Response::text(200, "<!doctype html><p>hi", "text/html"),
         "the server answered with an HTML page, not JSON — that surface may not be mounted on this Meridel"},
        {"{}", Response::json(200, R"({"inFlight":{"builds":[{"runId":"a"}],"vibes":[["a",12,"t",null,"r",null,0,null,"x","extra"]]}})"),
         "the service answered something tallowin does not understand for this call: `inFlight.vibes[0]` is a list where an object belongs"},
    };
    for (const Case& c : cases) {
        MissionForge forge;
        forge.server.enqueue(c.reply);
        const std::string said = forge.said("kilnor.mission", c.args);
        // Compares the start only, so a message may carry further detail after the sentence.
        EXPECT_TRUE(said.starts_with(c.sentence)) << said;
    }
}

// The list verb tells "you are in none" apart from "no usable answer": [] is the first, while null
// and an empty body are the second.
TEST(KilnorFoundries, EachFoundryWithTheCallersRole) {
    struct Case {
        std::string reply;
        std::string answer;
    };
    // A name is left out when it is empty or, once trimmed, equals the slug. A blank role reads
    // "no role", a long one is cut to 12 characters, and a missing count is 0. An entry without a
    // usable slug fails the whole list, even when the entry before it is good.
    const std::vector<Case> cases{
        {"[]", "you are in no foundries"},
        {"null", "the service answered something tallowin does not understand for this call: it is empty"},
        {"", "the service answered something tallowin does not understand for this call: it is empty"},
        {R"([{"id":42,"slug":"acme","name":"Acme","myRole":"owner","repositoryCount":1,"memberCount":1}])",
         "1 foundry:\n- acme “Acme” (owner) · 1 repository · 1 member"},
        {R"([{"slug":"ann","name":" ann ","myRole":" ","repositoryCount":0,"memberCount":2},
             {"slug":"b","name":"","myRole":"administrator","repositoryCount":3}])",
         "2 foundries:\n- ann (no role) · 0 repositories · 2 members\n- b (administrato…) · 3 repositories · 0 "
         "members"},
        // A foundry is one only with its slug.
        {R"([{"slug":"ann"},{"slug":null,"name":"","myRole":"administrator","repositoryCount":3}])",
         "the service answered something tallowin does not understand for this call: `[1].slug` is null where text "
         "belongs"},
        {R"([{"name":"Acme","myRole":"owner"}])",
         "the service answered something tallowin does not understand for this call: it has no `slug`"},
    };
    for (const Case& c : cases) {
        MissionForge forge;
        forge.server.enqueue(Response::json(200, c.reply));
        EXPECT_EQ(forge.said("kilnor.foundries"), c.answer);
        EXPECT_EQ(forge.only_request().target, "/kilnor/api/foundries");
    }

    // 41 foundries go over a cut of 40: a heading, 40 lines and "(+1 more)" make 42, with f39 as
    // the last one shown.
    MissionForge many;
    many.server.enqueue(Response::json(
        200, forge_array(41, [](int i) { return R"({"slug":"f)" + std::to_string(i) + R"(","myRole":"member"})"; })));
    const std::string listed = many.said("kilnor.foundries");
    const auto lines = mission_lines(listed);
    ASSERT_EQ(lines.size(), 42u);
    EXPECT_EQ(lines[0], "41 foundries:");
    EXPECT_EQ(lines[40], "- f39 (member) · 0 repositories · 0 members");
    EXPECT_EQ(lines[41], "(+1 more)");

    // A single object is refused as well, not treated as a list of one.
    many.server.enqueue(Response::json(200, R"({"slug":"acme"})"));
    const std::string object = many.said("kilnor.foundries");
    EXPECT_TRUE(object.find("does not understand for this call") != std::string::npos) << object;
    EXPECT_TRUE(object.ends_with(": it is an object where a list belongs")) << object;
    many.server.enqueue(Response::json(404, R"({"message":"nope"})"));
    EXPECT_EQ(many.said("kilnor.foundries"),
              "the foundry list was not found, or you have no access to it (HTTP 404: nope)");
}
