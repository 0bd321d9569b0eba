/*
 * Checks the text of kilnor.vibe and kilnor.vibe_diff, built from canned replies. Both ask for the
 * vibe first; without `repo` they then ask for the repository list, and the diff goes on to a
 * comparison of two commits. The replies must be queued in that order, and the recorded targets or
 * their count show which requests were made. The JSON builders give one base vibe that each test
 * extends, and the line helpers let a test check single lines of a long answer.
 */
#include "plugins/kilnor_vibes/tests/forge_fixture.hpp"
#include "plugins/util/text.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vibes_test::Forge;
using vibes_test::Response;
using vibes_test::said;

namespace {

constexpr const char* kReadVibeId = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
const std::string kHead40(40, 'a');
const std::string kBase40(40, 'b');
// Starts with a capital so that a test can see this base reach the comparison unchanged.
const std::string kDiffBase40 = "C" + std::string(39, 'c');

// `extra` goes in just before the closing brace, so it must begin with a comma. Against the fixed
// clock of 03:04:05, the creation time is exactly one hour old and the update four minutes, hence
// "1h ago" and "4m ago".
std::string read_vibe_json(const std::string& extra = "") {
    return std::string(R"({"id":")") + kReadVibeId +
           R"(","repositoryId":"R-1","title":"Add caching","status":"OPEN","sourceBranch":"feat","targetBranch":"main",)"
           R"("headSha":")" + kHead40 + R"(","baseSha":")" + kBase40 +
           R"(","riskScore":7,"authorRefUrn":"urn:t:agent:12345678abcdef","origin":"AGENT",)"
           R"("createdAt":"2026-01-02T02:04:05Z","updatedAt":"2026-01-02T03:00:05Z")" + extra + "}";
}

// `vibe_extra` adds members to the vibe, while `extra` lands inside mergeability, not beside it.
// The two closing braces end mergeability and then the whole detail.
std::string read_detail_json(const std::string& vibe_extra = "", const std::string& extra = "") {
    return R"({"vibe":)" + read_vibe_json(vibe_extra) + R"(,"mergeability":{"mergeable":false,"summary":"held")" + extra +
           "}}";
}

// Joins the items with commas and no brackets, so the caller supplies the brackets. Zero items
// give an empty string, which still makes a valid empty list.
std::string read_repeated(int n, const std::function<std::string(int)>& item) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? "," : "") + item(i);
    return out;
}

std::vector<std::string> read_lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (true) {
        std::size_t end = text.find('\n', at);
        // On the last line `end` is npos, and the huge length that results is cut by substr to
        // what is left. Text that ends in a newline therefore gives a final empty line, and empty
        // text gives one empty line.
        out.push_back(text.substr(at, end - at));
        if (end == std::string::npos) return out;
        at = end + 1;
    }
}

// Compares whole lines, so a wrong indent or extra words at the end count as a miss, which a plain
// search would not notice.
bool read_has_line(const std::string& text, const std::string& line) {
    for (const auto& l : read_lines_of(text))
        if (l == line) return true;
    return false;
}

} // namespace

// A vibe the vibe tools opened has no author reference: the person names it,
// and with neither the line says nothing of an author.
TEST(KilnorVibeVerb, AnEmptyAuthorIsLeftOut) {
    struct Case {
        std::string urn;
        std::string human; // the authorHumanKey member, or empty
        std::string line;
    };
    // The four cases are person alone, neither, reference with a blank person, and both. A human
    // key of one blank counts as absent, so no empty brackets follow the reference.
    for (const Case& c : std::vector<Case>{
             {"", R"(,"authorHumanKey":"ann")", "by ann · AGENT · opened 1h ago · updated 4m ago"},
             {"", "", "AGENT · opened 1h ago · updated 4m ago"},
             {"urn:t:agent:12345678abcdef", R"(,"authorHumanKey":" ")", "by urn:t:agent:12345678 · AGENT · opened 1h ago · updated 4m ago"},
             {"urn:t:agent:12345678abcdef", R"(,"authorHumanKey":"ann")",
              "by urn:t:agent:12345678 (ann) · AGENT · opened 1h ago · updated 4m ago"},
         }) {
        std::string detail = read_detail_json(c.human);
        const std::string urn = "urn:t:agent:12345678abcdef";
        // The reference occurs once in the detail, and replacing it with an empty string leaves
        // the member in place with an empty value. If the builder's reference changed, find would
        // miss and replace would throw.
        detail.replace(detail.find(urn), urn.size(), c.urn);
        Forge forge;
        forge.server.enqueue(Response::json(200, detail));
        forge.server.enqueue(Response::json(200, R"([{"id":"R-1","slug":"o/n"}])"));
        const auto lines = read_lines_of(said(forge.ask("kilnor.vibe", std::string(R"({"vibe":")") + kReadVibeId + R"("})")));
        // Stops the test before index 2 is read when the verb has failed with a single line.
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[2], c.line);
    }
}

TEST(KilnorVibeVerb, ShowsTheDetailWithTheRepositoryFoundByIdInAnyCase) {
    Forge forge;
    // The merge lies exactly one day before the fixed clock, hence "1d ago", and its commit is
    // shortened to eight characters like the head and base.
    forge.server.enqueue(Response::json(200, read_detail_json(R"(,"mergedAt":"2026-01-01T03:04:05Z","mergeCommitSha":")" +
                                                         kHead40 + R"(")")));
    // The first entry's id differs from the vibe's just in case, but its slug is empty. It must
    // not end the search or leave a link without a repository; o/n comes from the second.
    forge.server.enqueue(Response::json(200, R"([{"id":"r-1","slug":""},{"id":"R-1","slug":"o/n"}])"));
    const auto text = said(forge.ask("kilnor.vibe", std::string(R"({"vibe":")") + kReadVibeId + R"("})"));
    const auto lines = read_lines_of(text);
    ASSERT_GE(lines.size(), 5u) << text;
    EXPECT_EQ(lines[0], std::string("vibe ") + kReadVibeId + " — \"Add caching\"");
    EXPECT_EQ(lines[1], "o/n · OPEN · feat → main · head aaaaaaaa (base bbbbbbbb) · risk 7");
    EXPECT_EQ(lines[2], "by urn:t:agent:12345678 · AGENT · opened 1h ago · updated 4m ago");
    EXPECT_EQ(lines[3], forge.server.base_url() + "/kilnor/repositories/o/n/vibes/" + kReadVibeId);
    EXPECT_EQ(lines[4], "merged 1d ago as aaaaaaaa ()");
    EXPECT_TRUE(read_has_line(text, "Quorvel: no call yet — kilnor.quorvel for its review")) << text;
    EXPECT_EQ(forge.targets(), (std::vector<std::string>{std::string("/kilnor/api/vibes/") + kReadVibeId,
                                                         "/kilnor/api/repositories"}));
}

TEST(KilnorVibeVerb, AnUnknownRepositoryLeavesOutTheLinkAndA404IsNotFound) {
    Forge forge;
    forge.server.enqueue(Response::json(200, read_detail_json()));
    // A failed repository list does not fail the verb. The vibe is still shown, with the
    // repository's id in place of its name and without the web link, which needs the slug.
    forge.server.enqueue(Response::json(500, R"({"message":"down"})"));
    const auto text = said(forge.ask("kilnor.vibe", std::string(R"({"vibe":")") + kReadVibeId + R"("})"));
    EXPECT_EQ(read_lines_of(text)[1], "repository R-1 · OPEN · feat → main · head aaaaaaaa (base bbbbbbbb) · risk 7");
    EXPECT_EQ(text.find("/kilnor/repositories/"), std::string::npos) << text;

    // Here the vibe itself is missing, so the verb ends in an error after one request and needs no
    // second reply.
    forge.server.enqueue(Response::json(404, R"({"message":"no such vibe"})"));
    EXPECT_EQ(forge.ask("kilnor.vibe", std::string(R"({"vibe":")") + kReadVibeId + R"("})").error(),
              std::string("vibe ") + kReadVibeId + " was not found, or you have no access to it (HTTP 404: no such vibe)");
}

TEST(KilnorVibeVerb, GateListsAreCappedAndKeepRoomForLaterSections) {
    Forge forge;
    // Check 0 passes and is left out, and "fail" is written in lower case. Of the eleven failing
    // checks ten are shown, so check 10 is the last and the note counts one more.
    const std::string checks = read_repeated(12, [](int i) {
        return R"({"label":"check )" + std::to_string(i) + R"(","status":")" + (i == 0 ? "PASS" : "fail") +
               R"(","detail":"d","required":true})";
    });
    // Nine blockers against a cap of eight: b8 is dropped, and the exact line comparison shows
    // that nothing follows b7.
    const std::string blockers = read_repeated(9, [](int i) { return "\"b" + std::to_string(i) + "\""; });
    // Thirty bodies of 300 characters come to 9,000, well past the bound of about 4,000 on the
    // answer. Some comments have to give way, and the builds section after them must still appear.
    const std::string comments = read_repeated(30, [](int i) {
        return R"({"id":"c)" + std::to_string(i) + R"(","filePath":"src/a.rs","lineStart":3,"lineEnd":5,"body":")" +
               std::string(300, 'x') + R"("})";
    });
    forge.server.enqueue(
        Response::json(200, R"({"vibe":)" + read_vibe_json() + R"(,"inlineComments":[)" + comments +
                                R"(],"builds":[{"id":"b1","status":"ok","createdAt":"2026-01-02T03:04:00Z"}],)"
                                R"("mergeability":{"mergeable":false,"summary":"held","blockers":[)" +
                                blockers + R"(],"checks":[)" + checks + "]}}"));
    const auto text = said(forge.ask("kilnor.vibe", std::string(R"({"vibe":")") + kReadVibeId + R"(","repo":"o/n"})"));
    EXPECT_TRUE(read_has_line(text, "  blockers: b0; b1; b2; b3; b4; b5; b6; b7")) << text;
    EXPECT_TRUE(read_has_line(text, "  - fail check 10 (required) — d")) << text;
    EXPECT_FALSE(read_has_line(text, "  - fail check 11 (required) — d")) << text;
    EXPECT_EQ(text.find("check 0 "), std::string::npos);
    EXPECT_TRUE(read_has_line(text, "  (+1 more — kilnor.vibe_merge's refusal names them all)")) << text;
    EXPECT_TRUE(read_has_line(text, "unresolved comments (30):")) << text;
    std::size_t shown = 0;
    // Comment lines start at the margin with their id, while check lines are indented, so the
    // prefix counts comments alone. How many fit is not fixed; the note must account for the rest
    // of the 30.
    for (const auto& l : read_lines_of(text)) shown += l.starts_with("- c") ? 1 : 0;
    EXPECT_LT(shown, 30u);
    EXPECT_TRUE(read_has_line(text, "  (+" + std::to_string(30 - shown) + " more)")) << text;
    EXPECT_TRUE(read_has_line(text, "builds (1):")) << text;
    // Measured in characters, not bytes, since marks such as the middle dot take more than one
    // byte each.
    EXPECT_LE(tallowin::plugins::util::char_count(text), 4'000u + 70u);
    // `repo` given: the repository list is not asked for.
    EXPECT_EQ(forge.server.requests().size(), 1u);
}

TEST(KilnorVibeDiffVerb, ChoosesTheBaseAndSaysWhenThereIsNothingToCompare) {
    struct Case {
        std::string vibe_extra;
        std::string head;
        std::string compare_target; // empty: no comparison asked for
    };
    const std::string compare = "/kilnor/api/git/o/n/compare?base=";
    // A diffBaseSha of 39 characters is not a full commit id, so the comparison falls back to
    // baseSha. One of 40 wins over baseSha and is sent with its capital kept, and without any the
    // baseSha is used.
    for (const Case& c : std::vector<Case>{
             {R"(,"diffBaseSha":")" + std::string(39, 'c') + R"(")", kHead40, compare + kBase40 + "&head=" + kHead40},
             {R"(,"diffBaseSha":")" + kDiffBase40 + R"(")", kHead40, compare + kDiffBase40 + "&head=" + kHead40},
             {"", kHead40, compare + kBase40 + "&head=" + kHead40},
         }) {
        Forge forge;
        forge.server.enqueue(Response::json(200, read_detail_json(c.vibe_extra)));
        forge.server.enqueue(Response::json(200, R"({"files":[]})"));
        ASSERT_TRUE(forge.ask("kilnor.vibe_diff", std::string(R"({"vibe":")") + kReadVibeId + R"(","repo":"o/n"})"));
        EXPECT_EQ(forge.targets().back(), c.compare_target) << c.vibe_extra;
    }
    Forge forge;
    std::string no_head = read_vibe_json();
    // Empties the head and keeps the member. With nothing to compare, the verb answers in words as
    // a success, and the request count below shows that no comparison was asked for.
    no_head.replace(no_head.find(kHead40), kHead40.size(), "");
    forge.server.enqueue(Response::json(200, R"({"vibe":)" + no_head + "}"));
    EXPECT_EQ(said(forge.ask("kilnor.vibe_diff", std::string(R"({"vibe":")") + kReadVibeId + R"(","repo":"o/n"})")),
              std::string("vibe ") + kReadVibeId +
                  " has no commits to diff yet (head , base bbbbbbbb) — an armed agent vibe gets them when its agent "
                  "pushes");
    EXPECT_EQ(forge.server.requests().size(), 1u);
}

TEST(KilnorVibeDiffVerb, ClipsAtMaxCharsNarrowsToAPathAndFoldsLines) {
    // After their inner blanks are folded, the 700 lines still come to 6,890 characters with
    // newlines, more than the highest limit of 5,500, so each limit below has something to clip.
    // The totals in the header come from the reply's own counts of 400, not from counting these
    // lines.
    const std::string hunk_lines = read_repeated(700, [](int i) { return "\"+    x = " + std::to_string(i) + "\""; });
    const std::string compare =
        R"({"baseSha":")" + kBase40 + R"(","headSha":")" + kHead40 +
        R"(","totalAdded":400,"totalDeleted":0,"files":[{"oldPath":"src/main.rs","newPath":"src/main.rs",)"
        R"("changeKind":"modified","addedLines":400,"hunks":[{"oldStart":1,"oldCount":0,"newStart":1,"newCount":400,)"
        R"("header":"fn main()  ","lines":[)" + hunk_lines +
        R"(]}]},{"newPath":"logo.png","changeKind":"added","isBinary":true}]})";
    struct Case {
        std::string extra_args;
        std::size_t limit;
        std::string note;
    };
    // Without `max_chars` the limit is 3,500; 0 is raised to 500 and 10,000 lowered to 5,500. At
    // the top limit the note no longer suggests raising it.
    for (const Case& c : std::vector<Case>{
             {"", 3'500, "\n… (diff clipped at 3500 characters — pass `path` for one file or raise `max_chars`)"},
             {R"(,"max_chars":0)", 500, "\n… (diff clipped at 500 characters — pass `path` for one file or raise `max_chars`)"},
             {R"(,"max_chars":10000)", 5'500, "\n… (diff clipped at 5500 characters — pass `path` for one file)"},
         }) {
        Forge forge;
        forge.server.enqueue(Response::json(200, read_detail_json()));
        forge.server.enqueue(Response::json(200, compare));
        const auto text = said(forge.ask(
            "kilnor.vibe_diff", std::string(R"({"vibe":")") + kReadVibeId + R"(","repo":"o/n")" + c.extra_args + "}"));
        // The checks below subtract the note's length from the text's, which means something just
        // when the note is there, so a miss ends the test here.
        ASSERT_TRUE(text.ends_with(c.note)) << text.substr(text.size() > 200 ? text.size() - 200 : 0);
        EXPECT_LE(tallowin::plugins::util::char_count(text.substr(0, text.size() - c.note.size())), c.limit);
        // The lower bound catches a cut that comes too early: the kept text may fall short of the
        // limit by fewer than 60 characters.
        EXPECT_GT(tallowin::plugins::util::char_count(text.substr(0, text.size() - c.note.size())), c.limit - 60);
        const auto lines = read_lines_of(text);
        EXPECT_EQ(lines[0], std::string("vibe ") + kReadVibeId + " on o/n: bbbbbbbb..aaaaaaaa — 2 file(s), +400 −0");
        EXPECT_TRUE(read_has_line(text, "  added logo.png +0 −0 (binary)")) << text;
        EXPECT_TRUE(read_has_line(text, "@@ -1,0 +1,400 @@ fn main()")) << text;
        EXPECT_TRUE(read_has_line(text, "+ x = 0")) << text;
        // The binary file has no hunks, so it appears in the list of changed files but gets no
        // section of its own.
        EXPECT_EQ(text.find("--- logo.png"), std::string::npos);
    }

    Forge forge;
    forge.server.enqueue(Response::json(200, read_detail_json()));
    forge.server.enqueue(Response::json(200, compare));
    // "main.rs" selects src/main.rs because it matches the end of the path from a slash on. The
    // list of changed files is then left out.
    const auto narrowed =
        said(forge.ask("kilnor.vibe_diff", std::string(R"({"vibe":")") + kReadVibeId + R"(","repo":"o/n","path":"main.rs"})"));
    EXPECT_TRUE(read_has_line(narrowed, "--- src/main.rs")) << narrowed;
    EXPECT_FALSE(read_has_line(narrowed, "  added logo.png +0 −0 (binary)"));

    forge.server.enqueue(Response::json(200, read_detail_json()));
    forge.server.enqueue(Response::json(200, compare));
    // "ain.rs" is also an ending of src/main.rs, but it starts inside a name and so must not
    // match. The answer is five lines: the header, the miss, the heading and the two changed
    // files.
    const auto missing =
        said(forge.ask("kilnor.vibe_diff", std::string(R"({"vibe":")") + kReadVibeId + R"(","repo":"o/n","path":"ain.rs"})"));
    EXPECT_EQ(read_lines_of(missing).at(1), "`ain.rs` is not among the changed files");
    EXPECT_EQ(read_lines_of(missing).at(2), "changed files:");
    EXPECT_EQ(read_lines_of(missing).size(), 5u) << missing;
}

TEST(KilnorVibeDiffVerb, WithoutRepoTheVibesRepositoryMustBeFound) {
    Forge forge;
    forge.server.enqueue(Response::json(200, read_detail_json()));
    // An empty list is a good reply that lacks this vibe's repository, so the error gives no
    // reason in brackets. Unlike kilnor.vibe, the diff can't go on here, because the comparison's
    // path needs owner and name.
    forge.server.enqueue(Response::json(200, "[]"));
    EXPECT_EQ(forge.ask("kilnor.vibe_diff", std::string(R"({"vibe":")") + kReadVibeId + R"("})").error(),
              std::string("could not tell which repository vibe ") + kReadVibeId + " is in — pass `repo` as owner/name");
    forge.server.enqueue(Response::json(200, read_detail_json()));
    // This time the list itself fails, and its cause is carried in brackets. The empty body adds
    // no message, so the status stands alone as "HTTP 404".
    forge.server.enqueue(Response::json(404, ""));
    EXPECT_EQ(forge.ask("kilnor.vibe_diff", std::string(R"({"vibe":")") + kReadVibeId + R"("})").error(),
              std::string("could not tell which repository vibe ") + kReadVibeId +
                  " is in (the repository list was not found, or you have no access to it (HTTP 404)) — pass `repo` "
                  "as owner/name");
}
