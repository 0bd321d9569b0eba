/*
 * Tests what the kilnor tools share: the verb table, the checks before a call, the clipping of
 * long answers, the building of URLs and the wording of failures, and then build cancelling as a
 * flow of two requests. Some tests call the `kr` helpers directly, others go through the fixture's
 * forge and its `said`, which runs a verb as the dispatcher would. Replies are queued on the
 * forge's server before the call and used up in order. The expected sentences are written out in
 * full in most places, so rewording a tool means changing them here as well.
 */
#include "plugins/kilnor_repos/api.hpp"
#include "plugins/kilnor_repos/dispatch.hpp"
#include "plugins/kilnor_repos/tests/forge_fixture.hpp"

#include "base/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kr = tallowin::plugins::kilnor_repos;
using RepoForge = kilnor_repos_test::Forge;
using tallowin::plugins::KilnorReposPlugin;
using testing_support::Response;

namespace {

// Written as a full UUID because `kilnor.build_cancel` checks the form of `id` first and turns
// down a short one like `7`.
constexpr std::string_view kRunOfWeb = "3b241101-e2bb-4255-8caf-4136c566a962";

// Counts UTF-8 characters by skipping continuation bytes, whose top two bits are 10. The two bytes
// of `é` are C3 and A9: C3 is counted, A9 masks to 80 and is not. The mask gives the same result
// whether `char` is signed or not.
std::size_t chars_of(std::string_view text) {
    return static_cast<std::size_t>(std::ranges::count_if(text, [](char c) { return (c & 0xC0) != 0x80; }));
}

} // namespace

TEST(KilnorReposVerbs, TheTableHoldsTheTwentySevenVerbsInOrderWithEightWrites) {
    const auto table = kr::verb_table();
    // Has to stop the test on a wrong size, because the loop below indexes `order` by the table's
    // positions.
    ASSERT_EQ(table.size(), 27u);
    const std::vector<std::string_view> order{
        "kilnor.repos",          "kilnor.repo",          "kilnor.repo_create",       "kilnor.search",
        "kilnor.tree",           "kilnor.read_file",     "kilnor.branches",          "kilnor.commits",
        "kilnor.commit",         "kilnor.compare",       "kilnor.recent_changes",    "kilnor.builds",
        "kilnor.build",          "kilnor.build_log",     "kilnor.build_trigger",     "kilnor.build_cancel",
        "kilnor.build_diagnose", "kilnor.improvements",  "kilnor.improvement",       "kilnor.improvement_create",
        "kilnor.improvement_update", "kilnor.improvement_close", "kilnor.mission",   "kilnor.foundries",
        "kilnor.briefing",       "kilnor.dunmark",       "kilnor.dunmark_conversations"};
    // Gathers the verbs flagged as writes in table order, so the comparison also fails if two of
    // them trade places. `kilnor.build_diagnose` and `kilnor.dunmark` carry the flag too, so a
    // verb's name is no guide to it.
    std::vector<std::string_view> writes;
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].name, order[i]);
        if (table[i].writes) writes.push_back(table[i].name);
    }
    EXPECT_EQ(writes, (std::vector<std::string_view>{"kilnor.repo_create", "kilnor.build_trigger",
                                                     "kilnor.build_cancel", "kilnor.build_diagnose",
                                                     "kilnor.improvement_create", "kilnor.improvement_update",
                                                     "kilnor.improvement_close", "kilnor.dunmark"}));

    // Every verb is offered, in the table's order.
    RepoForge forge;
    // The plugin's own list is compared with names written out a second time, not with the table.
    // A new, renamed or moved verb therefore has to be entered in both lists here, and in the one
    // of writes if it is flagged.
    std::vector<std::string> offered;
    for (const auto& spec : forge.repos_plugin().verbs()) offered.push_back(spec.name);
    EXPECT_EQ(offered, (std::vector<std::string>{"kilnor.repos", "kilnor.repo", "kilnor.repo_create", "kilnor.search",
                                                 "kilnor.tree", "kilnor.read_file", "kilnor.branches", "kilnor.commits",
                                                 "kilnor.commit", "kilnor.compare", "kilnor.recent_changes",
                                                 "kilnor.builds", "kilnor.build", "kilnor.build_log",
                                                 "kilnor.build_trigger",
                                                 "kilnor.build_cancel", "kilnor.build_diagnose", "kilnor.improvements",
                                                 "kilnor.improvement", "kilnor.improvement_create",
                                                 "kilnor.improvement_update", "kilnor.improvement_close",
                                                 "kilnor.mission", "kilnor.foundries", "kilnor.briefing",
                                                 "kilnor.dunmark", "kilnor.dunmark_conversations"}));
    EXPECT_EQ(forge.repos_plugin().name(), "kilnor");
    EXPECT_EQ(forge.repos_plugin().preface(),
              std::optional<std::string>("kilnor: `repo` is owner/name — left out, the checkout in the hot tile; "
                                         "build ids, improvement numbers and shas come from the list tools, never a "
                                         "guess."));
}

TEST(KilnorReposVerbs, ArgumentsAndVerbNamesAreCheckedBeforeAnyRequest) {
    // No reply is queued for the refused calls, and the request list must still be empty after
    // them. An empty array is refused like a string, although it holds no arguments either.
    RepoForge forge;
    const std::string not_object = R"(`args` must be an object, like {"repo": "owner/name"})";
    EXPECT_EQ(forge.said("kilnor.repos", "[]"), not_object);
    EXPECT_EQ(forge.said("kilnor.repos", R"("x")"), not_object);
    // Verb names have to match exactly: a capital, a leading space or a missing final `s` makes
    // the tool unknown, and the refusal quotes the name as it was given.
    for (const std::string verb : {"kilnor.Repos", " kilnor.repos", "kilnor.vibe", "kilnor.dunmark_conversation"})
        EXPECT_EQ(forge.said(verb), "unknown tool `" + verb + "`");
    EXPECT_TRUE(forge.server.requests().empty());
    // Null arguments run as {}.
    forge.server.enqueue(Response::json(200, "[]"));
    EXPECT_EQ(forge.said("kilnor.repos", "null"), "no repositories that you can see");
}

TEST(KilnorReposVerbs, WithNobodySignedInTheHubsSentenceComesBackAndNothingIsSent) {
    // Built without the forge, since here the provider itself returns a null client. The plugin
    // has to turn that into an error answer instead of using the pointer.
    KilnorReposPlugin plugin([] { return std::shared_ptr<const tallowin::hub::HubClient>(); });
    auto answer = plugin.call("kilnor.repos", base::json::Value::object(), std::nullopt);
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().find("hub client is not running"), std::string::npos) << answer.error();
}

TEST(KilnorReposVerbs, ALongAnswerIsClippedToFourThousandCharacters) {
    // The note is 91 characters long with its leading line break, and it counts towards the limit:
    // 4,000 − 91 = 3,909 is what remains for the text. Changing its wording shifts that number,
    // which is written out several times below.
    const std::string note =
        "\n(output clipped at 4,000 characters — narrow the request: a `limit`, a `path`, a `status`)";
    // Lines of 13 characters are added until there are at least 4,001: 308 lines, 4,004
    // characters. Trimming takes off the last line break and leaves 4,003, still over the limit.
    std::string short_lines;
    while (chars_of(short_lines) < 4'001) short_lines += "line of text\n";
    std::string kept_lines = short_lines.substr(0, 3'909);
    kept_lines = kept_lines.substr(0, kept_lines.rfind('\n'));
    struct Case {
        std::string reply;
        std::string answer;
    };
    // Exactly 4,000 characters pass untouched, and trailing blanks are trimmed before the count,
    // so they do not cause clipping. Text without a line break is cut at 3,909 flat. With a break
    // after 3,000, the cut goes back that far, even though 909 more characters would have fitted.
    const std::vector<Case> cases{
        {std::string(4'000, 'x'), std::string(4'000, 'x')},
        {std::string(4'000, 'x') + "\n\n \n", std::string(4'000, 'x')},
        {short_lines, kept_lines + note},
        {std::string(5'000, 'y'), std::string(3'909, 'y') + note},
        {std::string(3'000, 'z') + "\n" + std::string(2'000, 'z'), std::string(3'000, 'z') + note},
    };
    for (const Case& c : cases) {
        const std::string clipped = kr::clip_answer(base::trim_end(c.reply));
        EXPECT_EQ(clipped, c.answer) << c.reply.size();
        // The limit holds for text and note together. The count is in characters because the
        // note's dash takes three bytes in UTF-8.
        EXPECT_LE(chars_of(clipped), 4'000u);
    }
    // Multi-byte characters count once each.
    const std::string wide = std::string(2'000, 'a') + "é" + std::string(1'999, 'b');
    EXPECT_EQ(kr::clip_answer(wide), wide);

    // Through the dispatcher: a long reply is clipped, a long refusal is not.
    RepoForge forge;
    // A hundred repositories with descriptions of 100 characters each come to well over 4,000. The
    // call asks for `limit` 100 so that the list reaches the clipping at that length.
    std::string many = "[";
    for (int i = 0; i < 100; ++i)
        many += std::string(i ? "," : "") + R"({"slug":"acme/r)" + std::to_string(i) + R"(","description":")" +
                std::string(100, 'd') + "\"}";
    forge.server.enqueue(Response::json(200, many + "]"));
    const std::string listed = forge.said("kilnor.repos", R"({"limit":100})");
    EXPECT_TRUE(listed.ends_with(note)) << listed.substr(listed.size() - 200);
    // The body is not JSON and has no `message` to quote, so the sentence carries the raw text
    // after the status.
    forge.server.enqueue(Response::json(500, std::string(5'000, 'e')));
    const std::string refusal = forge.said("kilnor.repo", R"({"repo":"acme/web"})");
    EXPECT_TRUE(refusal.starts_with("HTTP 500: eee")) << refusal;
}

TEST(KilnorReposRequests, QueryStringsAndAddressesAreEncoded) {
    // A parameter without a value is left out whole, name included, and the others keep their
    // order. A space is written %20, and an ampersand inside a value %26, since a plain one would
    // start a new parameter.
    EXPECT_EQ(kr::query_string({{"ref", "main"}, {"path", std::nullopt}, {"q", "a b&c"}}), "?ref=main&q=a%20b%26c");
    // With no values left the result is empty, without a lone `?`, so it can be appended to a path
    // as it is.
    EXPECT_EQ(kr::query_string({{"ref", std::nullopt}}), "");
    kr::KilnorApi api{.base = "https://m.example/kilnor"};
    // Owner and name are encoded apart, and the slash between them stays. A name of two dots is
    // written %2E%2E, because plain dots in a URL path mean one step up and would take `acme` away
    // with them.
    EXPECT_EQ(api.git_url("acme/web app"), "https://m.example/kilnor/git/acme/web%20app.git");
    EXPECT_EQ(api.repository_url("acme/.."), "https://m.example/kilnor/repositories/acme/%2E%2E");
}

TEST(KilnorReposRequests, CountsAreGroupedByThousands) {
    struct Case {
        std::int64_t n;
        std::string text;
    };
    // The sign stands outside the grouping, so a negative number gets no comma straight after the
    // minus. The smallest value is the hard one: its magnitude is one more than the largest int64,
    // so negating it in that type would overflow.
    for (const Case& c : std::vector<Case>{{7, "7"},
                                           {1'234, "1,234"},
                                           {-1'000'000, "-1,000,000"},
                                           {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"},
                                           {std::numeric_limits<std::int64_t>::max(), "9,223,372,036,854,775,807"}})
        EXPECT_EQ(kr::group_digits(c.n), c.text);
}

TEST(KilnorReposRequests, EachFailureOfTheForgeIsOneSentence) {
    RepoForge forge;
    forge.settings.read_timeout = std::chrono::milliseconds(300);
    // The helpers are called on an API built by hand, so failures are seen as they leave the
    // request layer, without the dispatcher. It shares the short timeout set on the forge above.
    kr::KilnorApi api{.base = forge.base(), .token = "meridel-token", .read_timeout = forge.settings.read_timeout};
    const std::string page = "<!doctype html><title>Sign in</title>";
    struct Case {
        Response reply;
        std::string sentence;
    };
    // The first three bodies are nothing, blanks and a JSON `null`, and all read as empty. The
    // HTML page comes with status 200, so the status alone would let it pass as an answer. The 404
    // is reworded around the repository's name, while the 403 keeps its plain form.
    std::vector<Case> cases{
        {Response::json(200, ""), "kilnor answered the repository with an empty body"},
        {Response::json(200, " \n "), "kilnor answered the repository with an empty body"},
        {Response::json(200, "null"), "kilnor answered the repository with an empty body"},
        {Response::text(200, page, "text/html; charset=utf-8"),
         "the server answered with an HTML page, not JSON — that surface may not be mounted on this Meridel"},
        {Response::json(404, R"({"message":"no such repository"})"),
         "repository `o/n` was not found, or you have no access to it (HTTP 404: no such repository)"},
        {Response::json(403, R"({"message":"no"})"), "HTTP 403: no"},
    };
    for (Case& c : cases) {
        forge.server.enqueue(c.reply);
        auto got = kr::get_repository(api, "o/n");
        // Stops the test if the call succeeded, because the next line reads the error.
        ASSERT_FALSE(got) << c.sentence;
        EXPECT_EQ(kr::note_repository_error("o/n", std::move(got).error()), c.sentence);
    }
    // The text after a complete object makes the whole body invalid; the leading `{}` is not
    // accepted by itself. Only the end of the sentence is compared.
    forge.server.enqueue(Response::json(200, "{}x"));
    auto trailing = kr::get_repository(api, "o/n");
    ASSERT_FALSE(trailing);
    const std::string said = kr::note_error(trailing.error(), "x");
    EXPECT_TRUE(said.ends_with(": it is not JSON")) << said;
    ASSERT_EQ(forge.server.requests().back().target, "/kilnor/api/repositories/o/n");
    // The token given to the API goes out as a bearer header.
    EXPECT_EQ(forge.server.requests().back().header("authorization"),
              std::optional<std::string>("Bearer meridel-token"));

    // The reply is held back for 3 s, ten times the 300 ms allowed, so the read times out long
    // before it comes. The sentence gives the limit in seconds, as 0.3.
    Response slow = Response::json(200, "{}");
    slow.head_delay = std::chrono::milliseconds(3'000);
    forge.server.enqueue(slow);
    auto late = kr::get_repository(api, "o/n");
    ASSERT_FALSE(late);
    EXPECT_EQ(kr::note_error(late.error(), "x"), "network: timed out after 0.3 s") << "a read did nothing";

    // A write answered with nothing may still have been done.
    for (const std::string body : {"", " ", "null"}) {
        forge.server.enqueue(Response::json(200, body));
        auto made = kr::post_repository(api, base::json::Value::object());
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().display(), "kilnor answered the create with an empty body — the server may "
                                          "still have done it; check before trying again");
    }
    // An empty argument object is still sent as a JSON body of `{}`, not as no body.
    EXPECT_EQ(forge.server.requests().back().method, "POST");
    EXPECT_EQ(forge.server.requests().back().body, "{}");
}

TEST(KilnorReposBuilds, LiveStatesAndTheRunsRepository) {
    // The state is trimmed and compared without regard to case, but as a whole word, so `RUNNINGX`
    // is not live. `CANCELING` does not count as live either.
    for (const std::string live : {" running ", "LEASED", "Queued"}) EXPECT_TRUE(kr::build_is_live(live)) << live;
    for (const std::string over : {"", "SUCCEEDED", "CANCELING", "RUNNINGX"}) EXPECT_FALSE(kr::build_is_live(over));
    // The check returns a sentence only when something is wrong, so an empty result means the run
    // may be used. A run that names no repository passes, and a slug is trimmed and compared
    // without regard to case. Only a slug that is there and differs gives the refusal.
    tallowin::hub::kilnor_repos::BuildRun run;
    EXPECT_FALSE(kr::check_build_repo(run, "o/n", "b1"));
    run.repository_slug = " O/N ";
    EXPECT_FALSE(kr::check_build_repo(run, "o/n", "b1"));
    run.repository_slug = "o/x";
    EXPECT_EQ(kr::check_build_repo(run, "o/n", "b1"),
              "build b1 is not a build of o/n — check `repo` (kilnor.builds lists o/n's runs; a build id only works "
              "with the repository it came from)");
}

TEST(KilnorReposBuilds, CancelAsksOnlyForARunOfTheRepositoryAndSaysWhatItIsNow) {
    const std::string id(kRunOfWeb);
    const std::string args = R"({"repo":"o/n","id":")" + id + "\"}";
    // `after` doubles as a switch: when it is empty, no second reply is queued and just one
    // request is expected.
    struct Case {
        std::string run_slug;
        std::string after; // the cancel's reply; empty: no cancel is asked
        std::string answer;
    };
    // A run of another repository ends the flow before the cancel. A run with a blank slug goes
    // on. Once cancelled, QUEUED and CANCELING are reported as a cancel under way, while SUCCEEDED
    // is stated plainly, as the build had already ended. States are put in capitals, and a long
    // one is cut to 16 characters and an ellipsis.
    const std::vector<Case> cases{
        {"o/x", "",
         "build " + id + " is not a build of o/n — check `repo` (kilnor.builds lists o/n's runs; a build id only "
                         "works with the repository it came from)"},
        {"o/n", R"({"status":"queued"})",
         "asked kilnor to cancel build " + id +
             " of o/n — now QUEUED; the fleet stops it on its own time (check with kilnor.build)"},
        {"", R"({"status":"CANCELING"})",
         "asked kilnor to cancel build " + id +
             " of o/n — now CANCELING; the fleet stops it on its own time (check with kilnor.build)"},
        {"o/n", R"({"status":"SUCCEEDED"})", "build " + id + " of o/n is SUCCEEDED"},
        {"o/n", R"({"status":"a_very_long_state_word"})", "build " + id + " of o/n is A_VERY_LONG_STAT…"},
    };
    for (const Case& c : cases) {
        RepoForge forge;
        // First in the queue is the run itself, since the tool reads it to check the repository
        // before it posts the cancel.
        forge.server.enqueue(
            Response::json(200, R"({"id":")" + id + R"(","status":"RUNNING","repositorySlug":")" + c.run_slug + "\"}"));
        // `substr(1)` drops the opening brace of `after`, so that its members can follow the id:
        // `{"status":"queued"}` becomes `{"id":"…","status":"queued"}`.
        if (!c.after.empty()) forge.server.enqueue(Response::json(200, R"({"id":")" + id + "\"," + c.after.substr(1)));
        EXPECT_EQ(forge.said("kilnor.build_cancel", args), c.answer);
        const auto sent = forge.server.requests();
        // The count shows that a run of another repository is never asked to stop, and it guards
        // the indexing of `sent` below.
        ASSERT_EQ(sent.size(), c.after.empty() ? 1u : 2u) << c.answer;
        EXPECT_EQ(sent[0].target, "/kilnor/api/repos/o/n/builds/" + id);
        // A refused run has no second request to look at.
        if (c.after.empty()) continue;
        EXPECT_EQ(sent[1].method, "POST");
        EXPECT_EQ(sent[1].target, "/kilnor/api/repos/o/n/builds/" + id + "/cancel");
        EXPECT_EQ(sent[1].body, "{}");
    }

    RepoForge refused;
    // The form of the id is checked before anything is sent, so this call adds nothing to the
    // count at the end.
    EXPECT_EQ(refused.said("kilnor.build_cancel", R"({"repo":"o/n","id":"7"})"),
              "`id` must be a UUID (8-4-4-4-12 hex), got `7`");
    // This 404 answers the lookup of the run, so the sentence speaks of the build and leaves push
    // access out.
    refused.server.enqueue(Response::json(404, R"({"message":"gone"})"));
    EXPECT_EQ(refused.said("kilnor.build_cancel", args),
              "build " + id + " in repository `o/n` was not found, or you have no access to it (HTTP 404: gone)");
    // This run has no `repositorySlug`, which passes the check, so the cancel is sent. The 404
    // that follows answers the cancel, and the sentence adds push access as a possible cause,
    // since the build itself was found a moment before.
    refused.server.enqueue(Response::json(200, R"({"id":")" + id + R"(","status":"RUNNING"})"));
    refused.server.enqueue(Response::json(404, R"({"message":"no push"})"));
    EXPECT_EQ(refused.said("kilnor.build_cancel", args),
              "build " + id +
                  " in repository `o/n` (cancelling needs push access) was not found, or you have no access to it "
                  "(HTTP 404: no push)");
    // One request for the lookup that failed and two for the lookup and cancel after it; the
    // malformed id made none.
    EXPECT_EQ(refused.server.requests().size(), 3u);
}
