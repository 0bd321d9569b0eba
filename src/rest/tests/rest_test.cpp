/*
 * Runs the REST layer against local HTTP servers with queued replies and pins, word for word in
 * most cases, the sentence a failed call shows. The usual path is to enqueue a reply, build a
 * request, send() it, hand the outcome to a reader and compare display(). A server gives out its
 * replies in the order they were queued, so the order of enqueue calls must match the order of
 * sends. Table tests start a new server for each row, which keeps a reply one row left behind from
 * reaching the next. What the servers recorded then shows which requests went out, and with what
 * headers.
 */
#include "rest/rest.hpp"

#include "rest/tests/error_bodies.hpp"
#include "testing/http_server.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace plugins = tallowin::plugins;
namespace util = tallowin::plugins::util;
using testing_support::HttpServer;
using testing_support::Response;
using namespace std::chrono_literals;

namespace {

// The limit for tests where time is not the subject, the same 30 s an Endpoint has by default.
// Tests of the limit itself pass their own short one, far below the 20 s their servers hold a
// reply back.
constexpr auto kLimit = 30s;
// The whole sentence for an HTML page that came with a success status. Reads and writes share it:
// a write that gets such a page shows these words alone, without the advice to check whether the
// server did it.
constexpr std::string_view kHtmlNotJson =
    "the server answered with an HTML page, not JSON — that surface may not be mounted on this Meridel";

// A GET read by read_reply, which hands back the body as it is without parsing JSON. The default
// token may travel over plain http here because the test servers listen on loopback addresses; for
// another host send() would refuse before anything went out.
std::expected<plugins::Reply, plugins::SurfaceError> get(const HttpServer& server, std::string_view path = "/x",
                                                         std::optional<std::string_view> token = "t0k") {
    return util::read_reply(util::build_get(server.base_url() + std::string(path), token, kLimit).send());
}

// A reply that reads gives "no failure", which no table expects, so a success where a failure was
// due shows up as an ordinary mismatch instead of error() being called on an expected that holds a
// value.
std::string failure_of(const HttpServer& server) {
    auto reply = get(server);
    return reply ? "no failure" : reply.error().display();
}

} // namespace

// Rows come down to three questions: which member holds the words, what goes in the parentheses,
// and how the words are tidied. A code is left out when the words already hold it ("E1 happened"
// with code E1). Without a code the error member may fill the parentheses, as in "bad (why)", but
// a code that is present and not a string, like 7, shows nothing and keeps the error out as well.
TEST(RestReply, FailedStatusesShowTheServicesOwnWords) {
    struct Case {
        Response response;
        std::string expected;
    };
    // Longer than the 300 characters a sentence shows. Alone it is cut at 300. After "ab " the cut
    // falls at 3 + 297 characters, as the only space is too near the start to fall back to. After
    // 200 letters and a space the cut at 300 would split the second word, so the text ends at that
    // space and only the first word is shown.
    const std::string long_text(350, 'z');
    const Case cases[] = {
        {Response::json(500, R"({"message":"boom","code":"E1"})"), "HTTP 500: boom (E1)"},
        {Response::json(409, R"({"message":"E1 happened","code":"E1"})"), "HTTP 409: E1 happened"},
        {Response::json(400, R"({"message":"bad","code":7,"error":"hidden"})"), "HTTP 400: bad"},
        {Response::json(400, R"({"message":"bad","error":"why"})"), "HTTP 400: bad (why)"},
        {Response::json(422, "{\"message\":\"two\\nlines\\u202e\"}"), "HTTP 422: two lines"},
        {Response::text(404, "<!DOCTYPE html><html><head><title>\n Not   Here </title></head></html>", "text/html"),
         "HTTP 404: Not Here"},
        {Response::text(502, "<html><body><h1>Bad</h1> gateway</body></html>", "text/html"), "HTTP 502: Bad gateway"},
        {Response::text(503, " \n "), "HTTP 503"},
        // Each family words one body alike, whichever member holds the words.
        {Response::json(401, R"({"error":"unauthorized"})"), "HTTP 401: unauthorized"},
        {Response::json(401, R"({"error":"unauthorized","code":"E401"})"), "HTTP 401: unauthorized (E401)"},
        {Response::json(401, R"({"error":{"message":"token expired","code":"T1"}})"), "HTTP 401: token expired (T1)"},
        {Response::json(403, R"({"detail":"You may not see this."})"), "HTTP 403: You may not see this."},
        {Response::json(400, R"({"type":"about:blank","title":"Bad Request","status":400})"), "HTTP 400: Bad Request"},
        {Response::json(418, R"({"status":418,"error":{}})"), "HTTP 418"},
        {Response::json(500, R"([1,2])"), "HTTP 500"},
        {Response::json(429, R"("slow down, please")"), "HTTP 429: slow down, please"},
        {Response::text(500, long_text), "HTTP 500: " + std::string(300, 'z') + "…"},
        {Response::text(500, "ab " + long_text), "HTTP 500: ab " + std::string(297, 'z') + "…"},
        {Response::text(500, std::string(200, 'w') + " " + long_text), "HTTP 500: " + std::string(200, 'w') + "…"},
        {Response::text(500, "  first line  \r\nsecond line"), "HTTP 500: first line"},
        {Response::text(500, "bad byte \xE9 here"), "HTTP 500: bad byte \\xE9 here"},
        {Response::text(500, "\x80\x99 quoted", "text/plain; charset=windows-1252"), "HTTP 500: €™ quoted"},
        {Response::json(500, R"({"message": "cut)"), "HTTP 500"},
        {Response::text(500, "<?xml version=\"1.0\"?><Error><Message>denied</Message></Error>", "text/xml"),
         "HTTP 500: denied"},
        // A page without a title is its visible words, its marks undone.
        {Response::text(503,
                        "<html><head><style>body { color: red }</style><script>var x = \"<b>\";</script></head>"
                        "<body><!-- note --><p>Service &mdash; down &amp; out &#8230; &#x263A;</p></body></html>",
                        "text/html"),
         "HTTP 503: Service — down & out … ☺"},
        {Response::text(404, "<title>A &amp; B</title>", "text/html"), "HTTP 404: A & B"},
        {Response::text(500, "\x1b[31merror\x1b[0m: no \x1b]0;title\x07" "disk"), "HTTP 500: error: no disk"},
        // A stack trace is its first line (a Python one its last).
        {Response::text(500, "java.lang.IllegalStateException: boom\n\tat com.x.Y.run(Y.java:12)\n\tat java.lang.Thread"),
         "HTTP 500: java.lang.IllegalStateException: boom"},
        {Response::json(500, R"json({"message":"NullPointerException: x\n    at a.b(c.java:1)\n    at d.e(f.java:2)"})json"),
         "HTTP 500: NullPointerException: x"},
        {Response::text(500, "Traceback (most recent call last):\n  File \"app.py\", line 3, in <module>\nValueError: bad"),
         "HTTP 500: ValueError: bad"},
        // The common shapes of a service's words.
        {Response::json(422, R"({"errors":[{"detail":"name is taken"},{"detail":"too long"}]})"), "HTTP 422: name is taken"},
        {Response::json(422, R"({"errors":[{"message":"m1","path":["a"]}]})"), "HTTP 422: m1"},
        {Response::json(400, R"({"errors":["plain words"]})"), "HTTP 400: plain words"},
        {Response::json(400, R"({"message":["title must not be empty","body too long"]})"),
         "HTTP 400: title must not be empty"},
        {Response::json(400, R"({"message":{"message":"inner words"}})"), "HTTP 400: inner words"},
        {Response::json(400, R"([{"message":"first of a list"}])"), "HTTP 400: first of a list"},
        {Response::json(400, R"({"error":"invalid_grant","error_description":"The code has expired"})"),
         "HTTP 400: The code has expired (invalid_grant)"},
        {Response::text(401, "").with_header("WWW-Authenticate",
                                             R"(Bearer realm="x", error="invalid_token", error_description="The token \"t\" expired")"),
         "HTTP 401: The token \"t\" expired"},
        {Response::text(429, "").with_header("Retry-After", "30"), "HTTP 429 — try again in 30 s"},
        {Response::json(429, R"({"message":"slow down"})").with_header("Retry-After", "120"),
         "HTTP 429: slow down — try again in 2 min"},
        {Response::text(503, "").with_header("Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"),
         "HTTP 503 — try again after Wed, 21 Oct 2026 07:28:00 GMT"},
        {Response::json(500, "\xEF\xBB\xBF{\"message\":\"after a mark\"}"), "HTTP 500: after a mark"},
        // Marks in a service's words are read as a page's would be; a "<" that opens no tag stays.
        {Response::json(429, R"({"message":"<b>Quota</b> exceeded &amp; try later<br>now &#8212; sorry"})"),
         "HTTP 429: Quota exceeded & try later now — sorry"},
        {Response::json(400, R"({"message":"expected <id> after a < b"})"), "HTTP 400: expected <id> after a < b"},
        {Response::text(401, "").with_header("WWW-Authenticate",
                                             R"(Bearer error="invalid_token", error_description="The token <i>expired</i> &amp; is gone")"),
         "HTTP 401: The token expired & is gone"},
        // Words far longer than the part of the body that is kept still show as far as they came.
        {Response::json(503, "{\"message\":\"" + [] {
             // 40,000 words of 5 bytes make 200,000 bytes, well past the 64 KiB of an error body
             // that are kept. The closing quote and brace are therefore lost, and the message has
             // to be read from a JSON string that never ends.
             std::string words;
             for (int i = 0; i < 40'000; ++i) words += "word ";
             return words;
         }() + "\"}"),
         "HTTP 503: " + [] {
             // Sixty words joined by spaces are 4 + 59 * 5 = 299 characters. The 300th is the
             // space after the last of them, which is dropped before the "…" is added, so the
             // sentence ends in a whole word.
             std::string shown = "word";
             for (int i = 1; i < 60; ++i) shown += " word";
             return shown;
         }() + "…"},
        // A compressed body the server sent unasked is undone.
        {Response::text(500, std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x02\x03\xAB\x56\xCA\x4D\x2D\x2E\x4E\x4C\x4F\x55\xB2\x52\xAA\xCA\x2C\x28\x48\x4D\x51\x28\xCF\x2F\x4A\x29\x56\xAA\x05\x00\x62\x02\x52\x1D\x1A\x00\x00\x00", 46), "application/json").with_header("Content-Encoding", "gzip"),
         "HTTP 500: zipped words"},
    };
    for (const auto& c : cases) {
        HttpServer server;
        server.enqueue(c.response);
        EXPECT_EQ(failure_of(server), c.expected);
    }
}

// The shared bodies run up to about 5,000,000 bytes, more than both the 64 KiB kept of an error
// body and the 4 MiB cap on a good one. A failed status must still come out as its own HTTP
// sentence and not as TooLarge. This works for the long JSON bodies because their message stands
// before the trace and so lies within the part that is kept.
TEST(RestReply, AnErrorBodyIsReadWholeBeforeItsMessageIsCut) {
    for (const auto& body : rest_test::error_bodies()) {
        HttpServer server;
        server.enqueue(body.response);
        const std::string shown = failure_of(server);
        EXPECT_EQ(shown, body.shown) << body.name;
        // The exact match above already fixes the sentence. This check also holds the table's own
        // expected words to the rule, so an entry in error_bodies() that let markup, a trace or a
        // replacement character through would fail here.
        EXPECT_TRUE(rest_test::shows_only_the_message(shown)) << body.name << ": " << shown;
    }
    // A title far into the page still names it.
    HttpServer server;
    // The title starts after 712 bytes, beyond the 300 characters a sentence shows. It must be
    // looked for in the whole page before anything is cut; otherwise the sentence would show the
    // run of letters that comes first.
    server.enqueue(Response::text(500, "<html><body>" + std::string(700, 'a') + "<title>late</title></body></html>",
                                  "text/html"));
    EXPECT_EQ(failure_of(server), "HTTP 500: late");
}

// Four replies are queued and each call of send() takes the next, so the blocks below cannot be
// reordered without reordering the queue. They cover a page, a blank body, a broken array and an
// empty array with a line break after it.
TEST(RestReply, HtmlInsteadOfJsonAndBlankBodies) {
    HttpServer server;
    // Neither the capitals in the content type nor the charset after it keep this reply from being
    // named an HTML page.
    server.enqueue(Response::text(200, "<html>welcome</html>", "TEXT/HTML; charset=x"));
    server.enqueue(Response::text(200, "  \n"));
    server.enqueue(Response::text(200, "[1,"));
    server.enqueue(Response::text(200, "[]\n"));
    auto send = [&] { return util::build_get(server.base_url() + "/x", "t", kLimit).send(); };

    const auto html = util::read_json<std::vector<int>>(send());
    ASSERT_FALSE(html);
    EXPECT_EQ(html.error().display(), kHtmlNotJson);

    // A blank body is given to the JSON reader as null. T is an optional here so that null has a
    // value to become, which lets the test tell a reply that held nothing from a list without
    // items.
    const auto blank = util::read_json<std::optional<std::vector<int>>>(send());
    // The text after << is evaluated only when the check fails, so error() is not called on a
    // reply that read well. The same holds for the other checks in this file that print an error.
    ASSERT_TRUE(blank) << blank.error().display();
    EXPECT_FALSE(blank->has_value());

    // The body arrives whole as far as HTTP is concerned, but its text stops inside the array.
    // That makes it a Decode failure. A connection that ends too early is a Network failure with
    // different words, even though both speak of being cut short.
    const auto broken = util::read_json<std::vector<int>>(send());
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind, plugins::SurfaceError::Kind::Decode);
    // In words, without the reader's wording or the body itself.
    EXPECT_EQ(broken.error().display(), "the service answered something tallowin does not understand for this call: it was cut short");

    EXPECT_EQ(util::read_json<std::vector<int>>(send()), std::vector<int>{});
}

// What stopped a 200 from reading is said as the cause, never the reader's words.
TEST(RestReply, ASuccessfulReplyThatDoesNotReadSaysWhy) {
    struct Case {
        Response response;
        std::string says; // "" for a reply that reads
    };
    // Two hundred brackets opened and closed again, so the text is balanced and correct JSON.
    // Inside the object of its row it makes 201 levels, and depth is the one thing that can stop
    // it from being read.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    // Each failing row has a cause of its own. 1e999 is well-formed but beyond the range of a
    // double; "[1,2" ends before its brackets close and counts as cut short; a missing value in
    // the middle of a finished object is simply not JSON. A byte order mark at the start is
    // skipped.
    const Case cases[] = {
        {Response::json(200, "\xEF\xBB\xBF{\"id\":\"z\"}"), ""},
        {Response::text(200, std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x02\x03\xAB\x56\xCA\x4C\x51\xB2\x52\xAA\x52\xAA\x05\x00\xD2\xAA\xD7\x8A\x0A\x00\x00\x00", 30), "application/json").with_header("Content-Encoding", "gzip"), ""},
        {Response::json(200, R"({"id":"z","n":1e999})"), "it holds a number too large to read"},
        {Response::json(200, R"({"id":"z","n":)" + deep + "}"), "it is nested deeper than tallowin reads"},
        {Response::json(200, R"({"id":"z","n":[1,2)"), "it was cut short"},
        {Response::json(200, R"({"id":})"), "it is not JSON"},
    };
    for (const auto& c : cases) {
        HttpServer server;
        server.enqueue(c.response);
        const auto read = util::read_json<base::json::Value>(util::build_get(server.base_url() + "/x", "t", kLimit).send());
        // A row without words must hold a string member "id" with the value "z", because the lines
        // below follow find() and as_string() without checking them first.
        if (c.says.empty()) {
            ASSERT_TRUE(read) << read.error().display();
            EXPECT_EQ(*read->find("id")->as_string(), "z");
            // The request asks for an uncompressed reply. The row with a gzip body thus shows a
            // server that compresses all the same, and the body must still be undone before it is
            // parsed.
            EXPECT_EQ(server.requests().at(0).header("accept-encoding"), std::optional<std::string>("identity"));
            continue;
        }
        ASSERT_FALSE(read) << c.says;
        EXPECT_EQ(read.error().display(),
                  "the service answered something tallowin does not understand for this call: " + c.says);
    }
}

// The cap is inclusive: 4,194,304 bytes are read and one more is refused. The larger body is sent
// twice, the second time chunked. Chunked framing announces no total length, so there the excess
// can be noticed only by counting the bytes as they arrive.
TEST(RestReply, BodiesUpToTheCapAreRead) {
    HttpServer server;
    const std::string exact(plugins::kReplyCap, 'a');
    server.enqueue(Response::text(200, exact));
    server.enqueue(Response::text(200, exact + "b"));
    server.enqueue(Response::text(200, exact + "b").with_framing(Response::Framing::Chunked));

    const auto whole = get(server);
    ASSERT_TRUE(whole) << whole.error().display();
    EXPECT_EQ(whole->body.size(), plugins::kReplyCap);
    for (int i = 0; i < 2; ++i) {
        const auto over = get(server);
        ASSERT_FALSE(over);
        // The number is written out here instead of using kReplyCap, so a change to the cap fails
        // this test, and the sentence below that names 4 MiB gets looked at with it.
        EXPECT_EQ(over.error(), plugins::SurfaceError::too_large(4194304));
        EXPECT_EQ(over.error().display(), "the response was larger than the 4 MiB cap (4194304 bytes) — ask for less");
    }
}

// The unit is the largest one that divides the cap evenly: 3072 is 3 * 1024 and reads as 3 KiB,
// and 4,194,304 in the test above reads as 4 MiB. 1000 is no multiple of 1024 and stays in bytes,
// since rounding it would name a cap that is not the real one.
TEST(RestReply, TooLargeNamesItsCapInTheLargestWholeUnit) {
    EXPECT_EQ(plugins::SurfaceError::too_large(3072).display(),
              "the response was larger than the 3 KiB cap (3072 bytes) — ask for less");
    EXPECT_EQ(plugins::SurfaceError::too_large(1000).display(),
              "the response was larger than the 1000 B cap (1000 bytes) — ask for less");
}

// One limit of 300 ms has to cover the whole exchange. The first reply holds its head back for 20
// s; the second sends its head and "[1," at once and then stalls. A limit on the wait for the head
// alone would pass the first round and hang in the second.
TEST(RestReply, TheOverallLimitCoversASlowHeadAndASlowBody) {
    HttpServer server;
    Response slow_head = Response::json(200, "{}");
    slow_head.head_delay = 20s;
    server.enqueue(slow_head);
    server.enqueue(Response::json(200, "").with_chunk("[1,", 0ms).with_chunk("2]", 20s));

    for (int i = 0; i < 2; ++i) {
        const auto started = std::chrono::steady_clock::now();
        auto reply = util::read_reply(util::build_get(server.base_url() + "/x", "t", 300ms).send());
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().display(), "network: timed out after 0.3 s");
        // 15 s lies below the servers' 20 s delay, so a call that waited for the reply to finish
        // fails here, yet it leaves a slow machine plenty of room beyond the 300 ms limit.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
        EXPECT_EQ(util::explain_failure("vibe `7`", reply.error()), "network: timed out after 0.3 s")
            << "a read never did anything on the server";
    }
}

// All three verbs meet the same silent server, and each must end with the advice to check first;
// the GET in the test above times out without it. The whole sentence is compared, so the advice
// has to appear exactly once. A limit of whole seconds prints without decimals ("1 s"), and 1500
// ms prints as "1.5 s".
TEST(RestReply, OnlyAWriteThatTimesOutMayHaveBeenDone) {
    HttpServer server;
    Response slow = Response::json(200, "{}");
    slow.head_delay = 20s;
    for (int i = 0; i < 3; ++i) server.enqueue(slow);
    const std::string tail = " — the server may still have done it; check before trying again";
    struct Case {
        std::string name;
        util::Request request;
        std::string said;
    };
    for (const Case& c : std::vector<Case>{
             {"POST", util::build_request(false, server.base_url() + "/x", "t", 1s), "network: timed out after 1 s" + tail},
             {"PUT", util::build_request(true, server.base_url() + "/x", "t", 1s), "network: timed out after 1 s" + tail},
             {"DELETE", util::build_delete(server.base_url() + "/x", "t", 1'500ms),
              "network: timed out after 1.5 s" + tail},
         }) {
        const auto reply = util::read_empty_reply(c.request.send());
        ASSERT_FALSE(reply) << c.name;
        EXPECT_EQ(reply.error().kind, plugins::SurfaceError::Kind::TimedOut) << c.name;
        EXPECT_EQ(util::explain_failure("vibe `7`", reply.error()), c.said) << c.name;
    }
}

// The queue serves a POST, then a PUT, then a GET, and the requests are checked by index in that
// order. All three replies count as success: the POST's record is ignored, a 204 completes the
// PUT, and read_reply accepts an empty 200 because it does not parse the body.
TEST(RestReply, RequestsCarryTheirHeadersAndAPostItsBody) {
    HttpServer server;
    server.enqueue(Response::json(201, R"({"id":1})"));
    server.enqueue(Response::text(204, ""));
    server.enqueue(Response::text(200, ""));

    // The members are deliberately out of alphabetical order. The body is later compared as text,
    // so the JSON must be written compactly and keep the order it was parsed in; sorted members
    // would give "a" before "b" and fail.
    auto body = base::json::parse(R"({"b":1,"a":"x"})").value();
    EXPECT_TRUE(util::post_json(server.base_url() + "/p", "secret", body, kLimit));
    auto put = util::build_request(true, server.base_url() + "/q", std::nullopt, kLimit);
    // build_request has already set an accept header in lower case. Header names ignore case, so
    // this value must take that one's place, which the check on the second request confirms.
    put.header("Accept", "text/markdown");
    EXPECT_TRUE(util::read_empty_reply(put.send()));
    EXPECT_TRUE(util::read_reply(util::build_get(server.base_url() + "/g", std::nullopt, kLimit).send()));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/p");
    EXPECT_EQ(requests[0].body, R"({"b":1,"a":"x"})");
    EXPECT_EQ(requests[0].header("content-type"), std::optional<std::string>("application/json"));
    EXPECT_EQ(requests[0].header("authorization"), std::optional<std::string>("Bearer secret"));
    EXPECT_EQ(requests[0].header("accept"), std::optional<std::string>("application/json"));
    // The version is part of the expected text, so this line has to change together with the user
    // agent.
    EXPECT_EQ(requests[0].header("user-agent"), std::optional<std::string>("tallowin/0.15.0"));
    EXPECT_EQ(requests[1].method, "PUT");
    EXPECT_EQ(requests[1].header("accept"), std::optional<std::string>("text/markdown"));
    // Without a token there must be no authorization header whatever, not one with an empty bearer
    // value.
    EXPECT_EQ(requests[1].header("authorization"), std::nullopt);
    EXPECT_EQ(requests[2].method, "GET");
    EXPECT_EQ(requests[2].header("authorization"), std::nullopt);
}

// get_json joins the base URL and the path as plain text. The base must end without a slash and
// the path must begin with one: ".../briskel" and "/api/projects" give "/briskel/api/projects",
// which is the target checked at the end. The second reply shows how explain_failure words a 404
// around the name it is given.
TEST(RestReply, EndpointReadsFollowTheBasePath) {
    HttpServer server;
    server.enqueue(Response::json(200, R"([3,4])"));
    server.enqueue(Response::json(404, R"({"message":"no such project"})"));
    const plugins::Endpoint endpoint{server.base_url() + "/briskel", "tok", kLimit};
    EXPECT_EQ(plugins::get_json<std::vector<int>>(endpoint, "/api/projects"), (std::vector<int>{3, 4}));
    const auto missing = plugins::get_json<std::vector<int>>(endpoint, "/api/projects/K");
    ASSERT_FALSE(missing);
    EXPECT_EQ(util::explain_failure("project `K`", missing.error()),
              "project `K` was not found, or you have no access to it (HTTP 404: no such project)");
    EXPECT_EQ(server.requests().at(0).target, "/briskel/api/projects");
    EXPECT_EQ(server.requests().at(0).header("authorization"), std::optional<std::string>("Bearer tok"));
}

// The byte 0xFF cannot occur in UTF-8. In a successful body it fails the read as Decode, since the
// service did answer. A failed status is treated more gently: its stray bytes are shown escaped,
// as in the "bad byte \xE9 here" row above, because some words are better than none.
TEST(RestReply, ABodyThatIsNotUtf8SaysSoRatherThanThatTheServiceWasNotReached) {
    HttpServer server;
    server.enqueue(Response::text(200, "ok\xff"));
    const auto reply = get(server);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, plugins::SurfaceError::Kind::Decode);
    EXPECT_EQ(reply.error().display(), "the service answered with text that is not UTF-8");
}

// Another host's or port's answer is not the service's: such a redirect is
// refused with where it pointed, and nothing reaches that site.
TEST(RestToken, ARedirectToAnotherOriginIsRefusedWithWhereItPointed) {
    HttpServer::Options other_host;
    other_host.bind_address = "127.0.0.2";
    HttpServer elsewhere(other_host);
    HttpServer other_port;
    HttpServer origin;
    elsewhere.enqueue(Response::json(200, "[1]"));
    other_port.enqueue(Response::json(200, "[2]"));
    // The first three replies each answer one refused call below, and the last two serve the
    // redirect that is followed. 307 and 308 matter because they keep the method: a client that
    // followed the 308 would send the POST again, to the other site.
    origin.enqueue(Response::text(302, "").with_header("location", elsewhere.base_url() + "/landed"));
    origin.enqueue(Response::text(307, "").with_header("location", other_port.base_url() + "/landed"));
    origin.enqueue(Response::text(308, "").with_header("location", other_port.base_url() + "/landed"));
    origin.enqueue(Response::text(301, "moved along").with_header("location", "/same"));
    origin.enqueue(Response::json(200, "[3]"));

    struct Case {
        util::Request request;
        // A reference, so the servers must outlive the table; they are declared before it for that
        // reason. It is needed for the address that the sentence has to name.
        const HttpServer& target;
    };
    for (const Case& c : std::vector<Case>{
             {util::build_get(origin.base_url() + "/start", "tok", kLimit), elsewhere},
             {util::build_get(origin.base_url() + "/start", "tok", kLimit), other_port},
             {util::build_request(false, origin.base_url() + "/start", "tok", kLimit), other_port},
         }) {
        auto list = util::read_json<std::vector<int>>(c.request.send());
        ASSERT_FALSE(list);
        EXPECT_EQ(list.error().display(),
                  fmt::format("network: {} sent this call on to {}, and tallowin does not follow a service to another "
                              "site",
                              origin.base_url(), c.target.base_url()));
    }
    // The wording alone would not prove that nothing was sent. These two checks do: neither site
    // saw any request, and so neither saw the token.
    EXPECT_TRUE(elsewhere.requests().empty());
    EXPECT_TRUE(other_port.requests().empty());
    // Within the origin the redirect is followed, the token with it.
    auto list = util::read_json<std::vector<int>>(util::build_get(origin.base_url() + "/start", "tok", kLimit).send());
    ASSERT_TRUE(list) << list.error().display();
    EXPECT_EQ(*list, std::vector<int>{3});
    // Three refused calls, the start of the fourth and its follow-up to "/same" make five. The
    // follow-up is therefore index 4, and it must carry the same bearer header as the request that
    // led to it.
    ASSERT_EQ(origin.requests().size(), 5u);
    EXPECT_EQ(origin.requests()[4].target, "/same");
    EXPECT_EQ(origin.requests()[4].header("authorization"), std::optional<std::string>("Bearer tok"));
}

// The redirect leads from https to a plain http server on this computer. The token rule would
// allow that address, so the refusal has to come from the change of origin, which includes the
// scheme.
TEST(RestToken, HttpsNeverFallsBackToHttp) {
    HttpServer plain;
    plain.enqueue(Response::json(200, "[1]"));
    HttpServer::Options tls;
    tls.tls = true;
    HttpServer secure(tls);
    secure.enqueue(Response::text(302, "").with_header("location", plain.base_url() + "/plain"));
    secure.enqueue(Response::json(200, "[2]"));

    auto refused = util::read_reply(util::build_get(secure.base_url() + "/s", "tok", kLimit).trust(secure.ca_file()).send());
    ASSERT_FALSE(refused);
    // A certificate that was not accepted would probably end as a Network failure too. The later
    // request with the same trust() call rules that out: it succeeds, so the redirect is what
    // stopped this one.
    EXPECT_EQ(refused.error().kind, plugins::SurfaceError::Kind::Network);
    EXPECT_TRUE(plain.requests().empty());
    // The same request without the redirect goes through on the trusted certificate.
    auto fine = util::read_reply(util::build_get(secure.base_url() + "/s", "tok", kLimit).trust(secure.ca_file()).send());
    ASSERT_TRUE(fine) << fine.error().display();
}

TEST(RestToken, NoTokenTravelsInTheClearOffThisComputer) {
    struct Case {
        std::string url;
        std::string expected;
    };
    const Case cases[] = {
        {"http://hub.example", "network: http://hub.example must use https unless it is on this computer"},
        {"HTTP://Hub.Example:8080/api/x?q=1", "network: http://hub.example:8080 must use https unless it is on this computer"},
        {"http://user:pw@10.0.0.1/x", "network: http://10.0.0.1 must use https unless it is on this computer"},
        {"http://127.example/x", "network: http://127.example must use https unless it is on this computer"},
        {"http://me:pw@Far.Example:99999/x", "network: http://far.example:99999 must use https unless it is on this computer"},
    };
    for (const auto& c : cases) {
        auto reply = util::read_reply(util::build_get(c.url, "tok", kLimit).send());
        ASSERT_FALSE(reply) << c.url;
        EXPECT_EQ(reply.error().display(), c.expected);
    }
    // Without a token the same address is only a request (and fails on its own terms).
    auto plain = util::build_get("http://hub.example/x", std::nullopt, 2s);
    // The request is only built and not sent, so the test does not depend on looking up the host.
    // A token would have added an authorization header to the one counted here.
    EXPECT_EQ(plain.wire().headers.size(), 1u);
}

TEST(RestToken, LoopbackAddressesMayUsePlainHttp) {
    HttpServer::Options other;
    other.bind_address = "127.0.0.2";
    HttpServer server(other);
    server.enqueue(Response::json(200, "[]"));
    server.enqueue(Response::json(200, "[]"));
    EXPECT_TRUE(get(server));
    auto by_name = util::read_reply(
        util::build_get("http://localhost:" + std::to_string(server.port()) + "/x", "tok", 5s).send());
    // localhost resolves to 127.0.0.1, where nothing listens on this port: a network failure, not a refusal.
    ASSERT_FALSE(by_name);
    // Only the absence of the refusal is checked, as the words for a failed connection come from
    // the transport.
    EXPECT_EQ(by_name.error().display().find("must use https"), std::string::npos) << by_name.error().display();
}

// The order is message, error, detail, title, and a member that is blank or of the wrong type is
// passed over. An error object without a message gives nothing, not even its code, so the detail
// "d" wins there. In a list, the first element with usable words counts: the 1 is skipped. A code
// of null still keeps the error out of the parentheses, which is why that row gives "m" and not "m
// (e)".
TEST(RestErrorText, ErrorBodiesAndClipping) {
    struct Case {
        std::string_view body;
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {R"({"message":"m","code":""})", "m"},
        {R"({"message":"m","code":null,"error":"e"})", "m"},
        {R"({"message":5})", std::nullopt},
        {R"(["message"])", "message"},
        {R"([1,{"detail":"d"}])", "d"},
        {"not json", std::nullopt},
        {R"({"message":"m","error":"e"})", "m (e)"},
        {R"({"message":"  ","error":"e"})", "e"},
        {R"({"error":"e","code":"c"})", "e (c)"},
        {R"({"error":{"message":"inner"},"detail":"d"})", "inner"},
        {R"({"error":{"code":"c"},"detail":"d","title":"t"})", "d"},
        {R"({"title":"t"})", "t"},
        {R"({"error":5,"detail":7})", std::nullopt},
        {R"(" the words ")", "the words"},
        {R"("  ")", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(util::error_from_json(c.body), c.message) << c.body;
    // The limit counts characters, not bytes: "é" takes two bytes in UTF-8 but is one of the two
    // kept here. A text exactly as long as the limit gets no "…".
    EXPECT_EQ(util::clip_reply("héllo", 2), "hé…");
    EXPECT_EQ(util::clip_reply("héllo", 5), "héllo");
}

TEST(RestReply, ACutBodyFailsAReadAndAWrite) {
    HttpServer server;
    server.enqueue(Response::text(200, "[1,2").cut_short());
    server.enqueue(Response::text(200, "[1,2").cut_short());
    server.enqueue(Response::text(500, "half a sentence").cut_short());
    // The request is a GET each time, so what differs below comes from the reader:
    // read_empty_reply treats the call as one that changes things and adds the advice to check,
    // while read_reply does not.
    auto send = [&] { return util::build_get(server.base_url() + "/x", "t", kLimit).send(); };

    const auto read = util::read_reply(send());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, plugins::SurfaceError::Kind::Network);
    EXPECT_EQ(read.error().display(),
              "network: the reply was cut short: the connection ended before all of it came");
    const auto cut = util::read_empty_reply(send());
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().display(), "network: the reply was cut short: the connection ended before all of it came — "
                                     "the server may still have done it; check before trying again");
    // The status arrived before the connection broke, so it is reported as an HTTP failure with
    // the half sentence that came, not as a reply cut short.
    const auto status = util::read_empty_reply(send());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().display(),
              "HTTP 500: half a sentence — the server may still have done it; check before trying again");
}

// A write is done only when its whole reply says so; where the request went
// out and the reply does not settle it, the sentence says to check first.
TEST(RestReply, AWriteIsDoneOnlyWhenItsWholeReplySaysSo) {
    const std::string tail = " — the server may still have done it; check before trying again";
    const std::string cut = "network: the reply was cut short: the connection ended before all of it came" + tail;
    const std::string page = "<!DOCTYPE html><html><head><title>Sign in</title></head><body>who?</body></html>";
    // The head with its 201 goes out at once and the body only after 20 s, past the 1.5 s limit
    // the calls below use. A good status alone does not make a write done.
    Response no_body_came = Response::json(201, "").with_chunk(R"({"id":"r1"})", 20s);
    struct Case {
        std::string name;
        Response response;
        std::string said; // "" for done
    };
    // The tail depends on what the reply settles. A 4xx is a refusal and gets none; a 5xx, a
    // broken body or a timeout leaves the outcome open and gets it, after any wait the server
    // asked for. A page gets its own sentence, also when it is labelled plain text and starts
    // after white space. Any other 2xx that came whole is done, with or without a body.
    const Case cases[] = {
        {"a sign-in page", Response::text(200, page, "text/html"), std::string(kHtmlNotJson)},
        {"a page sent as text", Response::text(200, "\n  " + page, "text/plain"), std::string(kHtmlNotJson)},
        {"a reset after the head", Response::json(200, "").cut_short(), cut},
        {"half a body", Response::json(201, R"({"id":"r1","emo)").cut_short(), cut},
        {"half a chunked body", Response::json(200, "").with_chunk(R"({"id")").with_framing(Response::Framing::Chunked).cut_short(), cut},
        {"a 500", Response::json(500, R"({"message":"boom"})"), "HTTP 500: boom" + tail},
        {"a 502 page", Response::text(502, "<html><body><h1>Bad</h1> gateway</body></html>", "text/html"),
         "HTTP 502: Bad gateway" + tail},
        {"a 503 with its wait", Response::text(503, "").with_header("Retry-After", "30"), "HTTP 503 — try again in 30 s" + tail},
        {"a body that never came", no_body_came, "network: timed out after 1.5 s" + tail},
        {"a 404 is a refusal", Response::json(404, R"({"message":"no such message"})"), "HTTP 404: no such message"},
        {"a 409 is a refusal", Response::json(409, R"({"message":"already there"})"), "HTTP 409: already there"},
        {"a 204", Response::text(204, ""), ""},
        {"an empty 200", Response::text(200, ""), ""},
        {"a record", Response::json(201, R"({"id":"r1"})"), ""},
    };
    for (const auto& c : cases) {
        // Every row runs once for each verb, since all three must be worded alike. The lambdas
        // capture nothing, which is what lets them convert to the plain function pointer of the
        // pair.
        for (const auto& [verb, make] : std::vector<std::pair<std::string, util::Request (*)(std::string)>>{
                 {"POST", [](std::string url) { return util::build_request(false, std::move(url), "t", 1'500ms); }},
                 {"PUT", [](std::string url) { return util::build_request(true, std::move(url), "t", 1'500ms); }},
                 {"DELETE", [](std::string url) { return util::build_delete(std::move(url), "t", 1'500ms); }},
             }) {
            HttpServer server;
            server.enqueue(c.response);
            const auto reply = util::read_empty_reply(make(server.base_url() + "/w").send());
            if (c.said.empty()) {
                EXPECT_TRUE(reply) << c.name << " " << verb << ": " << reply.error().display();
                continue;
            }
            ASSERT_FALSE(reply) << c.name << " " << verb;
            EXPECT_EQ(reply.error().display(), c.said) << c.name << " " << verb;
        }
    }
}

// The same words where a write's reply is a record: what only says the
// request failed before it went out does not say "may".
TEST(RestReply, AWrittenRecordSaysItMayBeDoneOnlyAfterTheRequestWentOut) {
    const std::string tail = " — the server may still have done it; check before trying again";
    HttpServer server;
    server.enqueue(Response::json(200, "").cut_short());
    server.enqueue(Response::json(502, R"({"message":"upstream"})"));
    server.enqueue(Response::json(400, R"({"message":"bad title"})"));
    // read_json settles first whether the reply reads, and written then adds the advice to a
    // failure that leaves the outcome open. Each call takes the next queued reply: the cut body
    // and the 502 get the tail, the 400 does not.
    auto post = [&] {
        return util::written(util::read_json<base::json::Value>(
            util::build_request(false, server.base_url() + "/w", "t", kLimit).send()));
    };
    EXPECT_EQ(post().error().display(),
              "network: the reply was cut short: the connection ended before all of it came" + tail);
    EXPECT_EQ(post().error().display(), "HTTP 502: upstream" + tail);
    EXPECT_EQ(post().error().display(), "HTTP 400: bad title");
    // Nobody listens on a closed port: nothing was sent, nothing may be done.
    std::string closed;
    {
        // The server takes a port and gives it up at the end of this block, while its address
        // stays in "closed". That yields a port that was free a moment ago without fixing a number
        // that might be in use.
        HttpServer gone;
        closed = gone.base_url();
    }
    const auto refused = util::written(util::read_json<base::json::Value>(
        util::build_request(false, closed + "/w", "t", kLimit).send()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display().find("may still"), std::string::npos) << refused.error().display();
}

// Only http and https are spoken: a redirect anywhere else is refused in
// words and nothing follows it, and no call starts at such an address.
TEST(RestToken, ARedirectToAnotherSchemeIsRefusedAndNotFollowed) {
    struct Case {
        std::string location;
        std::string scheme;
    };
    // The scheme is found whatever its case and after a leading space, and is shown in lower case:
    // "FTP" becomes "ftp". Schemes without "//", such as "data:", count too.
    const Case cases[] = {
        {"file:///etc/passwd", "file"},
        {"FTP://files.example/x", "ftp"},
        {" gopher://x/", "gopher"},
        {"javascript:alert(1)", "javascript"},
        {"data:text/plain,hi", "data"},
    };
    for (const auto& c : cases)
        for (bool secret : {false, true}) {
            HttpServer server;
            server.enqueue(Response::text(302, "").with_header("location", c.location));
            // This reply should stay in the queue. If the location were mistaken for a path on the
            // same server, the client would come back, read it and succeed, and the count of
            // requests would be 2.
            server.enqueue(Response::json(200, "[1]"));
            auto request = util::build_get(server.base_url() + "/start", "tok", kLimit);
            // The mark changes one word of the sentence, from "call" to "sign-in". The request is
            // still sent, because the server is on this computer.
            if (secret) request.secret_reply();
            const auto reply = util::read_reply(request.send());
            ASSERT_FALSE(reply) << c.location;
            EXPECT_EQ(reply.error().display(),
                      fmt::format("network: http://127.0.0.1:{} sent this {} on to a `{}:` address, which tallowin "
                                  "does not follow",
                                  server.port(), secret ? "sign-in" : "call", c.scheme))
                << c.location;
            EXPECT_EQ(server.requests().size(), 1u) << c.location;
        }

    // A path that holds a colon later is a path.
    HttpServer server;
    // A scheme has to come before the first slash, so the colon in "/a/b:c" belongs to the path
    // and the redirect is followed within the origin.
    server.enqueue(Response::text(302, "").with_header("location", "/a/b:c"));
    server.enqueue(Response::json(200, "[1]"));
    EXPECT_TRUE(util::read_reply(util::build_get(server.base_url() + "/start", "tok", kLimit).send()));
    EXPECT_EQ(server.requests().at(1).target, "/a/b:c");

    // The second address is on this computer, which shows that the scheme alone is reason enough
    // to refuse. The expected name is cut from the address up to its first colon.
    for (const std::string url : {"file:///etc/passwd", "ftp://127.0.0.1/x"}) {
        const auto reply = util::read_reply(util::build_get(url, "tok", kLimit).send());
        ASSERT_FALSE(reply) << url;
        EXPECT_EQ(reply.error().display(), fmt::format("network: `{}:` is not an address tallowin sends a call to — "
                                                       "only http and https are",
                                                       url.substr(0, url.find(':'))));
    }
}

// A wait is said only when it is one.
TEST(RestReply, ARetryAfterThatIsNoWaitIsLeftOut) {
    struct Case {
        std::string value;
        std::string said;
    };
    // A wait is a whole number of seconds from 0 to 86400, one day, or an HTTP date. 86400 reads
    // as 1440 min and 86401 is already left out. A sign, a fraction or a word is no wait, and a
    // date with anything after it is dropped whole instead of being trimmed. The status is shown
    // in each case.
    const Case cases[] = {
        {"30", "HTTP 429 — try again in 30 s"},
        {"86400", "HTTP 429 — try again in 1440 min"},
        {"0", "HTTP 429 — try again in 0 s"},
        {"Wed, 21 Oct 2026 07:28:00 GMT", "HTTP 429 — try again after Wed, 21 Oct 2026 07:28:00 GMT"},
        {"-30", "HTTP 429"},
        {"86401", "HTTP 429"},
        {"12345678901", "HTTP 429"},
        {"soon", "HTTP 429"},
        {"3.5", "HTTP 429"},
        {"Wed, 21 Oct 2026 07:28:00 GMT<script>", "HTTP 429"},
    };
    for (const auto& c : cases) {
        HttpServer server;
        server.enqueue(Response::text(429, "").with_header("Retry-After", c.value));
        EXPECT_EQ(failure_of(server), c.said) << c.value;
    }
}
