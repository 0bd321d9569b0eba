#include "plugins/kilnor_repos/browse/verbs.hpp"
#include "plugins/kilnor_repos/tests/forge_fixture.hpp"
#include "plugins/util/text.hpp"

#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kr = tallowin::plugins::kilnor_repos;
using RepoForge = kilnor_repos_test::Forge;
using testing_support::Response;

namespace {

// `n` repositories named acme/r0, acme/r1, …
std::string repo_list(int n) {
    // The comma goes before each element except the first, so `n` = 0 gives a valid empty list and
    // `n` = 2 gives r0 and r1.
    std::string out = "[";
    for (int i = 0; i < n; ++i) out += std::string(i ? "," : "") + R"({"slug":"acme/r)" + std::to_string(i) + "\"}";
    return out + "]";
}

// Counts the entry lines of an answer without comparing their text, which keeps the checks on long
// lists short.
std::size_t lines_starting(std::string_view text, std::string_view start) {
    std::size_t n = 0;
    for (std::string_view line : base::split(text, '\n'))
        if (line.starts_with(start)) ++n;
    return n;
}

// A tree of `n` files.
std::string tree_of(int n) {
    // The entries carry a name and no `kind`, and are listed like files. The folder is "src"
    // whatever path was asked for, which lets the tests see that the heading takes its path from
    // the reply.
    std::string out = R"({"commitSha":"3f9a2c17aa","path":"src","entries":[)";
    for (int i = 0; i < n; ++i) out += std::string(i ? "," : "") + R"({"name":"f)" + std::to_string(i) + "\"}";
    return out + "]}";
}

// `content_json` is pasted in as raw JSON, so a caller can pass null as well as a quoted string.
// `more` lands in the middle of the object and must begin with its own comma.
std::string blob_of(const std::string& content_json, const std::string& more = "") {
    return R"({"path":"src/main.rs","commitSha":"3f9a2c17aa")" + more + R"(,"content":)" + content_json +
           "}";
}

// Writes a backslash and an n, not a real line break, because the text goes inside a JSON string.
// Every row ends with one, and the reader has to count `n` lines, not `n` + 1.
std::string lines_json(int n, std::size_t width) {
    std::string out = "\"";
    for (int i = 0; i < n; ++i) out += std::string(width, 'x') + "\\n";
    return out + "\"";
}

const std::string kNotFound = R"({"message":"not found"})";
// Serves as both start and end of the expected answer in the tree table, which pins the whole
// sentence.
const std::string kNoEntries =
    "the service answered something tallowin does not understand for this call: it has no `entries`";

} // namespace

TEST(KilnorReposList, CountsCutsAndFiltersTheForgesList) {
    struct Case {
        std::string args;
        std::string list;
        std::string head;
        std::size_t lines;
        std::string tail; // what the answer ends with
    };
    // `limit` defaults to 30 and is held between 1 and 100, so 0 shows one line and 500 shows a
    // hundred. The heading counts all that matched, not the lines shown: 1,234 less 30 leaves
    // "+1204 more". A blank `query` filters nothing. Matching ignores letter case and looks at
    // names and descriptions too; in the last row the capital dotted İ is found by its lower-case
    // form, an i followed by a combining dot.
    const std::vector<Case> cases{
        {"{}", repo_list(1'234), "1,234 repositories:", 30, "(+1204 more — raise `limit` or filter with `query`)"},
        {R"({"limit":0})", repo_list(3), "3 repositories:", 1, "(+2 more — raise `limit` or filter with `query`)"},
        {R"({"limit":500})", repo_list(150), "150 repositories:", 100, "(+50 more — raise `limit` or filter with `query`)"},
        {R"({"limit":"30"})", repo_list(30), "30 repositories:", 30, "- acme/r29 ()"},
        {"{}", repo_list(1), "1 repository:", 1, "- acme/r0 ()"},
        {R"({"query":"   "})", repo_list(2), "2 repositories:", 2, "- acme/r1 ()"},
        {R"({"query":"API"})",
         R"([{"slug":"acme/x","description":"The rest api gateway"},{"slug":"acme/y"},{"slug":"acme/İ","displayName":"x"}])",
         "1 repository matching `API`:", 1, "- acme/x () — The rest api gateway"},
        {R"({"query":"i̇"})", R"([{"slug":"acme/y"},{"slug":"acme/web","displayName":"İnternal"}])",
         "1 repository matching `i̇`:", 1, "- acme/web () “İnternal”"},
    };
    for (const Case& c : cases) {
        RepoForge forge;
        forge.server.enqueue(Response::json(200, c.list));
        const std::string answer = forge.said("kilnor.repos", c.args);
        EXPECT_TRUE(answer.starts_with(c.head + "\n")) << c.args << "\n" << answer.substr(0, 200);
        EXPECT_EQ(lines_starting(answer, "- "), c.lines) << c.args;
        EXPECT_TRUE(answer.ends_with(c.tail)) << c.args << "\n" << answer.substr(answer.size() - 100);
        // `limit` and `query` are applied to the reply on this side, so neither shows up in the
        // request.
        EXPECT_EQ(forge.only_request().target, "/kilnor/api/repositories") << c.args;
    }
}

TEST(KilnorReposList, ArgumentsAndFailuresAreSentences) {
    RepoForge forge;
    EXPECT_EQ(forge.said("kilnor.repos", R"({"query":")" + std::string(201, 'q') + "\"}"),
              "`query` is too long (201 characters; at most 200)");
    EXPECT_EQ(forge.said("kilnor.repos", R"({"limit":"many"})"), "`limit` must be a whole number ≥ 0, got `many`");
    EXPECT_EQ(forge.said("kilnor.repos", R"({"foundry":"a/b"})"),
              "`foundry` must be a foundry slug like `obrix`, got `a/b`");
    // The three refusals above came before any request. The rest of the test reuses this forge and
    // queues each reply just ahead of its call.
    EXPECT_TRUE(forge.server.requests().empty());

    forge.server.enqueue(Response::json(200, "[]"));
    EXPECT_EQ(forge.said("kilnor.repos", R"({"foundry":"acme"})"), "no repositories in foundry `acme` that you can see");
    // A blank body is not taken for an empty list: "[]" means there are no repositories, while
    // this is a reply that cannot be read.
    forge.server.enqueue(Response::json(200, " "));
    EXPECT_EQ(forge.said("kilnor.repos", R"({"foundry":"acme"})"), "the service answered something tallowin does not understand for this call: it is empty");
    // `foundry`, unlike `query`, is sent to the forge as a parameter.
    EXPECT_EQ(forge.server.requests().back().target, "/kilnor/api/repositories?foundry=acme");
    forge.server.enqueue(Response::json(200, R"([{"slug":"acme/web"}])"));
    EXPECT_EQ(forge.said("kilnor.repos", R"({"foundry":"acme","query":"zzz"})"),
              "no repositories in foundry `acme` matching `zzz` that you can see");
    forge.server.enqueue(Response::json(404, kNotFound));
    EXPECT_EQ(forge.said("kilnor.repos", R"({"foundry":"acme"})"),
              "foundry `acme` was not found, or you have no access to it (HTTP 404: not found)");
    forge.server.enqueue(Response::json(404, kNotFound));
    EXPECT_EQ(forge.said("kilnor.repos"),
              "the repository list was not found, or you have no access to it (HTTP 404: not found)");
    // One bad element refuses the whole list instead of being skipped, and the sentence gives its
    // index, counted from 0.
    forge.server.enqueue(Response::json(200, R"([{"slug":"acme/web"}, null])"));
    const std::string refused = forge.said("kilnor.repos");
    EXPECT_TRUE(refused.find("does not understand for this call") != std::string::npos) << refused;
    EXPECT_NE(refused.find("`[1]` is null where an object belongs"), std::string::npos) << refused;
    // A repository is one only with its slug.
    forge.server.enqueue(Response::json(200, R"([{"displayName":"Web","visibility":"PRIVATE"}])"));
    EXPECT_EQ(forge.said("kilnor.repos"),
              "the service answered something tallowin does not understand for this call: it has no `slug`");
}

TEST(KilnorReposList, ALineShowsTagsNameAndDescription) {
    RepoForge forge;
    forge.server.enqueue(Response::json(
        200, R"([{"slug":"acme/api","visibility":"PRIVATE","ecosystem":"NPM","defaultBranch":"main",)"
             R"("displayName":"Public API","description":"  The REST\ngateway "},)"
             R"({"slug":"acme/web","visibility":"INTERNAL","defaultBranch":"main","archived":true,"isMirror":true,)"
             R"("displayName":"web","description":"  "},)"
             R"({"slug":"acme/site","visibility":"PUBLIC","displayName":"Site","description":"\u001b[31mred\u202e"}])"));
    // The ecosystem is shown in lower case and the visibility as sent. A display name equal to the
    // last part of the slug is left out; "Site" differs from "site" in its capital and stays. Line
    // breaks in a description become single blanks, a blank description loses its dash, and
    // terminal colour codes and text direction marks are removed.
    EXPECT_EQ(forge.said("kilnor.repos"), "3 repositories:\n"
                                          "- acme/api (PRIVATE, npm, default main) “Public API” — The REST gateway\n"
                                          "- acme/web (INTERNAL, default main, archived, mirror)\n"
                                          "- acme/site (PUBLIC) “Site” — red");
}

TEST(KilnorReposOverview, FactsStatusAndAddressesOfOneRepository) {
    const std::string api_repo =
        R"({"id":"7d0c2f","slug":"acme/api","displayName":"Public API","visibility":"PRIVATE","defaultBranch":"main",)"
        R"("ecosystem":"NPM","description":"The REST gateway","createdAt":"2026-08-28T12:00:00Z",)"
        R"("updatedAt":"2026-11-29T12:00:00Z"})";
    RepoForge forge;
    // The overview takes two replies in this order: first the repository, then its counts.
    forge.server.enqueue(Response::json(200, api_repo));
    forge.server.enqueue(Response::json(200, R"({"vibesOpen":2,"issuesOpen":1,"specsNeedingAttention":0})"));
    EXPECT_EQ(forge.said("kilnor.repo", R"({"repo":"acme/api"})"),
              "acme/api — Public API\n"
              "id 7d0c2f · PRIVATE · default branch main · npm\n"
              "The REST gateway\n"
              "created 3mo ago, settings updated 2d ago\n"
              "status: 2 open vibes · 1 open improvement · 0 specs need attention · no build pipeline\n"
              "clone: " + forge.base() + "/git/acme/api.git\n"
              "web: " + forge.base() + "/repositories/acme/api");
    const auto sent = forge.server.requests();
    // Asserted, not merely expected, because the lines below index into the list.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].target, "/kilnor/api/repositories/acme/api");
    // The counts live under /repos/, not /repositories/ like the request before.
    EXPECT_EQ(sent[1].target, "/kilnor/api/repos/acme/api/nav-counts");

    struct Case {
        std::string repo;
        Response counts;
        std::string line; // a line the overview holds
    };
    // Trouble with the counts costs only the status line; the rest of the overview is still given.
    // An absent count of improvements shows as "?", whereas absent vibes and specs count as 0. In
    // BRISKEL mode the 4 open issues are ignored in favour of where issues live, and without a
    // build system the 5 failed builds are not mentioned.
    const std::vector<Case> cases{
        {R"({"slug":"acme/web"})", Response::json(200, "null"),
         "status: could not be read (kilnor answered the repository's counts with an empty body)"},
        {R"({"slug":"acme/web"})", Response::json(500, R"({"message":"down"})"),
         "status: could not be read (HTTP 500: down)"},
        {R"({"slug":"acme/web"})", Response::json(200, R"({"issuesMode":"BRISKEL","issuesOpen":4,"vibesOpen":1})"),
         "status: 1 open vibe · issues live in briskel · 0 specs need attention · no build pipeline"},
        {R"({"slug":"acme/web"})",
         Response::json(200, R"({"specsNeedingAttention":1234,"hasBuildSystem":true,"buildsFailed24h":0})"),
         "status: 0 open vibes · improvements: ? · 1,234 specs need attention · 0 builds failed in 24h"},
        {R"({"slug":"acme/web"})", Response::json(200, R"({"hasBuildSystem":false,"buildsFailed24h":5,"specsNeedingAttention":1})"),
         "status: 0 open vibes · improvements: ? · 1 spec needs attention · no build pipeline"},
        {R"({"slug":"acme/web","displayName":"web","archived":true})", Response::json(200, "{}"), "acme/web — web"},
        {R"({"slug":"acme/web","archived":true})", Response::json(200, "{}"), "id  ·  · ARCHIVED"},
        {R"({"slug":"acme/web","archived":true,"visibility":"PUBLIC"})", Response::json(200, "{}"), "id  · PUBLIC · ARCHIVED"},
        {R"({"slug":"acme/web","isMirror":true})", Response::json(200, "{}"), "a mirror"},
        {R"({"slug":"acme/web","isMirror":true,"upstreamRepoUrl":" https://up.example/x "})", Response::json(200, "{}"),
         "mirror of https://up.example/x"},
        {R"({"slug":"acme/web","updatedAt":"2026-12-01T11:00:00Z"})", Response::json(200, "{}"),
         "settings updated 1h ago"},
    };
    for (const Case& c : cases) {
        RepoForge one;
        one.server.enqueue(Response::json(200, c.repo));
        one.server.enqueue(c.counts);
        const std::string answer = one.said("kilnor.repo", R"({"repo":"acme/web"})");
        // Line breaks are put around both texts so that the expected line must match a whole line,
        // even when it is the first or last one. Without them "a mirror" could match inside a
        // longer line.
        EXPECT_NE(("\n" + answer + "\n").find("\n" + c.line + "\n"), std::string::npos) << c.line << "\n" << answer;
        EXPECT_TRUE(answer.ends_with("web: " + one.base() + "/repositories/" +
                                     (c.repo.find("\"slug\":\"\"") == std::string::npos ? "acme/web" : "")))
            << answer;
    }
    // A repository without its slug is no repository to show.
    RepoForge nameless;
    // A slug of blanks counts as no slug, and no second reply is queued because the counts are not
    // reached.
    nameless.server.enqueue(Response::json(200, R"({"slug":" ","displayName":"web"})"));
    EXPECT_EQ(nameless.said("kilnor.repo", R"({"repo":"acme/web"})"),
              "the service answered something tallowin does not understand for this call: it has no `slug`");
    RepoForge lost;
    lost.server.enqueue(Response::json(404, kNotFound));
    EXPECT_EQ(lost.said("kilnor.repo", R"({"repo":"acme/web"})"),
              "repository `acme/web` was not found, or you have no access to it (HTTP 404: not found)");
    // When the repository is not found, the counts are not asked for.
    EXPECT_EQ(lost.server.requests().size(), 1u);
    EXPECT_EQ(lost.said("kilnor.repo"),
              "no `repo` given and no working directory to infer it from — pass `repo` as owner/name");
    // With a working folder set, the call that was refused just above now finds its repository.
    lost.working_folder = "/work/web";
    lost.server.enqueue(Response::json(200, R"({"slug":"acme/web"})"));
    lost.server.enqueue(Response::json(200, "{}"));
    EXPECT_TRUE(lost.said("kilnor.repo").starts_with("acme/web\n"));
    // Index 1 is the first request of this last call: index 0 was the 404, and the call without a
    // working folder sent nothing.
    EXPECT_EQ(lost.server.requests()[1].target, "/kilnor/api/repositories/acme/web");
}

TEST(KilnorReposTree, ListsAFolderAtARef) {
    RepoForge forge;
    // Holds the three kinds of entry: a folder, a file and a submodule, which git records as a
    // commit. The sha has blanks around it, and the path ends in a slash.
    forge.server.enqueue(Response::json(
        200, R"({"commitSha":" 3f9a2c17aa ","path":"src/","entries":[{"name":"lib","kind":"tree"},)"
             R"({"name":"main.rs","kind":"blob","sha":"x","mode":33188},)"
             R"({"name":"vendor","kind":"commit","sha":"9c0d1e2f00"}]})"));
    // The heading shows the reply's path, /src, although src/lib was asked for. Folders get a
    // trailing slash, and submodules the first seven digits of their commit.
    EXPECT_EQ(forge.said("kilnor.tree", R"({"repo":"acme/web","path":"/src/lib/","ref":"  "})"),
              "acme/web @ the default branch (3f9a2c1) — /src — 3 entries\nlib/\nmain.rs\nvendor (submodule @ 9c0d1e2)");
    // The outer slashes are gone from the path and the inner one is escaped. The blank `ref` is
    // not sent at all.
    EXPECT_EQ(forge.only_request().target, "/kilnor/api/git/acme/web/tree?path=src%2Flib");

    struct Case {
        std::string args;
        std::string reply;
        std::string head;
        std::string tail;
        std::string target;
    };
    // At most 150 entries are listed, so 151 leaves "+1 more" and 1,234 leaves "+1084 more", while
    // the heading keeps the full count. "/" and "./" both mean the root and send no `path`. The
    // kind is compared exactly: "Tree" with a capital is not treated as a folder and gets no
    // slash. A path of "//" is shown as "/".
    const std::vector<Case> cases{
        {R"({"path":"/"})", tree_of(150), "acme/web @ the default branch (3f9a2c1) — /src — 150 entries", "\nf149",
         "/kilnor/api/git/acme/web/tree"},
        {R"({"path":"./","ref":"v1"})", tree_of(151), "acme/web @ v1 (3f9a2c1) — /src — 151 entries",
         "\nf149\n(+1 more — list a subdirectory with `path`)", "/kilnor/api/git/acme/web/tree?ref=v1"},
        {"{}", tree_of(1'234), "acme/web @ the default branch (3f9a2c1) — /src — 1,234 entries",
         "(+1084 more — list a subdirectory with `path`)", "/kilnor/api/git/acme/web/tree"},
        {"{}", R"({"path":"//","entries":[{"name":"x","kind":"Tree"}]})",
         "acme/web @ the default branch () — / — 1 entry", "\nx", "/kilnor/api/git/acme/web/tree"},
        {"{}", R"({"entries":[]})", "acme/web @ the default branch () — / — 0 entries", "0 entries",
         "/kilnor/api/git/acme/web/tree"},
        // A listing without its entries is no empty folder.
        {"{}", R"({"path":"/src"})", kNoEntries, kNoEntries, "/kilnor/api/git/acme/web/tree"},
    };
    for (const Case& c : cases) {
        RepoForge one;
        one.working_folder = "/work/web";
        one.server.enqueue(Response::json(200, c.reply));
        const std::string answer = one.said("kilnor.tree", c.args);
        EXPECT_TRUE(answer.starts_with(c.head)) << c.args << "\n" << answer.substr(0, 120);
        EXPECT_TRUE(answer.ends_with(c.tail)) << c.args << "\n" << answer.substr(answer.size() - 80);
        EXPECT_EQ(one.only_request().target, c.target);
    }
}

TEST(KilnorReposTree, AFileForAFolderAndAFolderForAFileNameTheOtherVerb) {
    struct Case {
        std::string verb;
        Response reply;
        std::string answer;
    };
    // The two 400 replies about the wrong sort of path are turned into a pointer to the other
    // verb; a different 400 keeps the forge's own words. A 404 cannot tell which part is unknown,
    // so the sentence names the repository, ref and path together.
    const std::vector<Case> cases{
        {"kilnor.tree", Response::json(400, R"({"message":"path is a file; use /blob"})"),
         "`path` is a file — read it with kilnor.read_file"},
        {"kilnor.read_file", Response::json(400, R"({"message":"path is a directory; use /tree"})"),
         "`path` is a directory — list it with kilnor.tree"},
        {"kilnor.tree", Response::json(400, R"({"message":"bad ref"})"), "HTTP 400: bad ref"},
        {"kilnor.tree", Response::json(404, kNotFound),
         "repository `acme/web` (or that ref or path) was not found, or you have no access to it (HTTP 404: not found)"},
        {"kilnor.read_file", Response::json(404, kNotFound),
         "`src/main.rs` in repository `acme/web` (or that ref) was not found, or you have no access to it (HTTP 404: "
         "not found)"},
        {"kilnor.tree", Response::json(200, "null"), "kilnor answered the tree with an empty body"},
        {"kilnor.read_file", Response::json(200, ""), "kilnor answered the file with an empty body"},
    };
    for (const Case& c : cases) {
        RepoForge forge;
        forge.server.enqueue(c.reply);
        EXPECT_EQ(forge.said(c.verb, R"({"repo":"acme/web","path":"src/main.rs"})"), c.answer);
    }
    RepoForge forge;
    EXPECT_EQ(forge.said("kilnor.tree", R"({"repo":"acme/web","ref":"deadbeef"})"),
              "`ref` looks like an abbreviated commit sha — kilnor needs all 40 hex digits (kilnor.commits lists them); "
              "a branch whose name is only hex digits goes as refs/heads/deadbeef");
    // For a folder "/" is the root, but a file needs a name, so the same path is refused here with
    // nothing left between the quotes.
    EXPECT_EQ(forge.said("kilnor.read_file", R"({"repo":"acme/web","path":"/"})"),
              "`path` must be a path inside the repository, like src/main.rs, got ``");
    EXPECT_EQ(forge.said("kilnor.read_file", R"({"repo":"acme/web"})"), "missing `path`");
    EXPECT_TRUE(forge.server.requests().empty());
}

TEST(KilnorReposFile, NumberedLinesInAWindow) {
    RepoForge forge;
    // Mixes both line endings. The carriage return is dropped, and the final line break does not
    // begin a fourth line.
    forge.server.enqueue(Response::json(200, blob_of(R"("fn main() {\r\n    run();\n}\n")")));
    EXPECT_EQ(forge.said("kilnor.read_file", R"({"repo":"acme/web","path":"/src/main.rs","ref":"main"})"),
              "acme/web:src/main.rs @ main (3f9a2c1) — lines 1–3 of 3\n1│fn main() {\n2│    run();\n3│}");
    // Without its leading slash, the path goes out after the ref with the inner slash escaped.
    EXPECT_EQ(forge.only_request().target, "/kilnor/api/git/acme/web/blob?ref=main&path=src%2Fmain.rs");

    const std::string head = "acme/web:src/main.rs @ the default branch (3f9a2c1) — ";
    const std::string row50 = std::string(50, 'x');
    struct Case {
        std::string args;
        std::string content; // JSON value of `content`
        std::string more;    // other keys of the blob
        std::string starts;
        std::string ends;
    };
    // With 1,000 lines a row takes 56 characters: a number column of 4, the bar, 50 letters and a
    // line break. A budget of 200 holds three rows (168), and asking for 50 or 120 is raised to
    // 200. 10,000 is lowered to 3,800, which holds 67 rows (3,752) but not 68 (3,808). The
    // 5,000-letter line is cut at 400 and shown even though that exceeds the budget, so a caller
    // can always move on to the next line.
    const std::vector<Case> cases{
        {R"({"max_chars":200})", lines_json(1'000, 50), "", head + "lines 1–3 of 1,000\n   1│" + row50,
         "   3│" + row50 + "\n(lines 4–1000 not shown — call again with start_line=4)"},
        {R"({"max_chars":50})", lines_json(1'000, 50), "", head + "lines 1–3 of 1,000", "start_line=4)"},
        {R"({"max_chars":"120"})", lines_json(1'000, 50), "", head + "lines 1–3 of 1,000", "start_line=4)"},
        {R"({"max_chars":10000})", lines_json(1'000, 50), "", head + "lines 1–67 of 1,000",
         "(lines 68–1000 not shown — call again with start_line=68)"},
        {R"({"start_line":7})", R"("1\n2\n3\n4\n5\n6")", "", head + "has 6 lines (start_line 7 is past the end)", ")"},
        {R"({"start_line":6})", R"("1\n2\n3\n4\n5\n6\n")", "", head + "lines 6–6 of 6\n6│6", "6│6"},
        {R"({"start_line":0})", R"("a\r\nb")", "", head + "lines 1–2 of 2\n1│a\n2│b", "2│b"},
        {R"({"start_line":9})", R"("1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n")", "", head + "lines 9–10 of 10\n 9│9\n10│10",
         "10│10"},
        {R"({"max_chars":200})", "\"" + std::string(5'000, 'w') + "\\nnext\"", "",
         head + "lines 1–1 of 2\n1│" + std::string(400, 'w') + "…\n",
         "(lines 2–2 not shown — call again with start_line=2)"},
        {"{}", R"("\n")", "", head + "lines 1–1 of 1\n1│", "1│"},
        {"{}", R"("x")", R"(,"size":2048,"encoding":"Base64")", head + "binary, 2,048 bytes (not shown)", ")"},
        {"{}", R"("x")", R"(,"isBinary":true,"size":1)", head + "binary, 1 byte (not shown)", ")"},
        {"{}", "null", "", head + "kilnor sent no content (0 bytes)", ")"},
        {"{}", "null", R"(,"size":48)", head + "kilnor sent no content (48 bytes)", ")"},
        {"{}", R"("")", R"(,"truncated":true)",
         head + "empty file; kilnor sends the first 1,000,000 bytes, so the end is missing", "missing"},
        {"{}", R"("a\u001b[31mred\u001b[0m \u202eevil\u2066x\n")", "", head + "lines 1–1 of 1\n1│ared evilx", "evilx"},
        {"{}", R"("one\rtwo\n")", "", head + "lines 1–1 of 1\n1│one\ntwo", "two"},
    };
    for (const Case& c : cases) {
        RepoForge one;
        one.server.enqueue(Response::json(200, blob_of(c.content, c.more)));
        std::string args = c.args;
        // Puts the repository and path right after the opening brace. The comma follows only when
        // the row has arguments of its own, since "{}" is two characters long and a comma there
        // would break the JSON.
        args.insert(1, R"("repo":"acme/web","path":"src/main.rs")" + std::string(args.size() > 2 ? "," : ""));
        const std::string answer = one.said("kilnor.read_file", args);
        EXPECT_TRUE(answer.starts_with(c.starts)) << c.args << "\n" << answer.substr(0, 300);
        EXPECT_TRUE(answer.ends_with(c.ends)) << c.args << "\n" << answer.substr(answer.size() > 200 ? answer.size() - 200 : 0);
    }
}

TEST(KilnorReposFile, TheWindowStaysInsideTheAnswersRoom) {
    // Calls the renderer directly with a heading made as long as can be expected: a 300-character
    // path, an 80-character ref and the note about a truncated file.
    tallowin::hub::kilnor_repos::Blob blob;
    blob.path = std::string(300, 'p');
    blob.truncated = true;
    std::string content;
    for (int i = 0; i < 20'000; ++i) content += std::string(30, 'c') + "\n";
    blob.content = content;
    // Path and ref alone are 380 characters, so together with a full 3,800 of lines the answer
    // would pass 4,000.
    const std::string text = kr::render_blob(blob, "acme/web", std::string(80, 'r'), 19'000, 3'800);
    EXPECT_NE(text.find("lines 19000–"), std::string::npos);
    // The limit covers the whole answer, with heading and notes. It is measured in characters
    // because the bars and dashes take several bytes each.
    EXPECT_LE(tallowin::plugins::util::char_count(text), 4'000u);
    // However tight the room, the window still begins at the line asked for.
    EXPECT_NE(text.find("\n19000│"), std::string::npos) << text.substr(0, 500);
}

TEST(KilnorReposHistory, CommitsAndRecentChangesOfARef) {
    const std::string sha(40, 'a');
    RepoForge forge;
    // The first author has a terminal title sequence inside the name, and the second message has
    // an empty first line.
    forge.server.enqueue(Response::json(
        200, R"({"ref":"main","resolvedSha":"3f9a2c17aa","commits":[)"
             R"({"sha":")" + sha + R"(","author":"Ann\u001b]0;x\u0007 Lee","committedAt":1796122800,"message":"Fix the gate\r\nmore"},)"
             R"({"sha":"b","author":"Bo","committedAt":1796126400,"message":"\nbody only"}]})"));
    // Listed commits keep their full sha, since the verbs that take one refuse short forms; only
    // the heading is shortened. Only the first line of a message is shown, so the second commit
    // ends at its dash. Its time, 1796126400, is the fixture's present, and 3,600 seconds less
    // reads as an hour ago.
    EXPECT_EQ(forge.said("kilnor.commits", R"({"repo":"acme/web","ref":"main"})"),
              "acme/web @ main (3f9a2c1) — the last 2 commits:\n- " + sha +
                  " 1h ago Ann Lee — Fix the gate\n- b just now Bo —");
    EXPECT_EQ(forge.only_request().target, "/kilnor/api/git/acme/web/commits?ref=main&max=15");

    RepoForge changes;
    changes.server.enqueue(Response::json(
        200, R"({"ref":"main","resolvedSha":"3f9a2c17aa","changes":[)"
             R"({"path":"src/a.rs","previousPath":"src/old.rs","changeKind":"RENAMED_WITH_EDITS","lastSha":"c1",)"
             R"("lastCommittedAt":1795953600,"lastAuthor":"Ann","lastMessage":"Move a\nbody"},)"
             R"({"path":"b.rs","previousPath":" b.rs ","changeKind":"MODIFIED","lastSha":"c2","lastAuthor":"Bo","lastMessage":""}]})"));
    // The kind of change is put in lower case and cut at 12 characters. The old path appears only
    // when it differs from the new one once blanks are trimmed. The second change has no time,
    // which counts as 0, so its age runs from 1970. Its empty message drops the dash, which the
    // commit list keeps.
    EXPECT_EQ(changes.said("kilnor.recent_changes", R"({"repo":"acme/web"})"),
              "acme/web @ main (3f9a2c1) — files changed most recently:\n"
              "- src/a.rs renamed_with… 2d ago by Ann (c1) [was src/old.rs] — Move a\n"
              "- b.rs modified 56y ago by Bo (c2)");
    // `limit` is the number of files to list, while `commits` is how far back the forge looks.
    EXPECT_EQ(changes.only_request().target, "/kilnor/api/git/acme/web/recent-changes?commits=40&limit=15");

    struct Case {
        std::string verb;
        std::string args;
        std::string reply;
        std::string answer; // or its start
        std::string target; // empty: nothing is sent
    };
    // For commits the limit is held to at most 50, and for changes 0 is raised to 1 while
    // `commits` stays at 40. A ref that the reply leaves out or blank is shown as "?", even when
    // the caller passed v2. The row with "<p>" expects an empty start, which any answer has, so it
    // checks the request alone.
    const std::vector<Case> cases{
        {"kilnor.commits", R"({"limit":51})", R"({"commits":[]})", "acme/web @ ? has no commits",
         "/kilnor/api/git/acme/web/commits?max=50"},
        {"kilnor.recent_changes", R"({"limit":0,"ref":"v2"})", R"({"ref":" ","changes":[]})",
         "acme/web @ ?: no changes in its recent commits",
         "/kilnor/api/git/acme/web/recent-changes?ref=v2&commits=40&limit=1"},
        {"kilnor.commits", R"({"limit":"20"})", R"({"ref":"main","commits":[{"sha":"s","committedAt":1796126400}]})",
         "acme/web @ main () — the last 1 commit:\n- s just now  —", "/kilnor/api/git/acme/web/commits?max=20"},
        {"kilnor.commits", R"({"limit":"abc"})", "", "`limit` must be a whole number ≥ 0, got `abc`", ""},
        {"kilnor.recent_changes", R"({"ref":5})", "", "`ref` must be a string, got a number", ""},
        {"kilnor.commits", "{}", "", "kilnor answered the commits with an empty body",
         "/kilnor/api/git/acme/web/commits?max=15"},
        {"kilnor.recent_changes", "{}", "<p>", "", "/kilnor/api/git/acme/web/recent-changes?commits=40&limit=15"},
        // Without their lists the replies are no history.
        {"kilnor.commits", "{}", R"({"ref":"main"})",
         "the service answered something tallowin does not understand for this call: it has no `commits`",
         "/kilnor/api/git/acme/web/commits?max=15"},
        {"kilnor.recent_changes", "{}", R"({"error":"gone"})",
         "the service answered something tallowin does not understand for this call: it has no `changes`",
         "/kilnor/api/git/acme/web/recent-changes?commits=40&limit=15"},
    };
    for (const Case& c : cases) {
        RepoForge one;
        one.working_folder = "/work/web";
        // Rows without a target are refused over their arguments, so no reply is queued for them.
        if (!c.target.empty()) one.server.enqueue(Response::json(200, c.reply));
        const std::string answer = one.said(c.verb, c.args);
        EXPECT_TRUE(answer.starts_with(c.answer)) << c.args << "\n" << answer;
        if (c.target.empty()) EXPECT_TRUE(one.server.requests().empty());
        else EXPECT_EQ(one.only_request().target, c.target);
    }
    RepoForge lost;
    lost.server.enqueue(Response::json(404, kNotFound));
    // The sentence mentions the ref even though none was passed.
    EXPECT_EQ(lost.said("kilnor.commits", R"({"repo":"acme/web"})"),
              "repository `acme/web` (or that ref) was not found, or you have no access to it (HTTP 404: not found)");
}
