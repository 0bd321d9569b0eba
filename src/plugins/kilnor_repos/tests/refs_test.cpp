/*
 * Runs `kilnor.branches` and `kilnor.compare` from their JSON arguments to the text that comes
 * back. A test queues canned replies on the fixture's server, calls a tool through `said`, then
 * checks the answer and the requests the server recorded. Replies have to be queued before the
 * call that uses them and in the order of the calls. Where one forge serves several calls, its
 * request list grows from one to the next, so the counts checked late in a test cover the earlier
 * calls too.
 */
#include "plugins/kilnor_repos/tests/forge_fixture.hpp"

#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using RefsForge = kilnor_repos_test::Forge;
using testing_support::Response;

namespace {

// `n` refs named {prefix}0, {prefix}1, …, each at a sha of its own.
std::string refs_json(int n, const std::string& prefix) {
    // The comma goes before every element but the first, so n = 0 gives `[]`. The shas differ only
    // after `abcdef0123`, so they look alike once cut to seven digits: `b9` gets `abcdef01239` and
    // is listed as `abcdef0`.
    std::string out = "[";
    for (int i = 0; i < n; ++i)
        out += std::string(i ? "," : "") + R"({"name":")" + prefix + std::to_string(i) + R"(","sha":"abcdef0123)" +
               std::to_string(i) + "\"}";
    return out + "]";
}

// Looks only at how a line begins, so a "- " further along a line adds nothing to the count.
std::size_t refs_lines_starting(std::string_view text, std::string_view start) {
    std::size_t n = 0;
    for (std::string_view line : base::split(text, '\n'))
        if (line.starts_with(start)) ++n;
    return n;
}

// The object is left open: a caller appends `}` or further members first, as in
// `,"path":"x.txt"}`. Both refs hold a slash, which makes their encoding in the query string
// visible.
const std::string kCompareArgs = R"({"repo":"acme/web","base":"release/1.2","head":"feature/x")";

} // namespace

TEST(KilnorReposBranches, DefaultFirstThenTheRestAndTags) {
    RefsForge forge;
    // The default branch comes last in the reply and with spaces around it, yet is listed first,
    // so names are trimmed before they are compared. Shas are trimmed and cut to seven digits (`
    // 5555555fff ` becomes `5555555`). A shorter one such as `22` stays whole, and a missing one
    // leaves the space after the name.
    forge.server.enqueue(Response::json(
        200, R"({"defaultBranch":" main ","branches":[{"name":"a","sha":"1111111aaa"},{"name":"b","sha":"22"},)"
             R"({"name":"c"},{"name":"d","sha":"4444444"},{"name":"main","sha":" 5555555fff "}],)"
             R"("tags":[{"name":"v1","sha":"6666666666"}]})"));
    EXPECT_EQ(forge.said("kilnor.branches", R"({"repo":"acme/web"})"), "acme/web — default branch main\n"
                                                                       "5 branches:\n"
                                                                       "- main 5555555 (default)\n"
                                                                       "- a 1111111\n"
                                                                       "- b 22\n"
                                                                       "- c \n"
                                                                       "- d 4444444\n"
                                                                       "1 tag:\n"
                                                                       "- v1 6666666");
    // Branches and tags both come out of this one reply; there is no second call for the tags.
    EXPECT_EQ(forge.only_request().target, "/kilnor/api/git/acme/web/refs");

    // `head` and `tail` pin the two ends of a long answer, and `lines` counts branch and tag lines
    // together, since both start with "- ".
    struct Case {
        std::string reply;
        std::string head;  // the first two lines
        std::size_t lines; // of refs
        std::string tail;
    };
    // Branches stop at 60 lines: `b9` moves to the front, then b0 to b59 without it make 59 more,
    // and 1,234 − 60 leaves 1174. Tags stop at 30: one branch line plus v0 to v29 is 31 lines,
    // with one tag left over. A blank default reads `?`, null tags print no tag heading, and `gone
    // ` still matches the default `gone` once trimmed.
    const std::vector<Case> cases{
        {R"({"defaultBranch":"b9","branches":)" + refs_json(1'234, "b") + "}",
         "acme/web — default branch b9\n1,234 branches:\n- b9 abcdef0 (default)\n", 60, "- b59 abcdef0\n(+1174 more)"},
        {R"({"defaultBranch":"main","branches":[{"name":"main"}],"tags":)" + refs_json(31, "v") + "}",
         "acme/web — default branch main\n1 branch:\n- main  (default)\n31 tags:\n", 31, "- v29 abcdef0\n(+1 more)"},
        {R"({"defaultBranch":"   ","branches":[],"tags":null})", "acme/web — default branch ?\n0 branches:", 0,
         "0 branches:"},
        {R"({"defaultBranch":"gone","branches":[{"name":"x"},{"name":"gone "}]})",
         "acme/web — default branch gone\n2 branches:\n- gone  (default)\n- x", 2, "- x"},
    };
    // A forge of its own keeps the replies and requests of one case out of the next.
    for (const Case& c : cases) {
        RefsForge each;
        each.server.enqueue(Response::json(200, c.reply));
        const std::string answer = each.said("kilnor.branches", R"({"repo":"acme/web"})");
        EXPECT_TRUE(answer.starts_with(c.head)) << answer.substr(0, 200);
        EXPECT_EQ(refs_lines_starting(answer, "- "), c.lines) << c.head;
        EXPECT_TRUE(answer.ends_with(c.tail)) << answer.substr(answer.size() - 100);
    }
}

TEST(KilnorReposBranches, FailuresNameTheRepository) {
    RefsForge forge;
    // A 200 with no body is a failure, not a repository without branches.
    forge.server.enqueue(Response::json(200, ""));
    EXPECT_EQ(forge.said("kilnor.branches", R"({"repo":"acme/web"})"),
              "kilnor answered the refs with an empty body");
    forge.server.enqueue(Response::json(404, R"({"message":"gone"})"));
    EXPECT_EQ(forge.said("kilnor.branches", R"({"repo":"acme/web"})"),
              "repository `acme/web` was not found, or you have no access to it (HTTP 404: gone)");
    // Without `repo` and without a working directory the call is refused before anything is sent,
    // so the count below stays at the two earlier requests.
    EXPECT_EQ(forge.said("kilnor.branches"),
              "no `repo` given and no working directory to infer it from — pass `repo` as owner/name");
    EXPECT_EQ(forge.server.requests().size(), 2u);
    // A branch without a name is no branch to list.
    forge.server.enqueue(Response::json(200, R"({"branches":[{"name":"main"},{"name":"","sha":"abc"}],"defaultBranch":"main","tags":[]})"));
    // One nameless entry fails the whole answer instead of being skipped. The index counts from
    // zero, so `branches[1]` is the second entry.
    EXPECT_EQ(forge.said("kilnor.branches", R"({"repo":"acme/web"})"),
              "the service answered something tallowin does not understand for this call: it has no `branches[1].name`");
}

TEST(KilnorReposCompare, RequestsBothRefsAndRendersTheDiff) {
    RefsForge forge;
    // `baseSha` is trimmed and cut to seven digits, while the six of `headSha` stay as they are.
    // `truncated` adds the line about the cut diff, placed between the file list and the hunks.
    forge.server.enqueue(Response::json(
        200, R"({"baseRef":"release/1.2","headRef":"feature/x","baseSha":" 0123456789 ","headSha":"abcdef",)"
             R"("totalAdded":3,"totalDeleted":1,"truncated":true,"files":[{"oldPath":"a.c","newPath":"a.c",)"
             R"("changeKind":"MODIFIED","addedLines":3,"deletedLines":1,"hunks":[{"header":"@@ -1 +1,3 @@",)"
             R"("lines":["-x","+y"]}]}]})"));
    EXPECT_EQ(forge.said("kilnor.compare", kCompareArgs + "}"),
              "acme/web: release/1.2 (0123456) .. feature/x (abcdef)\n"
              "1 file · +3 −1\n"
              "- modified +3 −1 a.c\n"
              "(kilnor cut this diff short — it lists only the first files)\n"
              "── a.c\n"
              "@@ -1 +1,3 @@\n"
              "-x\n"
              "+y");
    // The slash within a ref is sent as %2F, while those of `acme/web` stay path separators.
    EXPECT_EQ(forge.only_request().target, "/kilnor/api/git/acme/web/compare?base=release%2F1.2&head=feature%2Fx");

    // No files: no totals, whatever the forge counted; `path` changes nothing that is sent.
    forge.server.enqueue(Response::json(200, R"({"files":[],"totalAdded":9})"));
    // The heading is built from the reply, not from the arguments: with no refs or shas in the
    // reply, their places stay empty although `base` and `head` were passed.
    EXPECT_EQ(forge.said("kilnor.compare", kCompareArgs + R"(,"path":"x.txt"})"),
              "acme/web:  () ..  ()\nno differences");
    EXPECT_EQ(forge.server.requests().back().target,
              "/kilnor/api/git/acme/web/compare?base=release%2F1.2&head=feature%2Fx");
}

TEST(KilnorReposCompare, ArgumentsAndFailures) {
    RefsForge forge;
    struct Refusal {
        std::string args;
        std::string answer;
    };
    // These are settled from the arguments alone, with nothing queued on the server. `deadbeef`
    // could be a short sha or a branch name, so the refusal gives the way out for both: the full
    // 40 digits, or `refs/heads/`.
    for (const Refusal& r : std::vector<Refusal>{
             {R"({"repo":"acme/web","head":"x"})", "missing `base`"},
             {R"({"repo":"acme/web","base":"main","head":"  "})", "`head` is empty"},
             {R"({"repo":"acme/web","base":"a..b","head":"x"})", "`base` is not a branch, tag or sha: `a..b`"},
             {R"({"repo":"acme/web","base":"main","head":"deadbeef"})",
              "`head` looks like an abbreviated commit sha — kilnor needs all 40 hex digits (kilnor.commits lists "
              "them); a branch whose name is only hex digits goes as refs/heads/deadbeef"},
             {R"({"repo":"acme/web","base":"main","head":"x","max_chars":-1})",
              "`max_chars` must be a whole number ≥ 0, got -1"},
         })
        EXPECT_EQ(forge.said("kilnor.compare", r.args), r.answer) << r.args;
    EXPECT_TRUE(forge.server.requests().empty());

    // The two braces and 4,194,303 spaces make 4,194,305 bytes, one more than 4 MiB. The body is
    // still valid JSON, so its size is the only ground for refusing it.
    forge.server.enqueue(Response::json(200, "{" + std::string(4 * 1'048'576 + 1 - 2, ' ') + "}"));
    // The browser link is built on the forge's own base and encodes the refs as the request does,
    // while the `kilnor.read_file` hints carry them plain, as tool arguments.
    EXPECT_EQ(forge.said("kilnor.compare", kCompareArgs + "}"),
              "release/1.2..feature/x's diff is larger than the 4 MiB cap on what a tool may read, and kilnor sends "
              "a diff whole (`path` and `max_chars` only pick what is shown from it), so it cannot be fetched here. "
              "Open it in the browser: " +
                  forge.base() +
                  "/repositories/acme/web/compare?base=release%2F1.2&head=feature%2Fx — or compare one file at a "
                  R"(time: kilnor.read_file {"ref": "release/1.2", "path": …} and {"ref": "feature/x", "path": …} )"
                  R"((kilnor.recent_changes {"ref": "feature/x"} names files touched lately))");
    // A 404 does not say which of the three names was wrong, so the sentence lists the repository
    // and both refs.
    forge.server.enqueue(Response::json(404, R"({"message":"unknown revision"})"));
    EXPECT_EQ(forge.said("kilnor.compare", kCompareArgs + "}"),
              "repository `acme/web` (or `release/1.2` / `feature/x`) was not found, or you have no access to it "
              "(HTTP 404: unknown revision)");
    // A JSON `null` counts as an empty body, unlike `{"files":[]}`, which is a comparison that
    // found no differences.
    forge.server.enqueue(Response::json(200, "null"));
    EXPECT_EQ(forge.said("kilnor.compare", kCompareArgs + "}"),
              "kilnor answered the comparison with an empty body");
}
