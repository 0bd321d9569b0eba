/*
 * Drives `kilnor.vibe_edit_file` against a scripted server and checks both the answer text and the
 * requests it received. A successful edit is a GET of the current file followed by a POST of the
 * new text carrying the `baseSha` from that GET, so replies are queued in that order. Each table
 * row builds its own Forge, which keeps queued replies and recorded requests from leaking between
 * rows. Bad arguments have to fail before the first request, and an unchanged text before the
 * second.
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

// The slash inside the path is percent-encoded because it travels as a query value.
const std::string kEditSourcePath = "/kilnor/api/repositories/o/n/files/source?path=docs%2Fa.md";
const std::string kEditSavePath = "/kilnor/api/repositories/o/n/files/save";

// Only the content varies. `base1234` has to come back in the save request, and `main` appears in
// the answer for an unchanged text.
std::string edit_source(const std::string& content) {
    base::json::Value source = base::json::Value::object();
    source.set("path", "docs/a.md");
    source.set("kind", "file");
    source.set("defaultBranch", "main");
    source.set("content", content);
    source.set("baseSha", "base1234");
    return base::json::write(source);
}

// The arguments with `content` as given, then the JSON members in `extra`.
std::string edit_args(const std::string& content, const std::string& extra = "") {
    base::json::Value args = base::json::Value::object();
    // The blanks around the path make each test that uses this helper depend on the path being
    // trimmed.
    args.set("path", " docs/a.md ");
    args.set("repo", "o/n");
    args.set("content", content);
    // Index 1 is just past the opening brace, so `"merge":true` gives `{"merge":true,"path":...`.
    // The comma is added only when there is something to separate.
    return base::json::write(args).insert(1, extra.empty() ? "" : extra + ",");
}

// The save reply's `vibe` member, left open for more of its members.
std::string edit_vibe(const std::string& status) {
    // In this raw string `\n` is a JSON escape, so the decoded title holds a real line break that
    // the answer must show as a space.
    return R"("vibe":{"id":"e1","title":"Edit\ndocs","sourceBranch":"edit/a","targetBranch":"main","status":")" +
           status + "\"";
}

} // namespace

TEST(KilnorVibeEditFileVerb, RefusesBadArgumentsBeforeAnyRequest) {
    struct Case {
        std::string args;
        std::string answer;
    };
    const std::string bad_path = "`path`/`file` must be a path inside the repository like `docs/guide.md`, got `";
    // One byte over 512 KiB and also holding a NUL. The expected answer is the size one, which
    // fixes the order of the two checks.
    std::string over_with_nul(524'289, 'a');
    over_with_nul[7] = '\0';
    std::string nul_inside = "a\nb";
    // Set by index because a NUL written in the literal would end the string there.
    nul_inside[1] = '\0';
    // The size limit counts bytes, not characters: 200000 euro signs of three bytes each are
    // reported as 600000. Content made only of blanks counts as empty, and a missing, an empty and
    // a wrongly typed argument each get their own wording.
    for (const Case& c : std::vector<Case>{
             {R"({"content":"x","repo":"o/n"})", "missing `path`"},
             {R"({"path":"  ","content":"x","repo":"o/n"})", "`path` is empty"},
             {R"({"path":"/docs/a.md","content":"x","repo":"o/n"})", bad_path + "/docs/a.md`"},
             {R"({"path":"docs//a.md","content":"x","repo":"o/n"})", bad_path + "docs//a.md`"},
             {R"({"path":"docs/","content":"x","repo":"o/n"})", bad_path + "docs/`"},
             {R"({"path":"docs/../a.md","content":"x","repo":"o/n"})", bad_path + "docs/../a.md`"},
             {R"({"path":"./a.md","content":"x","repo":"o/n"})", bad_path + "./a.md`"},
             {R"({"path":"docs\\a.md","content":"x","repo":"o/n"})", bad_path + "docs\\a.md`"},
             {R"({"path":"docs/a.md","repo":"o/n"})", "missing `content`"},
             {R"({"path":"docs/a.md","content":" \n ","repo":"o/n"})", "`content` is empty"},
             {R"({"path":"docs/a.md","content":7,"repo":"o/n"})", "`content` must be a string, got a number"},
             {edit_args(over_with_nul), "`content` is 524289 bytes — kilnor's browser edit takes files up to 512 KiB"},
             {edit_args(repeated("€", 200'000)),
              "`content` is 600000 bytes — kilnor's browser edit takes files up to 512 KiB"},
             {edit_args(nul_inside), "`content` contains a NUL byte — only text files can be edited this way"},
             {edit_args("x", R"("title":")" + std::string(301, 't') + R"(")"),
              "`title` is longer than 300 characters"},
             {edit_args("x", R"("title":["t"])"), "`title` must be a string, got a list"},
             {edit_args("x", R"("summary":1)"), "`summary` must be a string, got a number"},
             {edit_args("x", R"("merge":"maybe")"), "`merge` must be true or false, got `maybe`"},
             {R"({"path":"docs/a.md","content":"x"})",
              "no `repo` given and no working directory to infer it from — pass `repo` as owner/name"},
             {R"({"path":"docs/a.md","content":"x","repo":"o"})", "`repo` must be owner/name, got `o`"},
         }) {
        Forge forge;
        const auto answer = forge.ask("kilnor.vibe_edit_file", c.args);
        // The arguments are cut to 90 characters because some rows run to more than half a
        // megabyte.
        ASSERT_FALSE(answer) << c.args.substr(0, 90);
        EXPECT_EQ(answer.error(), c.answer) << c.args.substr(0, 90);
        // An error alone isn't enough; the server must not have been contacted.
        EXPECT_TRUE(forge.server.requests().empty()) << c.args.substr(0, 90);
    }
}

TEST(KilnorVibeEditFileVerb, SavesTheNewTextOnTheReadBaseAndSaysWhatTheForgeDidWithIt) {
    struct Case {
        std::string extra;   // more argument members
        std::string reply;   // the save's reply: its members after `vibe`
        std::string status;  // the vibe's
        std::string body;    // the members sent after path, content and baseSha
        std::string outcome; // the answer's last line
    };
    // Shared by two rows, since a `waitingFor` of blanks must read the same as none.
    const std::string review =
        "open for review — the Quorvel reviews it on its own; kilnor.quorvel {\"vibe\": \"e1\"} for its call";
    // The longest title accepted; 301 characters are refused in the test above.
    const std::string title_300(300, 't');
    // `YES` is taken as true, a blank title is left out of the request and the summary is trimmed.
    // `merge` is sent even when the caller omits it, as false. The commit is shortened to its
    // first eight characters, and runs of blanks in `waitingFor` collapse to one.
    for (const Case& c : std::vector<Case>{
             {"", "", "OPEN", R"("merge":false)", review},
             {R"("merge":"YES","title":"  ","summary":" why ")",
              R"(,"mergeCommitSha":"0123456789abcdef"},"merged":true)", "MERGED", R"("summary":"why","merge":true)",
              "merged at once (commit 01234567) — a quick merge is not reviewed by the Quorvel"},
             {R"("merge":true,"title":")" + title_300 + R"(")", R"(},"merged":true)", "MERGED",
              R"("title":")" + title_300 + R"(","merge":true)",
              "merged at once — a quick merge is not reviewed by the Quorvel"},
             {"", R"(},"waitingFor":"the   checks")", "OPEN", R"("merge":false)",
              "not merged yet — waiting for: the checks"},
             {"", R"(},"waitingFor":"  ")", "OPEN", R"("merge":false)", review},
         }) {
        Forge forge;
        // Differs from the submitted `old` only by the final newline, which is enough to count as
        // a change.
        forge.server.enqueue(Response::json(200, edit_source("old\n")));
        // `edit_vibe` leaves its object open, so a row's reply has to close it before adding
        // members beside `vibe`; an empty reply needs just the brace.
        const std::string reply = c.reply.empty() ? "}" : c.reply;
        forge.server.enqueue(Response::json(200, "{" + edit_vibe(c.status) + reply + "}"));
        const std::string answer = said(forge.ask("kilnor.vibe_edit_file", edit_args("old", c.extra)));
        EXPECT_EQ(answer, "opened vibe e1 on o/n: `docs/a.md` on branch edit/a → main (" + c.status +
                              ")\n\"Edit docs\"\n" + forge.server.base_url() + "/kilnor/repositories/o/n/vibes/e1\n" +
                              c.outcome)
            << c.extra;
        const auto requests = forge.server.requests();
        // Fatal, because the checks below index both requests.
        ASSERT_EQ(requests.size(), 2u) << c.extra;
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].target, kEditSourcePath);
        EXPECT_EQ(requests[1].method, "POST");
        EXPECT_EQ(requests[1].target, kEditSavePath);
        // Compared as text, so the order of the members matters as well as their values.
        EXPECT_EQ(sent_body(requests[1]), R"({"path":"docs/a.md","content":"old","baseSha":"base1234",)" + c.body + "}")
            << c.extra;
    }
}

TEST(KilnorVibeEditFileVerb, TakesAFileOfExactlyTheLimitAndSendsItWhole) {
    // Exactly 512 * 1024 bytes, the largest size accepted.
    std::string content(524'288, 'z');
    // Four characters replace four, so the length stays at the limit. The leading blanks would
    // expose any trimming of the content, which unlike the path must be sent untouched.
    content.replace(0, 4, " \t\n ");
    Forge forge;
    forge.server.enqueue(Response::json(200, edit_source("old")));
    // The first brace closes the vibe, the second the whole reply.
    forge.server.enqueue(Response::json(200, "{" + edit_vibe("OPEN") + "}}"));
    ASSERT_TRUE(forge.ask("kilnor.vibe_edit_file", edit_args(content))) << "refused";
    const auto requests = forge.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    auto body = base::json::parse(requests[1].body);
    ASSERT_TRUE(body);
    const base::json::Value* sent = body->find("content");
    ASSERT_NE(sent, nullptr);
    ASSERT_NE(sent->as_string(), nullptr);
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print both half-megabyte strings.
    EXPECT_TRUE(*sent->as_string() == content) << "the content was changed on the way";
}

TEST(KilnorVibeEditFileVerb, SavesNothingForTheSameTextAndWordsEachFailure) {
    struct Case {
        std::vector<Response> replies;
        // 1 means the edit stopped after reading the file, 2 that the save was sent as well.
        std::size_t requests;
        std::string answer;
    };
    const std::string source = edit_source("same\n");
    // The first row's source equals the submitted text, so nothing is posted; the last two lack
    // its final newline and go on to the save. An empty reply to the save adds a warning to check
    // first, since the change may already have been made, while an empty reply to the read does
    // not.
    for (const Case& c : std::vector<Case>{
             {{Response::json(200, source)}, 1,
              "nothing changed — `content` is identical to `docs/a.md` on main"},
             {{Response::json(409, R"({"message":"not a file"})")}, 1,
              "`docs/a.md` is not an existing file on o/n's default branch — this edit only changes a text file that "
              "is already there (to add files, use kilnor.vibe_author or push a branch and kilnor.vibe_create). "
              "kilnor said: HTTP 409: not a file"},
             {{Response::json(404, R"({"message":"no repo"})")}, 1,
              "repository `o/n` was not found, or you have no access to it (HTTP 404: no repo)"},
             {{Response::json(200, "null")}, 1, "kilnor answered with an empty body"},
             {{Response::json(200, edit_source("same")), Response::json(200, "")}, 2,
              "kilnor answered with an empty body — the server may still have done it; check before trying "
              "again"},
             {{Response::json(200, edit_source("same")), Response::json(422, R"({"message":"stale base"})")}, 2,
              "HTTP 422: stale base"},
         }) {
        Forge forge;
        for (const Response& reply : c.replies) forge.server.enqueue(reply);
        // The submitted text is the same for every row; only the replies decide the outcome.
        EXPECT_EQ(said(forge.ask("kilnor.vibe_edit_file", edit_args("same\n"))), "FAILED: " + c.answer);
        EXPECT_EQ(forge.server.requests().size(), c.requests) << c.answer;
    }
}
