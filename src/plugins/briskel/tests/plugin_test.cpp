/*
 * Runs the plug-in's verbs against a local HTTP server and compares the wording of answers and
 * errors with the requests the server received. The usual path is to queue a reply with `enqueue`,
 * call a verb with its arguments as JSON text, then look at the result and at `only_request()`.
 * The reply has to be queued before the call that consumes it. Where arguments alone must cause a
 * refusal, no reply is queued and the request list is checked to be empty. Table tests build a new
 * Tracker per row, so requests from one row cannot be counted in the next.
 */
#include "plugins/briskel/tests/briskel_fixture.hpp"

#include "testing/http_server.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using briskel_test::Response;
using briskel_test::Tracker;

namespace {

// An issue page with one row, in the shape the project page route answers with: an object around
// `content`. The user-name route answers with a bare list instead, so this text does not fit
// there.
const char* const kPageOfOne = R"({"content":[{"key":"AB-1","title":"Fix","status":"OPEN","priority":"LOW"}],"totalElements":1})";

// Builds the reply for issue AB-1. `extra` is pasted unchanged before the closing brace, so it
// must be empty or begin with a comma, as in `,"type":{"name":"Bug"}`. `status` is not escaped
// either and must hold no quotes.
std::string issue_json(const std::string& status, const std::string& extra = "") {
    return R"({"key":"AB-1","projectKey":"AB","title":"Fix it","status":")" + status + R"(","priority":"LOW")" +
           extra + "}";
}

} // namespace

// The table is fetched twice and compared row by row, so names, descriptions and their order must
// not change between calls. The size is an ASSERT because the loop would prove nothing on an empty
// table.
TEST(BriskelPlugin, VerbTableIsSixRowsWithOnlyTheTwoWritesFlagged) {
    Tracker t;
    const auto first = t.plugin().verbs();
    const auto second = t.plugin().verbs();
    ASSERT_EQ(first.size(), 6u);
    std::vector<std::string> writes;
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].name, second[i].name);
        EXPECT_EQ(first[i].description, second[i].description);
        EXPECT_TRUE(first[i].name.starts_with("briskel."));
        if (first[i].writes) writes.push_back(first[i].name);
    }
    // Vector equality checks order as well: the create row has to come before the move row.
    EXPECT_EQ(writes, (std::vector<std::string>{"briskel.issue_create", "briskel.issue_move"}));
}

// Verb names match exactly: a capital letter or a trailing space makes the name unknown, and the
// error quotes it unchanged. With a known verb, the missing `key` is found before anything is
// sent.
TEST(BriskelPlugin, UnknownVerbsMissingArgumentsAndNoHubSendNothing) {
    Tracker t;
    EXPECT_EQ(t.call("briskel.Issue", R"({"key":"AB-1"})").error(), "unknown tool `briskel.Issue`");
    EXPECT_EQ(t.call("briskel.issue ", R"({"key":"AB-1"})").error(), "unknown tool `briskel.issue `");
    // Arguments that are not an object count as none.
    EXPECT_EQ(t.call("briskel.issue", "[1]").error(), "missing `key`");
    // A JSON string is not an object either, even when its text would be a good key.
    EXPECT_EQ(t.call("briskel.issue", R"("AB-1")").error(), "missing `key`");
    EXPECT_TRUE(t.server.requests().empty());

    // The plug-in gets its hub client from a function. This one yields a null pointer, which turns
    // `enabled()` false and makes both `call` and `surface_check` give the same `kNoClient` text
    // instead of using the pointer.
    const tallowin::plugins::BriskelPlugin off([] { return std::shared_ptr<const tallowin::hub::HubClient>(); });
    EXPECT_FALSE(off.enabled());
    // This verb also works without arguments, so the refusal here comes from the absent client and
    // not from an argument check.
    const auto refused = off.call("briskel.my_work", base::json::Value::object(), std::nullopt);
    EXPECT_EQ(refused.error(), tallowin::hub::kNoClient);
    EXPECT_EQ(off.surface_check(), std::optional<std::string>(std::string(tallowin::hub::kNoClient)));
    EXPECT_TRUE(t.plugin().enabled());
}

// The `issues` verb has two routes. Without an assignee, or when the assignee is the signed-in
// user with an identity id, it asks for the project's page. For another user name it asks the
// agent-tools list for a window of 50. Targets are compared as whole strings, so the order of the
// query parameters counts too.
TEST(BriskelPlugin, IssuesAsksForThePageOrTheAssigneesWindow) {
    struct Case {
        std::string args;
        std::string target; // after "/briskel"
    };
    // Both prefixes stop just before a value: the page rows go on with the size, the window rows
    // with the user name.
    const std::string page = "/api/projects/AB/artifacts?page=0&size=";
    const std::string window = "/api/agent-tools/projects/AB/artifacts?assignee=";
    // The rows fix how arguments are normalised. A project `ab` is sent as `AB`. The limit
    // defaults to 20 and is held between 1 and 50, so 0 gives 1 and 80 gives 50, and the text "7"
    // counts as a number. `in Progress` becomes `IN_PROGRESS`. `ACTIVE` spreads into three
    // `statuses` on the page route but is left out of the window request. `@@bob` loses its
    // leading signs, and query text is percent-encoded as UTF-8, `ü` being `%C3%BC`.
    for (const Case& c : std::vector<Case>{
             {R"({"project":"ab"})", page + "20&sort=updatedAt&direction=DESC"},
             {R"({"project":"AB","limit":0})", page + "1&sort=updatedAt&direction=DESC"},
             {R"({"project":"AB","limit":80})", page + "50&sort=updatedAt&direction=DESC"},
             {R"({"project":"AB","limit":"7"})", page + "7&sort=updatedAt&direction=DESC"},
             {R"({"project":"AB","status":"in Progress"})",
              page + "20&sort=updatedAt&direction=DESC&status=IN_PROGRESS"},
             {R"({"project":"AB","status":"active","query":"a b"})",
              page + "20&sort=updatedAt&direction=DESC&query=a%20b&statuses=OPEN&statuses=IN_PROGRESS"
                     "&statuses=AWAITING_PROOF"},
             {R"({"project":"AB","status":"DONE"})", page + "20&sort=updatedAt&direction=DESC&status=DONE"},
             // The signed-in user has an identity id: the page, by that id in lower case.
             {R"({"project":"AB","assignee":"ME"})",
              page + "20&sort=updatedAt&direction=DESC&assigneeId=0f8fad5b-d9cb-469f-a165-70867728950e"},
             {R"({"project":"AB","assignee":"Ann"})",
              page + "20&sort=updatedAt&direction=DESC&assigneeId=0f8fad5b-d9cb-469f-a165-70867728950e"},
             {R"({"project":"AB","assignee":"@@bob","status":"ACTIVE"})", window + "bob&limit=50"},
             {R"({"project":"AB","assignee":"bob","status":"open","query":"ü"})",
              window + "bob&limit=50&status=OPEN&query=%C3%BC"},
         }) {
        Tracker t;
        // The expected target decides the reply's shape: a bare list for the window, an object
        // with `content` for the page. Mixing them up would make the reply unreadable and fail the
        // call.
        t.server.enqueue(c.target.starts_with(window) ? Response::json(200, "[]") : Response::json(200, kPageOfOne));
        const auto answer = t.call("briskel.issues", c.args);
        // GoogleTest evaluates the text after `<<` only when the check fails, so `error()` is not
        // asked of a successful answer.
        EXPECT_TRUE(answer) << c.args << ": " << answer.error();
        EXPECT_EQ(t.only_request().target, "/briskel" + c.target) << c.args;
    }
}

// Errors are compared in full, since they tell the caller what to pass instead. A limit of -1 is
// refused although 0 is accepted and raised to 1.
TEST(BriskelPlugin, IssuesRefusesBadArgumentsBeforeAnyRequest) {
    struct Case {
        std::string args;
        std::string error;
    };
    // A lone `@` leaves no name once the sign is dropped. The name of 101 characters is refused
    // too, and its error quotes the first 60 characters followed by an ellipsis, so a long
    // argument does not fill the message. A project key may not start with a digit.
    for (const Case& c : std::vector<Case>{
             {R"({"project":"AB","limit":-1})", "`limit` must be a whole number ≥ 0, got -1"},
             {R"({"project":"AB","assignee":"@"})", "`assignee` must be `me`, a username or an identity id, got `@`"},
             {R"({"project":"AB","assignee":"a b"})",
              "`assignee` must be `me`, a username or an identity id, got `a b`"},
             {R"({"project":"AB","assignee":")" + std::string(101, 'x') + "\"}",
              "`assignee` must be `me`, a username or an identity id, got `" + std::string(60, 'x') + "…`"},
             {R"({"project":"1AB"})",
              "`project` must be a project key like PROJ (a letter, then letters and digits), got `1AB` — "
              "briskel.projects lists them"},
             {R"({"project":"AB","status":"later"})",
              "`status` must be one of OPEN, IN_PROGRESS, AWAITING_PROOF, DONE, DEFERRED, DECLINED, ACTIVE, got "
              "`later`"},
         }) {
        Tracker t;
        EXPECT_EQ(t.call("briskel.issues", c.args).error(), c.error) << c.args;
        // No reply was queued; the empty list shows that the refusal came before any traffic.
        EXPECT_TRUE(t.server.requests().empty()) << c.args;
    }
}

// With an empty identity id, `me` falls back to the user name and so takes the window route rather
// than the page. With the user name empty as well, there is nobody to ask for and the call is
// refused. `myself` means the same as `me`, and the error names it `me`.
TEST(BriskelPlugin, MeWithoutAnIdentityUsesTheUserNameOrSaysWhoIsMissing) {
    Tracker named("", "ann");
    named.server.enqueue(Response::json(200, "[]"));
    EXPECT_TRUE(named.call("briskel.issues", R"({"project":"AB","assignee":"me"})"));
    EXPECT_EQ(named.only_request().target, "/briskel/api/agent-tools/projects/AB/artifacts?assignee=ann&limit=50");

    Tracker nobody("", "");
    EXPECT_EQ(nobody.call("briskel.issues", R"({"project":"AB","assignee":"myself"})").error(),
              "`assignee` is `me`, but the session does not say who you are — pass a username");
    EXPECT_TRUE(nobody.server.requests().empty());
}

// The window request does not carry `ACTIVE`, so the plug-in has to filter the returned rows
// itself. Of the four rows, AB-1 and AB-3 stay: white space around a status is ignored, while its
// letter case is not. The heading counts what is left, 2, and not the 4 received.
TEST(BriskelPlugin, ActiveWithAUserNameKeepsOnlyOpenRows) {
    Tracker t;
    t.server.enqueue(Response::json(200, R"([{"key":"AB-1","status":"OPEN"},{"key":"AB-2","status":"DONE"},
        {"key":"AB-3","status":" AWAITING_PROOF "},{"key":"AB-4","status":"in_progress"}])"));
    const auto answer = t.call("briskel.issues", R"({"project":"AB","assignee":"bob","status":"active"})");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_NE(answer->find("AB-1"), std::string::npos);
    EXPECT_NE(answer->find("AB-3"), std::string::npos);
    EXPECT_EQ(answer->find("AB-2"), std::string::npos);
    EXPECT_EQ(answer->find("AB-4"), std::string::npos); // the tracker's words, case and all
    // The heading also says that the search covered the newest 50 issues, so a short list is not
    // mistaken for everything assigned to that user.
    EXPECT_TRUE(answer->starts_with("AB — 2 issues assigned to @bob (status active (open, in progress, awaiting "
                                    "proof)) among the project's newest 50"));
}

// Each reply must end in one exact sentence. An empty body, a blank one and a JSON `null` share
// the same wording. The HTML row spells its content type in mixed case with a charset added.
// Statuses 403 and 404 are worded alike, apart from the code and the server's message at the end.
TEST(BriskelPlugin, RepliesThatAreNotRecordsFailAsOneSentence) {
    struct Case {
        Response reply;
        std::string error;
    };
    for (const Case& c : std::vector<Case>{
             {Response::json(200, ""), "briskel answered with an empty body"},
             {Response::json(200, "  \n"), "briskel answered with an empty body"},
             {Response::json(200, "null"), "briskel answered with an empty body"},
             {Response::text(200, "<html><title>Sign in</title></html>", "Text/HTML; charset=utf-8"),
              "the server answered with an HTML page, not JSON — that surface may not be mounted on this "
              "Meridel"},
             {Response::json(404, R"({"message":"gone"})"),
              "issue `AB-1` was not found, or you have no access to it (HTTP 404: gone)"},
             {Response::json(403, R"({"message":"private"})"),
              "issue `AB-1` was not found, or you have no access to it (HTTP 403: private)"},
         }) {
        Tracker t;
        t.server.enqueue(c.reply);
        // The argument `#ab-1` is cleaned before use: the sign is dropped and the letters raised,
        // so both the request path and the error say `AB-1`.
        EXPECT_EQ(t.call("briskel.issue", R"({"key":"#ab-1"})").error(), c.error);
        EXPECT_EQ(t.only_request().target, "/briskel/api/artifacts/AB-1");
    }
    // A value and then more: the reader's own sentence and the body's start.
    Tracker t;
    // The object before ` x` would be a good record on its own; the trailing text must still fail
    // the whole reply.
    t.server.enqueue(Response::json(200, R"({"key":"AB-1"} x)"));
    const auto error = t.call("briskel.issue", R"({"key":"AB-1"})").error();
    // Two fixed parts of the sentence are checked, leaving what stands between them free to vary.
    EXPECT_TRUE(error.find("does not understand for this call") != std::string::npos) << error;
    EXPECT_TRUE(error.ends_with(": it is not JSON")) << error;
}

// The reply holds both lists a dashboard must have, empty, which is the least that lets `my_work`
// succeed. The headers are then read from the request that was really received.
TEST(BriskelPlugin, EveryRequestCarriesTheSessionsTokenAndAcceptsJson) {
    Tracker t;
    t.server.enqueue(Response::json(200, R"({"projects":[],"myArtifacts":[]})"));
    ASSERT_TRUE(t.call("briskel.my_work"));
    const auto r = t.only_request();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/briskel/api/dashboard");
    EXPECT_EQ(r.header("authorization"), std::optional<std::string>("Bearer meridel-token"));
    EXPECT_EQ(r.header("accept"), std::optional<std::string>("application/json"));
    EXPECT_EQ(r.header("user-agent"), std::optional<std::string>("tallowin/0.15.0"));
}

// A 200 without the call's own fields is no answer: never a made-up record,
// and a write so answered is not reported as done.
TEST(BriskelPlugin, RepliesWithoutTheirOwnFieldsAreRefused) {
    // `says` is a part of the expected error, not the whole of it. `write` marks the verbs that
    // change the tracker and defaults to false, so read rows can leave it out.
    struct Case {
        const char* verb;
        const char* args;
        Response reply;
        const char* says;
        bool write = false;
    };
    // A missing key, a blank key and a key of white space are refused alike. For a blank key in a
    // list the error gives the row, counted from zero: the second project is `[1].key`. The last
    // row is a move answered by 204: the HTTP status means success, but without an issue in the
    // body the new status is unknown, so the call fails.
    const Case cases[] = {
        {"briskel.my_work", "{}", Response::json(200, "{}"), "it has no `projects`"},
        {"briskel.my_work", "{}", Response::json(200, R"({"error":"busy"})"), "it has no `projects`"},
        {"briskel.issue", R"({"key":"AB-1"})", Response::json(200, R"({"title":"x"})"), "it has no `key`"},
        {"briskel.issue", R"({"key":"AB-1"})", Response::json(200, "[]"), "it is a list where an object belongs"},
        // A key that is there but blank is no key.
        {"briskel.issue", R"({"key":"AB-1"})", Response::json(200, R"({"key":"","title":"Fix the login","type":"TASK"})"),
         "it has no `key`"},
        {"briskel.projects", "{}", Response::json(200, R"([{"key":"AB","name":"a"},{"key":"  ","name":"n"}])"),
         "it has no `[1].key`"},
        {"briskel.issue_create", R"({"project":"AB","title":"x"})", Response::json(201, R"({"key":"","title":"x"})"),
         "it has no `key`", true},
        {"briskel.projects", "{}", Response::json(200, "null"), "briskel answered with an empty body"},
        {"briskel.projects", "{}", Response::text(204, ""), "briskel answered with an empty body"},
        {"briskel.projects", "{}", Response::json(200, R"([{"name":"n"}])"), "it has no `key`"},
        {"briskel.issue_create", R"({"project":"AB","title":"x"})", Response::json(200, R"({"error":"nope"})"),
         "it has no `key`", true},
        {"briskel.issue_create", R"({"project":"AB","title":"x"})", Response::json(200, "{}"), "it has no `key`",
         true},
        {"briskel.issue_move", R"({"key":"AB-1","to":"done"})", Response::text(204, ""),
         "briskel answered with an empty body", true},
    };
    for (const Case& c : cases) {
        Tracker t;
        t.server.enqueue(c.reply);
        const auto answer = t.call(c.verb, c.args);
        // An ASSERT, because the checks below read `error()`, which a successful answer does not
        // have.
        ASSERT_FALSE(answer) << c.verb << " " << c.reply.chunks.size() << ": " << *answer;
        EXPECT_NE(answer.error().find(c.says), std::string::npos) << c.verb << ": " << answer.error();
        // Comparing with `c.write` tests both directions: a write must warn to check before trying
        // again, since the change may have been made, and a read must not carry that warning.
        EXPECT_EQ(answer.error().find("check before trying again") != std::string::npos, c.write)
            << c.verb << ": " << answer.error();
        // `Filed` opens the success text of `issue_create`, so it must not turn up in an error.
        EXPECT_EQ(answer.error().find("Filed"), std::string::npos) << answer.error();
    }
}

// The project list is always fetched whole and filtered in the plug-in, as the target without a
// query shows.
TEST(BriskelPlugin, ProjectsFilterLocallyInAnyCase) {
    std::string many = "[";
    // Builds P0 to P99, with a comma before every row but the first. A hundred rows reach the
    // tracker's maximum, which brings out the note about it.
    for (int i = 0; i < 100; ++i)
        many += (i ? "," : "") + std::string(R"({"key":"P)") + std::to_string(i) + R"(","name":"Alpha","artifactCount":3})";
    many += "]";
    Tracker t;
    t.server.enqueue(Response::json(200, many));
    auto all = t.call("briskel.projects");
    ASSERT_TRUE(all) << all.error();
    EXPECT_TRUE(all->starts_with("briskel projects you can see (100):\n- P0 — Alpha · 3 issues, 0 surges\n"));
    // 60 of the 100 rows are printed and the other 40 are given as a number.
    EXPECT_NE(all->find("(+40 more — narrow with query)\n(briskel lists at most 100 projects)\n"), std::string::npos);
    EXPECT_EQ(t.only_request().target, "/briskel/api/agent-tools/projects"); // no query is sent

    Tracker q;
    // The query is found in the key of the first row and, in another case, in the name of the
    // second. The other two rows do not contain it.
    q.server.enqueue(Response::json(200, R"([{"key":"ABC","name":"x"},{"key":"ZZ","name":"the abc team"},
        {"key":"ZY","name":"İstanbul"},{"key":"Q","name":"none"}])"));
    EXPECT_EQ(*q.call("briskel.projects", R"({"query":"ABC"})"),
              "briskel projects matching `ABC` (2):\n- ABC — x · 0 issues, 0 surges\n"
              "- ZZ — the abc team · 0 issues, 0 surges\n");
    Tracker full;
    // Lowering `İ` gives two code points, `i` and a combining dot, and the query is written with
    // both. Lowering only ASCII letters would miss this row.
    full.server.enqueue(Response::json(200, R"([{"key":"ZY","name":"İstanbul"}])"));
    EXPECT_TRUE(full.call("briskel.projects", R"({"query":"i̇st"})")->starts_with("briskel projects matching"));

    // Having no projects at all and having none that match are told apart: the second answer says
    // how many were searched, here 1.
    Tracker none;
    none.server.enqueue(Response::json(200, "[]"));
    EXPECT_EQ(*none.call("briskel.projects"), "You can see no briskel projects.");
    Tracker miss;
    miss.server.enqueue(Response::json(200, R"([{"key":"A"}])"));
    EXPECT_EQ(*miss.call("briskel.projects", R"({"query":"zz"})"),
              "No briskel project matches `zz` (of the 1 you can see).");
}

// The request body holds just the fields that were passed, in a fixed order, because it is
// compared as text.
TEST(BriskelPlugin, CreateSendsOnlyWhatWasGivenAndNamesADefaultType) {
    Tracker t;
    // The tracker answers with type `Task` although `Epicc` was asked for, as it does when it
    // falls back to its default type.
    t.server.enqueue(Response::json(200, issue_json("OPEN", R"(,"type":{"name":"Task"})")));
    const auto answer = t.call("briskel.issue_create", R"({"project":"ab","title":" Fix it ","type":"Epicc",
        "priority":"low"})");
    ASSERT_TRUE(answer) << answer.error();
    const auto r = t.only_request();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/briskel/api/projects/AB/artifacts");
    EXPECT_EQ(r.header("content-type"), std::optional<std::string>("application/json"));
    // The title is trimmed and the priority raised to capitals, but the type goes out as typed,
    // under the name `typeName`.
    EXPECT_EQ(r.body, R"({"title":"Fix it","typeName":"Epicc","priority":"LOW"})");
    // The note about the type comes from comparing the type asked for with the one in the reply.
    // The link is built from the server's base address and the key that was answered.
    EXPECT_EQ(*answer, "Filed AB-1 — Fix it [OPEN · LOW] as Task\n"
                       "(the studio has no type named `Epicc`, so briskel used its default type, Task)\n" +
                           t.server.base_url() + "/briskel/projects/AB/artifacts/AB-1\n");

    // `bug` and `Bug` differ only in case, which counts as the same type, so no note is added.
    Tracker plain;
    plain.server.enqueue(Response::json(200, issue_json("OPEN", R"(,"type":{"name":"Bug"})")));
    const auto bug = plain.call("briskel.issue_create", R"({"project":"AB","title":"x","type":"bug"})");
    EXPECT_EQ(bug->find("no type named"), std::string::npos);
    // Fields that were not passed are left out of the body altogether, not sent as null or empty
    // text.
    Tracker only_title;
    only_title.server.enqueue(Response::json(200, issue_json("OPEN")));
    ASSERT_TRUE(only_title.call("briskel.issue_create", R"({"project":"AB","title":"x"})"));
    EXPECT_EQ(only_title.only_request().body, R"({"title":"x"})");
}

TEST(BriskelPlugin, CreateAndMoveRefuseBeforeSendingAndWordA403AsARefusal) {
    Tracker t;
    // 256 characters is the first length refused; the call with 255 further down passes, which
    // fixes the limit from both sides.
    EXPECT_EQ(t.call("briskel.issue_create", R"({"project":"AB","title":")" + std::string(256, 't') + "\"}").error(),
              "`title` is too long (256 characters; at most 255)");
    EXPECT_EQ(t.call("briskel.issue_create", R"({"project":"AB","title":"  "})").error(), "`title` is empty");
    // The error lists every word `to` takes, the target statuses as well as the action names such
    // as `START` and `DEFER`.
    EXPECT_EQ(t.call("briskel.issue_move", R"({"key":"AB-1"})").error(),
              "missing `to` (one of OPEN, REOPEN, IN_PROGRESS, START, AWAITING_PROOF, AWAIT_PROOF, DONE, DEFERRED, "
              "DEFER, DECLINED, DECLINE)");
    // Must stand before the next call, which does send a request to this same server.
    EXPECT_TRUE(t.server.requests().empty());
    t.server.enqueue(Response::json(200, issue_json("OPEN")));
    EXPECT_TRUE(t.call("briskel.issue_create", R"({"project":"AB","title":")" + std::string(255, 't') + "\"}"));

    // On a write, a 403 is worded as a refusal to change something and names the target: the
    // project for a create, the issue for a move. As the whole text is compared, the warning to
    // check before trying again must be absent here.
    Tracker create;
    create.server.enqueue(Response::json(403, R"({"message":"no"})"));
    EXPECT_EQ(create.call("briskel.issue_create", R"({"project":"AB","title":"x"})").error(),
              "briskel refused to change project `AB`: it does not exist, or you cannot contribute to it (HTTP 403: no)");
    Tracker move;
    move.server.enqueue(Response::json(403, R"({"message":"no"})"));
    EXPECT_EQ(move.call("briskel.issue_move", R"({"key":"AB-1","to":"done"})").error(),
              "briskel refused to change issue `AB-1`: it does not exist, or you cannot contribute to it (HTTP 403: no)");
}

// A move is a POST to a path named after the action, not the status: `in progress` goes to `start`
// and `OPEN` to `reopen`. The answer reports the status in the reply, never merely the one asked
// for.
TEST(BriskelPlugin, MovesPostToTheirActionAndSayWhatTheTrackerAnswered) {
    struct Case {
        std::string args;
        std::string status; // the answered issue's
        std::string target;
        std::string body;
        std::string first_line;
        bool reason_not_sent = false;
    };
    // In the second row the tracker answers `OPEN` to a move to `IN_PROGRESS`, so the text names
    // both. The third answers `open`, which counts as reached, since case is ignored here. A
    // reason is sent when deferring; with `done` it is dropped and the answer says so. Without a
    // reason the body is `{}`, not empty.
    for (const Case& c : std::vector<Case>{
             {R"({"key":"AB-1","to":"await-proof"})", "AWAITING_PROOF", "await-proof", "{}",
              "AB-1 is now AWAITING_PROOF — Fix it"},
             {R"({"key":"AB-1","to":"in progress"})", "OPEN", "start", "{}",
              "AB-1 — briskel answered with status OPEN (asked for IN_PROGRESS) — Fix it"},
             {R"({"key":"AB-1","to":"OPEN"})", "open", "reopen", "{}", "AB-1 is now open — Fix it"},
             {R"({"key":"AB-1","to":"done","reason":"shipped"})", "DONE", "done", "{}", "AB-1 is now DONE — Fix it",
              true},
             {R"({"key":"AB-1","to":"defer","reason":"later"})", "DEFERRED", "defer", R"({"reason":"later"})",
              "AB-1 is now DEFERRED — Fix it"},
             {R"({"key":"AB-1","to":"decline"})", "DECLINED", "decline", "{}", "AB-1 is now DECLINED — Fix it"},
         }) {
        Tracker t;
        t.server.enqueue(Response::json(200, issue_json(c.status)));
        const auto answer = t.call("briskel.issue_move", c.args);
        ASSERT_TRUE(answer) << c.args << ": " << answer.error();
        const auto r = t.only_request();
        EXPECT_EQ(r.target, "/briskel/api/artifacts/AB-1/" + c.target) << c.args;
        EXPECT_EQ(r.body, c.body) << c.args;
        // The added line break makes `first_line` the complete first line and not just its
        // beginning.
        EXPECT_TRUE(answer->starts_with(c.first_line + "\n")) << *answer;
        // Compared with the flag so that the note must appear when a reason was dropped and must
        // be absent otherwise.
        EXPECT_EQ(answer->find("(the reason was not sent — briskel records one only when deferring or declining)") !=
                      std::string::npos,
                  c.reason_not_sent)
            << c.args;
    }
}
