/*
 * Checks the kilnor.vibes listing, from the words of `status` to the finished text. One test calls
 * the status filter directly and flattens its result into a string; the others queue replies on
 * the loopback server, ask the verb, then compare the answer and, in several, the request targets
 * the server recorded. Replies are used in the order they were queued, so a case with a fallback
 * queues its second reply before it asks. Entries read "just now" because their updatedAt equals
 * the fixture's fixed clock.
 */
#include "plugins/kilnor_vibes/lists.hpp"
#include "plugins/kilnor_vibes/tests/forge_fixture.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vibes_test::Forge;
using vibes_test::Response;
using vibes_test::said;

namespace {

// The number gives both id and title, so 1 becomes v1 and "t1". Arguments are pasted in without
// escaping and must hold no quotes or backslashes. The default author differs from the fixture's
// user "ann", which the `mine` case depends on.
std::string list_recent_json(int i, const std::string& slug, const std::string& status, const std::string& author = "bob") {
    return R"({"id":"v)" + std::to_string(i) + R"(","repositorySlug":")" + slug + R"(","title":"t)" +
           std::to_string(i) + R"(","status":")" + status +
           R"(","sourceBranch":"s","targetBranch":"main","updatedAt":"2026-01-02T03:04:05Z","authorHumanKey":")" +
           author + R"("})";
}

// Puts success and refusal into one comparable string: each status followed by a space, then a bar
// and the label. A filter with no statuses and an empty label therefore reads "| ". The arguments
// must parse, since the value is taken unchecked.
std::string list_status_of(const std::string& args_json) {
    auto filter = tallowin::plugins::kilnor_vibes::status_filter(base::json::parse(args_json).value());
    if (!filter) return "FAILED: " + filter.error().message;
    std::string out;
    for (const auto& s : filter->statuses) out += s + " ";
    return out + "| " + filter->label;
}

} // namespace

TEST(KilnorVibesVerb, StatusWordsBecomeAFilterAndALabel) {
    struct Case {
        std::string args;
        std::string expected;
    };
    const std::string live = "DRAFT OPEN CHANGES_REQUESTED APPROVED MERGING ";
    // Leaving `status` out, empty or as an empty list gives the short label "live", while naming
    // live spells out its five statuses. Duplicates collapse in any case, and blanks or hyphens
    // inside a word count as underscores. Words are read left to right and `all` ends the reading:
    // "draft,all,x" never reaches x, but "x,all" is refused at x.
    for (const Case& c : std::vector<Case>{
             {"{}", live + "| live"},
             {R"({"status":""})", live + "| live"},
             {R"({"status":[]})", live + "| live"},
             {R"({"status":"live"})", live + "| draft/open/changes_requested/approved/merging"},
             {R"({"status":["merged","MERGED","closed"]})", "MERGED CLOSED | merged/closed"},
             {R"({"status":" Changes requested "})", "CHANGES_REQUESTED | changes_requested"},
             {R"({"status":"changes-requested"})", "CHANGES_REQUESTED | changes_requested"},
             {R"({"status":"live,merged"})", live + "MERGED | draft/open/changes_requested/approved/merging/merged"},
             {R"({"status":"draft,all,x"})", "| "},
             {R"({"status":"x,all"})", "FAILED: `status` must be live, all or one of draft, open, changes_requested, "
                                       "approved, merging, merged, closed, got `x`"},
         })
        EXPECT_EQ(list_status_of(c.args), c.expected) << c.args;
}

TEST(KilnorVibesVerb, WithoutRepoOrFolderListsTheLiveFeed) {
    Forge forge;
    forge.server.enqueue(Response::json(200, "[" + list_recent_json(1, "o/n", "OPEN") + "]"));
    const auto text = said(forge.ask("kilnor.vibes"));
    EXPECT_EQ(text, "live vibes across repositories, newest first (id · repo · status · title · branches · updated):\n"
                    "- v1 · o/n · OPEN · \"t1\" · s → main · just now");
    // Each live status travels as its own `status` parameter, and 20 is the limit when the caller
    // gives none.
    EXPECT_EQ(forge.targets(), (std::vector<std::string>{"/kilnor/api/vibes?status=DRAFT&status=OPEN&status=CHANGES_"
                                                         "REQUESTED&status=APPROVED&status=MERGING&limit=20"}));

    // Mine asks for 50 and keeps the caller's own; none left says so.
    forge.server.enqueue(Response::json(200, "[" + list_recent_json(1, "o/n", "OPEN") + "]"));
    // The caller's limit of 3 must not reach the request: ownership is judged after the reply, so
    // a short page could miss the caller's entries. The one entry here is bob's, which leaves
    // nothing to show.
    EXPECT_EQ(said(forge.ask("kilnor.vibes", R"({"mine":true,"limit":3})")),
              "none of the live vibes in the recent feed across repositories are yours");
    EXPECT_TRUE(forge.targets().back().ends_with("&limit=50"));
}

TEST(KilnorVibesVerb, AFolderOutsideGitFallsBackToTheFeedWithANote) {
    testing_support::TempDir dir("vibes-nogit");
    Forge forge;
    forge.server.enqueue(Response::json(200, "[]"));
    const auto text = said(forge.ask("kilnor.vibes", "{}", dir.path().string()));
    // The note carries a reason in brackets that depends on the machine, so the text is checked
    // from both ends and the middle is left open.
    EXPECT_TRUE(text.starts_with("(no repository here — " + dir.path().string() + " is not inside a git checkout ("))
        << text;
    EXPECT_TRUE(text.ends_with("; showing the recent feed across repositories)\nno live vibes in the recent feed "
                               "across repositories"))
        << text;
}

TEST(KilnorVibesVerb, ARepositoryListIsNarrowedAndCountedAgainstTheWhole) {
    Forge forge;
    std::string all = "[";
    // All 57 are merged, so the live filter leaves none, yet the answer still counts the whole
    // list. The target checked below has no query: narrowing happens after the reply.
    for (int i = 0; i < 57; ++i)
        all += (i ? "," : "") + std::string(R"({"id":"v)") + std::to_string(i) + R"(","status":"merged"})";
    forge.server.enqueue(Response::json(200, all + "]"));
    EXPECT_EQ(said(forge.ask("kilnor.vibes", R"({"repo":"o/n"})")),
              "no live vibes on o/n (57 in all) — status: \"all\" includes merged and closed");
    EXPECT_EQ(forge.targets(), (std::vector<std::string>{"/kilnor/api/repositories/o/n/vibes"}));

    // v1 is the caller's through the user id that ends its authorRefUrn, with no human key needed;
    // v2 is bob's. "Open" passes the live filter but is printed as sent. Absent branches leave a
    // bare arrow and an absent update time becomes "?".
    forge.server.enqueue(Response::json(
        200, R"([{"id":"v1","status":"Open","title":"x","gateVerdict":"BLOCKED","gateBlockingCount":2,"riskScore":3,)"
             R"("agentRecommendation":"approve","agentConfidence":0.9,"authorRefUrn":"urn:t:user:)" +
                 std::string(plugins_test::kUserId) + R"("},{"id":"v2","status":"OPEN","authorHumanKey":"bob"}])"));
    EXPECT_EQ(said(forge.ask("kilnor.vibes", R"({"repo":"o/n","mine":true})")),
              "o/n: 1 your live vibe(s) of 2, newest first (id · status · title · branches · risk · gate · Quorvel · "
              "updated):\n- v1 · Open · \"x\" ·  →  · risk 3 · gate BLOCKED (2 blocking) · Quorvel approve (0.90) · ?");

    forge.server.enqueue(Response::json(500, R"({"message":"boom"})"));
    EXPECT_EQ(forge.ask("kilnor.vibes", R"({"repo":"o/n"})").error(), "HTTP 500: boom");
    EXPECT_EQ(forge.ask("kilnor.vibes", R"({"repo":"o"})").error(), "`repo` must be owner/name, got `o`");
}

TEST(KilnorVibesVerb, AListTooBigToReadFallsBackToTheRepositorysShareOfTheFeed) {
    Forge forge;
    // Blanks inside the brackets keep this a valid empty list, but at 4,200,002 bytes it passes
    // the cap of 4,194,304. The size alone triggers the fallback, which uses the reply queued
    // next.
    forge.server.enqueue(Response::json(200, "[" + std::string(4'200'000, ' ') + "]"));
    forge.server.enqueue(Response::json(
        200, "[" + list_recent_json(1, "O/N", "OPEN") + "," + list_recent_json(2, "o/other", "OPEN") + "]"));
    const auto text = said(forge.ask("kilnor.vibes", R"({"repo":"o/n","limit":5})"));
    EXPECT_EQ(text, "(o/n's full vibe list is too big to read at once (the response was larger than the 4 MiB cap "
                    "(4194304 bytes) — ask for less); these are its vibes among the 50 most recently updated across "
                    "repositories — older ones are not shown)\n"
                    "live vibes across repositories, newest first (id · repo · status · title · branches · updated):\n"
                    "- v1 · O/N · OPEN · \"t1\" · s → main · just now");
    // The feed covers other repositories too, so 50 are asked for despite the limit of 5, then
    // narrowed by slug in any case: O/N stays and o/other goes.
    EXPECT_TRUE(forge.targets().back().ends_with("&limit=50"));
}

TEST(KilnorVibesVerb, LimitShowsThatManyAndCountsTheRest) {
    Forge forge;
    std::string feed = "[";
    for (int i = 0; i < 10; ++i) feed += (i ? "," : "") + list_recent_json(i, "o/n", "OPEN");
    forge.server.enqueue(Response::json(200, feed + "]"));
    // `all` wins over `repo`, so the feed is asked with the caller's own limit. The server sends
    // ten regardless; three are shown and 10 - 3 = 7 are counted as more.
    const auto text = said(forge.ask("kilnor.vibes", R"({"all":true,"limit":3,"repo":"o/n"})"));
    EXPECT_TRUE(text.ends_with("- v2 · o/n · OPEN · \"t2\" · s → main · just now\n"
                               "  (+7 more — raise `limit` (50 at most) or narrow with `status`)"))
        << text;
    EXPECT_TRUE(forge.targets().back().ends_with("&limit=3"));
}
