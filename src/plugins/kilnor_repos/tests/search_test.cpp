/*
 * Drives `kilnor.search` from its arguments to the request body and on to the printed hits. With
 * `repo` given, the tool first looks the repository up to learn its id and then posts the search,
 * so the tests queue the lookup's reply ahead of the search's. Refusals are checked by the number
 * of requests the server saw as well as by their text. The last cases call `strip_highlights`
 * directly, the cleaning that hit titles and snippets show in the printed list.
 */
#include "plugins/kilnor_repos/search.hpp"
#include "plugins/kilnor_repos/tests/forge_fixture.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kr = tallowin::plugins::kilnor_repos;
using SearchForge = kilnor_repos_test::Forge;
using testing_support::Response;

namespace {

// The id comes padded with spaces; `kWebId` is the same id trimmed, with its capitals kept, and is
// what the search body must carry.
const std::string kWebRepo = R"({"id":" 3F2504E0-4F89-11D3-9A0C-0305E82C3301 ","slug":"acme/web"})";
const std::string kWebId = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";

// The body the search request carried.
std::string search_body(const SearchForge& forge) {
    // Uses EXPECT because gtest's ASSERT macros cannot stand in a function that returns a value.
    // The explicit return then keeps `back()` from being called on an empty list. The search is
    // the last request, also when a lookup went before it.
    const auto all = forge.server.requests();
    EXPECT_FALSE(all.empty());
    if (all.empty()) return {};
    EXPECT_EQ(all.back().method, "POST");
    EXPECT_EQ(all.back().target, "/kilnor/api/kilnor/search");
    EXPECT_EQ(all.back().header("content-type").value_or(""), "application/json");
    return all.back().body;
}

} // namespace

TEST(KilnorReposSearch, KindsLimitAndRepositoryShapeTheRequest) {
    // `repository` decides how many requests a case expects: two when it is set, one when it is
    // not.
    struct Case {
        std::string args;
        std::optional<std::string> repository; // the lookup's reply, when one is made
        std::string body;
        std::string note; // what the answer ends with
    };
    // Kinds come as a comma-separated string or as an array, in either letter case, singular or
    // plural. `code` and `chunk` mean the same kind, which is sent once. The limit is 10 by
    // default and is held between 1 and 25, so 0 becomes 1 and 100 becomes 25. With `repo`, the
    // package kind is dropped and the answer says so; with no `kinds` at all, the member is left
    // out of the body.
    const std::vector<Case> cases{
        {R"({"query":" parse ","kinds":"Code, FILES"})", std::nullopt,
         R"({"query":"parse","limit":10,"kinds":["kilnor.context-chunk","kilnor.source-file"]})", "no hits for `parse`"},
        {R"({"query":"parse","kinds":"code,chunk","limit":0})", std::nullopt,
         R"({"query":"parse","limit":1,"kinds":["kilnor.context-chunk"]})", "no hits for `parse`"},
        {R"({"query":"parse","kinds":["PKG","repositories"],"limit":100})", std::nullopt,
         R"({"query":"parse","limit":25,"kinds":["kilnor.package","kilnor.repository"]})", "no hits for `parse`"},
        {R"({"query":"parse","repo":"acme/web","kinds":["code","package"]})", kWebRepo,
         R"({"query":"parse","limit":10,"kinds":["kilnor.context-chunk"],"repositoryId":")" + kWebId + "\"}",
         "no hits for `parse` in acme/web\n(`repo` narrows to code and files, so repository and package hits were "
         "not searched)"},
        {R"({"query":"parse","repo":"acme/web"})", kWebRepo,
         R"({"query":"parse","limit":10,"repositoryId":")" + kWebId + "\"}", "no hits for `parse` in acme/web"},
    };
    for (const Case& c : cases) {
        SearchForge forge;
        // The lookup runs first, so its reply has to be first in the queue; the other way round,
        // the lookup would be given the hit list.
        if (c.repository) forge.server.enqueue(Response::json(200, *c.repository));
        forge.server.enqueue(Response::json(200, R"({"hits":[]})"));
        EXPECT_EQ(forge.said("kilnor.search", c.args), c.note) << c.args;
        // The body is compared as text, so the order of its members counts too: query, limit,
        // kinds, repositoryId.
        EXPECT_EQ(search_body(forge), c.body) << c.args;
        const auto all = forge.server.requests();
        // Stops the test on a wrong count, before `front()` is read as the lookup.
        ASSERT_EQ(all.size(), c.repository ? 2u : 1u) << c.args;
        if (c.repository) {
            EXPECT_EQ(all.front().target, "/kilnor/api/repositories/acme/web");
        }
    }
}

TEST(KilnorReposSearch, RefusalsComeBeforeAnySearch) {
    struct Case {
        std::string args;
        std::optional<std::string> repository;
        std::string answer;
    };
    // The cases without a lookup reply must fail on the arguments alone. `repo` with only `repo`
    // as kind leaves nothing to search and is refused, whereas `code,package` above goes on with
    // code. 501 characters is one over the limit for a query. In the last two cases the lookup
    // does run, but an empty id or a number in its place counts as no id.
    const std::vector<Case> cases{
        {R"({"query":"x","kinds":"issues"})", std::nullopt, "`kinds` takes code, file, repo and package, got `issues`"},
        {R"({"query":"x","kinds":["code",3]})", std::nullopt, "`kinds[1]` must be a string, got a number"},
        {R"({"query":"x","repo":"acme/web","kinds":["repo"]})", std::nullopt,
         "`repo` narrows a search to code and files — leave `repo` out to search repositories or packages"},
        {R"({"query":"   "})", std::nullopt, "`query` is empty"},
        {R"({"query":")" + std::string(501, 'q') + "\"}", std::nullopt,
         "`query` is too long (501 characters; at most 500)"},
        {R"({"query":"x","repo":"web"})", std::nullopt, "`repo` must be owner/name, got `web`"},
        {R"({"query":"x","limit":"some"})", std::nullopt, "`limit` must be a whole number ≥ 0, got `some`"},
        {R"({"query":"x","repo":"acme/web"})", R"({"id":"","slug":"acme/web"})",
         "kilnor did not say which repository `acme/web` is (no id came back)"},
        {R"({"query":"x","repo":"acme/web"})", R"({"id":17,"slug":"acme/web"})",
         "kilnor did not say which repository `acme/web` is (no id came back)"},
    };
    for (const Case& c : cases) {
        SearchForge forge;
        if (c.repository) forge.server.enqueue(Response::json(200, *c.repository));
        EXPECT_EQ(forge.said("kilnor.search", c.args), c.answer) << c.args;
        // One request means that the lookup was made and no search followed it.
        EXPECT_EQ(forge.server.requests().size(), c.repository ? 1u : 0u) << c.args;
    }

    SearchForge forge;
    // This 404 answers the lookup, so the sentence names the repository; the next one answers a
    // search without `repo` and names the search.
    forge.server.enqueue(Response::json(404, R"({"message":"no repo"})"));
    EXPECT_EQ(forge.said("kilnor.search", R"({"query":"x","repo":"acme/web"})"),
              "repository `acme/web` was not found, or you have no access to it (HTTP 404: no repo)");
    forge.server.enqueue(Response::json(404, R"({"message":"off"})"));
    EXPECT_EQ(forge.said("kilnor.search", R"({"query":"x"})"),
              "the search was not found, or you have no access to it (HTTP 404: off)");
    // An answer without its hits is no "no hits".
    forge.server.enqueue(Response::json(200, R"({"error":"index down"})"));
    EXPECT_EQ(forge.said("kilnor.search", R"({"query":"x"})"),
              "the service answered something tallowin does not understand for this call: it has no `hits`");
    // A score of the wrong type fails the whole answer, even for a hit that has nothing else in
    // it. Only the start of the sentence is compared.
    forge.server.enqueue(Response::json(200, R"({"hits":[{"score":"high"}]})"));
    EXPECT_TRUE(forge.said("kilnor.search", R"({"query":"x"})").starts_with("the service answered something tallowin does not understand for this call: `hits[0].score` is the text"));
}

TEST(KilnorReposSearch, HitsAreListedCleanedAndLabelled) {
    SearchForge forge;
    // The kind loses its `kilnor.` prefix, and one without it, like `doc`, is shown as it came.
    // Blank slugs and snippets leave out their part of the entry, and the line break inside a
    // snippet turns into a space. The long kind has 25 characters and is cut to 20 and an
    // ellipsis.
    forge.server.enqueue(Response::json(
        200, R"({"hits":[{"entityKind":"kilnor.context-chunk","title":"parse_config","repositorySlug":" acme/web ",)"
             R"("snippet":"  <mark>parse</mark>_config reads the\nsettings  "},)"
             R"({"entityKind":"kilnor.issue","title":"&lt;b&gt; <mark>foo</mark> &amp;amp;","repositorySlug":" ",)"
             R"("snippet":" "},{"entityKind":"doc","title":"Guide"},)"
             R"({"entityKind":"kilnor.a-very-long-kind-of-thing","title":"x"}],"total":4})"));
    EXPECT_EQ(forge.said("kilnor.search", R"({"query":"parse"})"),
              "4 hits for `parse`:\n"
              "- [code] acme/web: parse_config\n"
              "  parse_config reads the settings\n"
              "- [issue] <b> foo &amp;\n"
              "- [doc] Guide\n"
              "- [a-very-long-kind-of-…] x");
    // This reply carries no `total`, so the heading's count comes from the list itself, and one
    // hit takes the singular.
    forge.server.enqueue(Response::json(200, R"({"hits":[{"entityKind":"kilnor.source-file","title":"main.rs"}]})"));
    EXPECT_EQ(forge.said("kilnor.search", R"({"query":"main"})"), "1 hit for `main`:\n- [file] main.rs");
    // Only a list of none is no hits: results that did not come are not.
    for (const Response& none : {Response::json(200, " "), Response::json(200, "null"), Response::text(204, "")}) {
        forge.server.enqueue(none);
        EXPECT_EQ(forge.said("kilnor.search", R"({"query":"main"})"), "kilnor answered the search with an empty body");
    }
    forge.server.enqueue(Response::json(200, R"({"hits":[]})"));
    EXPECT_EQ(forge.said("kilnor.search", R"({"query":"main"})"), "no hits for `main`");

    struct Case {
        std::string text;
        std::string clean;
    };
    // Entities are decoded once, so `&amp;lt;` ends as `&lt;` and not as `<`. Mark tags go one by
    // one, without being paired: two opening and one closing tag leave just `x`. Other tags and
    // entities outside the known few, such as `&nbsp;`, stay as text.
    for (const Case& c : std::vector<Case>{{"&amp;lt;", "&lt;"},
                                           {"a &quot;b&quot; &#39;c&#x27;", R"(a "b" 'c')"},
                                           {"<mark><mark>x</mark>", "x"},
                                           {"<b>kept</b> &nbsp;", "<b>kept</b> &nbsp;"}})
        EXPECT_EQ(kr::strip_highlights(c.text), c.clean) << c.text;
}
