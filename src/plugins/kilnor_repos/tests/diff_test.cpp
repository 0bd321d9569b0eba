/*
 * Checks the text that shows a commit: who made it, its message, the totals, a list of files and
 * then a section of diff lines per file. Some tests send kilnor.commit to a fake server and so
 * cover the reading of the JSON as well; others hand file diffs straight to render_diff, where the
 * budget can be worked out by hand. render_diff appends to the text it is given, and what is
 * already there can reduce the room for sections. Replies are put together as raw strings, so a
 * test can also send malformed ones.
 */
#include "plugins/kilnor_repos/diff/render.hpp"
#include "plugins/kilnor_repos/tests/forge_fixture.hpp"

#include "base/text.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kr = tallowin::plugins::kilnor_repos;
namespace rec = tallowin::hub::kilnor_repos;
using DiffForge = kilnor_repos_test::Forge;
using testing_support::Response;

namespace {

const std::string kDiffSha = "9c1b7e2a4f6d8c0b3a5e7f9d1c3b5a7e9f0d2c4b";

std::size_t diff_lines_starting(std::string_view text, std::string_view start) {
    std::size_t n = 0;
    for (std::string_view line : base::split(text, '\n'))
        if (line.starts_with(start)) ++n;
    return n;
}

// A file with one hunk of `lines` lines of `width` characters.
rec::FileDiff diff_file(const std::string& path, int lines = 1, std::size_t width = 20) {
    rec::FileDiff f{.old_path = path, .new_path = path, .change_kind = "MODIFIED", .added_lines = lines};
    rec::DiffHunk hunk{.header = "@@"};
    for (int i = 0; i < lines; ++i) hunk.lines.push_back(std::string(width, 'x'));
    f.hunks.push_back(hunk);
    return f;
}

// The JSON of one file with one hunk of `lines` short lines.
std::string file_json(const std::string& path, int lines = 1) {
    std::string out = R"({"oldPath":")" + path + R"(","newPath":")" + path +
                      R"(","changeKind":"MODIFIED","addedLines":1,"hunks":[{"header":"@@ -1 +1 @@","lines":[)";
    for (int i = 0; i < lines; ++i) out += std::string(i ? "," : "") + "\"+line " + std::to_string(i) + "\"";
    return out + "]}]}";
}

std::string lines_of_x(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += std::string(20, 'x') + "\n";
    return out;
}

std::string files_json(int n) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) out += std::string(i ? "," : "") + file_json("f" + std::to_string(i));
    return out + "]";
}

// `commit` is pasted in as raw JSON, so a test can pass null or an object lacking fields; `rest`
// adds fields beside it and must start with a comma.
std::string commit_json(const std::string& commit, const std::string& rest = {}) {
    return R"({"commit":)" + commit + rest + "}";
}

std::string commit_args(const std::string& more = {}) {
    return R"({"repo":"acme/web","sha":")" + kDiffSha + "\"" + more + "}";
}

} // namespace

TEST(KilnorReposCommit, HeadShowsWhoWhenAndWhatKindOfCommit) {
    struct Case {
        std::string reply;
        std::string second_line;
    };
    const std::string ann = R"({"sha":")" + kDiffSha + R"(","author":"Ann","authoredAt":1796122800,)";
    // The committer is named when it differs from the author after trimming, so ` Ann ` and blanks
    // add nothing, and the escape sequence behind Bob is removed. Both `isMerge` and `merge` mark
    // a merge. The number of parents is the length of the list, or 0 when the reply has none.
    const std::vector<Case> cases{
        {commit_json(ann + R"("committer":" Ann ","parents":["a","b","c"]})", R"(,"isMerge":true,"root":true)"),
         "by Ann, 1h ago; a merge of 3 parents; the root commit"},
        {commit_json(ann + R"("committer":"  "})"), "by Ann, 1h ago"},
        {commit_json(ann + R"("committer":"Bob\u001b[2J"})", R"(,"merge":true)"),
         "by Ann, 1h ago (committed by Bob); a merge of 0 parents"},
    };
    for (const Case& c : cases) {
        DiffForge forge;
        forge.server.enqueue(Response::json(200, c.reply));
        const std::string answer = forge.said("kilnor.commit", commit_args());
        const auto lines = base::split(answer, '\n');
        ASSERT_GE(lines.size(), 3u) << answer;
        EXPECT_EQ(lines[1], c.second_line) << c.reply;
        EXPECT_EQ(forge.only_request().target, "/kilnor/api/git/acme/web/commit/" + kDiffSha);
    }
    DiffForge forge;
    forge.server.enqueue(Response::json(200, commit_json(R"({"sha":")" + kDiffSha + "\"}")));
    // A commit with nothing but its sha is accepted. The missing time counts as second 0, and from
    // there to the fixture's clock, about 1.796 billion seconds, is 56 full years.
    EXPECT_EQ(forge.said("kilnor.commit", commit_args()),
              "commit " + kDiffSha + " — acme/web\nby , 56y ago\n0 files · +0 −0");
    // A reply without the commit, or a commit without its sha, is no commit.
    for (const auto& [reply, why] : std::vector<std::pair<std::string, std::string>>{
             {commit_json("null"), "`commit` is null where an object belongs"},
             {commit_json(R"({"author":"Ann"})"), "it has no `sha`"},
             {R"({"files":[]})", "it has no `commit`"},
             {R"({"error":"no such commit"})", "it has no `commit`"}}) {
        DiffForge none;
        none.server.enqueue(Response::json(200, reply));
        EXPECT_EQ(none.said("kilnor.commit", commit_args()),
                  "the service answered something tallowin does not understand for this call: " + why)
            << reply;
    }
}

TEST(KilnorReposCommit, TheMessageIsCutIndentedAndCleaned) {
    std::string many;
    for (int i = 1; i <= 25; ++i) many += "line " + std::to_string(i) + "\\n";
    struct Case {
        std::string message;
        std::string shown; // the message part of the answer
    };
    // There are two limits: 20 lines, where the rest is dropped without a mark, and 900
    // characters, where `…` marks the cut. Carriage returns and colour codes are removed and the
    // ends trimmed, but an empty line inside keeps its four blanks. A blank message adds nothing
    // to the answer.
    const std::vector<Case> cases{
        {many, [] {
             std::string s;
             for (int i = 1; i <= 20; ++i) s += "    line " + std::to_string(i) + "\n";
             return s;
         }()},
        {std::string(2'000, 'm'), "    " + std::string(900, 'm') + "…\n"},
        {"  Fix it\\r\\n\\r\\nBody\\u001b[31m red\\r\\n  ", "    Fix it\n    \n    Body red\n"},
        {"   ", ""},
    };
    for (const Case& c : cases) {
        DiffForge forge;
        forge.server.enqueue(
            Response::json(200, commit_json(R"({"sha":"s","author":"Ann","message":")" + c.message + "\"}")));
        const std::string answer = forge.said("kilnor.commit", commit_args());
        // The message starts after the second line break, behind the commit and author lines, and
        // ends where the totals begin. With a blank message both positions are the same and the
        // piece is empty.
        const std::size_t start = answer.find('\n', answer.find('\n') + 1) + 1;
        EXPECT_EQ(answer.substr(start, answer.find("0 files") - start), c.shown) << c.message;
        EXPECT_EQ(answer.find('\r'), std::string::npos);
    }
}

TEST(KilnorReposCommit, TotalsAndTheFileList) {
    DiffForge forge;
    // The totals come from the reply and are not added up from the files: one deleted line stands
    // beside −678. The deleted file has /dev/null as its new path, so the old one is shown.
    forge.server.enqueue(Response::json(
        200, commit_json(R"({"sha":")" + kDiffSha + "\"}",
                         R"(,"totalAdded":12345,"totalDeleted":678,"files":[)"
                         R"({"oldPath":"a.txt","newPath":"/dev/null","changeKind":"DELETED","deletedLines":1,)"
                         R"("hunks":[{"header":"@@ -1 +0,0 @@","lines":["-gone"]}]}])")));
    EXPECT_EQ(forge.said("kilnor.commit", commit_args()), "commit " + kDiffSha +
                                                              " — acme/web\nby , 56y ago\n"
                                                              "1 file · +12,345 −678\n"
                                                              "- deleted +0 −1 a.txt\n"
                                                              "── a.txt\n"
                                                              "@@ -1 +0,0 @@\n"
                                                              "-gone");

    // 45 files: 40 listed, and the sections go on past the list while there is room.
    forge.server.enqueue(Response::json(200, commit_json(R"({"sha":"s"})", R"(,"files":)" + files_json(45))));
    // Names count from f0, so the 40th in the list is f39 and 45 − 40 = 5 remain. The list limit
    // does not hold for the sections, which is why f42 has one.
    const std::string many = forge.said("kilnor.commit", commit_args(R"(,"max_chars":3800)"));
    EXPECT_EQ(diff_lines_starting(many, "- modified +1 −0 f"), 40u);
    EXPECT_NE(many.find("- modified +1 −0 f39\n(+5 more — pass `path` to see one of them)\n"), std::string::npos);
    EXPECT_NE(many.find("── f42\n"), std::string::npos) << many;
    EXPECT_EQ(many.find("- modified +1 −0 f40"), std::string::npos);
}

TEST(KilnorReposCommit, PathsRenamesAndBinaryFiles) {
    // The first file has moved while its kind still says MODIFIED, so `(from a.txt)` comes from
    // the two paths and not from the kind. For `same` the old path differs just by blanks and is
    // not taken for a move; its kind is cut to 12 characters.
    std::vector<rec::FileDiff> files{diff_file("a.txt"), diff_file("c.bin"), diff_file("same")};
    files[0].new_path = "b.txt";
    files[1].is_binary = true;
    files[2].change_kind = "RENAMED_WITH_A_LONG_WORD";
    files[2].old_path = " same ";
    struct Case {
        std::optional<std::string> path;
        std::string tail; // what follows the file list
    };
    const std::string list = "- modified +1 −0 b.txt (from a.txt)\n"
                             "- modified +1 −0 c.bin [binary]\n"
                             "- renamed_with… +1 −0 same\n";
    const std::string section_b = "── b.txt\n@@\n" + std::string(20, 'x') + "\n";
    const std::string section_same = "── same\n@@\n" + std::string(20, 'x') + "\n";
    // The list stays whole whatever the path is; the path picks sections, by old or new name. The
    // binary file gets neither a section nor the not-found line, though it has a hunk.
    for (const Case& c : std::vector<Case>{{std::nullopt, section_b + section_same},
                                           {"a.txt", section_b},
                                           {"b.txt", section_b},
                                           {"c.bin", ""},
                                           {"x.txt", "(no file `x.txt` in this diff)"},
                                           {" same ", section_same}}) {
        std::string text;
        kr::render_diff(text, files, c.path, 3'500, false);
        EXPECT_EQ(text, list + c.tail) << c.path.value_or("(all)");
    }
    std::string none;
    kr::render_diff(none, {}, std::string("x.txt"), 3'500, true);
    EXPECT_EQ(none, "(kilnor cut this diff short — it lists only the first files)\n(no file `x.txt` in this diff)");
}

TEST(KilnorReposCommit, TheBudgetClipsSectionsAndCountsWhatWasLeftOut) {
    // Each file's section costs 6 + 3 + 5 × 21 = 114 characters.
    std::vector<rec::FileDiff> four{diff_file("f1", 5), diff_file("f2", 5), diff_file("f3", 5), diff_file("f4", 5)};
    const std::string clip = "… (diff clipped at {} characters — pass `path` for one file, or a larger `max_chars`)\n";
    struct Case {
        std::string head; // the caller's text before the diff
        std::size_t max_chars;
        std::string ends; // what the text ends with
        std::size_t sections;
    };
    const std::vector<Case> cases{
        {"", 200,
         std::string(20, 'x') + "\n" + fmt::format(fmt::runtime(clip), "200") +
             "(2 more files with changes not shown — pass `path` to see one)\n",
         2},
        {"", 119, std::string(20, 'x') + "\n(3 more files with changes not shown — pass `path` to see one)\n", 1},
        {"", 3'500, "── f4\n@@\n" + lines_of_x(5), 4},
        {std::string(3'700, 'h'), 3'800, "(4 more files with changes not shown — pass `path` to see one)\n", 0},
        // 3,304 + 80 characters before the diff leave 316 for it, which runs out in the third file.
        {std::string(3'304, 'h'), 3'800,
         fmt::format(fmt::runtime(clip), "316") + "(1 more file with changes not shown — pass `path` to see one)\n",
         3},
    };
    for (const Case& c : cases) {
        std::string text = c.head;
        // The head, the list of 4 × 20 characters and the sections share 3,700 characters, since
        // 3,304 + 80 + 316 makes that. A head of 3,700 therefore leaves no room for a section,
        // even though max_chars is larger.
        kr::render_diff(text, four, std::nullopt, c.max_chars, false);
        EXPECT_TRUE(text.ends_with(c.ends)) << c.max_chars << "\n" << text.substr(c.head.size());
        EXPECT_EQ(diff_lines_starting(text, "── "), c.sections) << c.max_chars;
    }

    std::string wide;
    kr::render_diff(wide, {diff_file("big", 100)}, std::nullopt, 1'000, false);
    EXPECT_TRUE(wide.ends_with(fmt::format(fmt::runtime(clip), "1,000"))) << wide;

    // A long line is clipped before it is measured, an escape taken out; the forge's own cut is marked.
    std::vector<rec::FileDiff> one{diff_file("long", 1, 300)};
    one[0].hunks[0].lines.push_back("+\x1b[31mred");
    // This flag belongs to one file and puts its note under that section, unlike the last argument
    // of render_diff, which speaks for the whole diff.
    one[0].truncated = true;
    std::string text;
    kr::render_diff(text, one, std::nullopt, 3'500, false);
    EXPECT_TRUE(text.ends_with("@@\n" + std::string(220, 'x') + "…\n+red\n(kilnor cut this file's diff short)\n"))
        << text;
}

TEST(KilnorReposCommit, FailuresNameTheCommit) {
    struct Case {
        Response reply;
        std::string answer;
    };
    // With the two braces the body has 4,194,305 bytes, one more than 4 MiB. It is still valid
    // JSON, so its size is what makes the call fail.
    const std::string big_tail(4 * 1'048'576 + 1 - 2, ' ');
    const std::vector<Case> cases{
        {Response::json(200, "{" + big_tail + "}"),
         "commit " + kDiffSha +
             "'s diff is larger than the 4 MiB cap on what a tool may read, and kilnor sends a diff whole (`path` "
             "and `max_chars` only pick what is shown from it), so it cannot be fetched here. Open it in the "
             "browser: {base}/repositories/acme/web/commits/" +
             kDiffSha + "/" + kDiffSha + R"( — or compare one file at a time: kilnor.read_file {"ref": ")" + kDiffSha +
             R"(", "path": …} and the same at its parent (kilnor.commits {"ref": ")" + kDiffSha +
             R"(", "limit": 2} names it))"},
        {Response::json(404, R"({"message":"no such commit"})"),
         "commit " + kDiffSha +
             " in repository `acme/web` was not found, or you have no access to it (HTTP 404: no such commit)"},
        {Response::json(200, "  "), "kilnor answered the commit with an empty body"},
        {Response::json(200, R"({"commit":{"sha":"","message":"m"},"files":[]})"),
         "the service answered something tallowin does not understand for this call: it has no `commit.sha`"},
    };
    for (const Case& c : cases) {
        DiffForge forge;
        forge.server.enqueue(c.reply);
        std::string expected = c.answer;
        // The address is known only once the forge exists, so the table holds `{base}`, whose 6
        // characters are replaced here; cases without it stay as they are.
        if (const auto at = expected.find("{base}"); at != std::string::npos) expected.replace(at, 6, forge.base());
        const auto answer = forge.ask("kilnor.commit", commit_args(R"(,"path":"x.txt","max_chars":0)"));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), expected);
    }

    // No reply is queued for this forge: the calls are refused on their arguments, which the empty
    // request list at the end confirms.
    DiffForge forge;
    EXPECT_EQ(forge.said("kilnor.commit", R"({"repo":"acme/web","sha":"9c1b7e2"})"),
              "`sha` must be a full commit sha, all 40 hex digits — kilnor does not expand a short one like "
              "`9c1b7e2` (kilnor.commits lists full shas; or pass the branch as `ref`)");
    EXPECT_EQ(forge.said("kilnor.commit", commit_args(R"(,"path":"a/../b")")),
              "`path` must be a path inside the repository, like src/main.rs, got `a/../b`");
    EXPECT_EQ(forge.said("kilnor.commit", commit_args(R"(,"max_chars":"lots")")),
              "`max_chars` must be a whole number ≥ 0, got `lots`");
    EXPECT_TRUE(forge.server.requests().empty());
}
