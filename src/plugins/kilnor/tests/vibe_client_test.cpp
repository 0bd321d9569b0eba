/*
 * Drives the vibe calls against a local HTTP server and checks the requests it recorded as well as
 * the records or `SurfaceError`s read from its replies. `vibe_api` builds the client from a
 * session that points at the server. Replies are queued for single calls or come from the
 * `least_reply` handler, which answers by route. Tests that set the handler also queue replies
 * where they need particular content, so they rely on a queued reply being served ahead of the
 * handler. Two tests shorten the client's limits to see which calls time out.
 */
#include "plugins/kilnor/vibes/calls.hpp"
#include "plugins/kilnor/vibes/request.hpp"

#include "hub/client.hpp"
#include "testing/http_server.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include <string>
#include <vector>

namespace vibes = tallowin::plugins::kilnor_vibes;
namespace kilnor = tallowin::plugins::kilnor;
namespace json = base::json;
using tallowin::plugins::SurfaceError;
using testing_support::HttpServer;
using testing_support::Response;

namespace {

// The session's base URL ends in a slash on purpose, so the tests also show that the slash is not
// doubled in the API base. The two durations are the ordinary limit and the long one, 25 and 120
// seconds; tests that need shorter ones overwrite them on the returned object.
kilnor::KilnorApi vibe_api(const HttpServer& server) {
    tallowin::hub::HubSession session;
    session.base_url = server.base_url() + "/";
    session.token = "forge-token";
    return kilnor::KilnorApi::from_session(nullptr, session, std::chrono::seconds(25), std::chrono::seconds(120));
}

// The members of a request's JSON body, in the order sent.
std::vector<std::string> vibe_body_keys(const testing_support::RecordedRequest& request) {
    std::vector<std::string> keys;
    auto body = json::parse(request.body);
    // A marker in place of an empty list makes a missing or malformed body fail the key comparison
    // with a readable value, and keeps it apart from an empty object.
    if (!body || !body->is_object()) return {"<not an object>"};
    for (const auto& member : *body->as_object())
        keys.push_back(member.key);
    return keys;
}

// The least the forge answers each route with: the fields that make its record.
Response least_reply(const testing_support::RecordedRequest& request) {
    const std::string_view target = request.target;
    const std::string_view path = target.substr(0, target.find('?'));
    const auto answer = [](const char* body) { return Response::json(200, body); };
    if (path.ends_with("/review-settings"))
        return answer(R"({"effective": {"agentReviewEnabled": false, "fixMode": "OFF", "minMergeConfidence": 0.5,)"
                      R"( "humanReviewRiskThreshold": 50, "resolveConflicts": false}})");
    if (path.ends_with("/steps")) return answer(R"({"reviewId": "", "steps": []})");
    if (path.ends_with("/refs")) return answer(R"({"branches": []})");
    if (path.ends_with("/agent")) return answer(R"({"agentRef": ""})");
    if (path.ends_with("/launch")) return answer(R"({"dispatched": true})");
    if (path.ends_with("/insights/review")) return answer(R"({"status": "QUEUED"})");
    if (path.ends_with("/insights")) return answer(R"({"vibeId": "v"})");
    if (path.ends_with("/comments")) return answer(R"({"id": "c"})");
    if (path.ends_with("/compare")) return answer(R"({"files": []})");
    if (path.ends_with("/files/save")) return answer(R"({"vibe": {"id": "v"}})");
    if (path.ends_with("/files/source")) return answer(R"({"path": "p"})");
    if (path.ends_with("/vibe-chains")) return answer(R"({"id": "c"})");
    // Reading one vibe wraps the record in `vibe`. A POST to `/vibes/author` also contains
    // `/vibes/`, but needs the bare record, hence the check on the method.
    if (request.method == "GET" && path.find("/vibes/") != std::string_view::npos)
        return answer(R"({"vibe": {"id": "v"}})");
    return answer(R"({"id": "v"})");
}

} // namespace

TEST(VibeClient, TheBaseIsTheSurfaceThenApi) {
    // Any run of trailing slashes is dropped before `/api` is added, so three slashes and none
    // give the same base.
    EXPECT_EQ(kilnor::api_base("http://127.0.0.1:9/kilnor///"), "http://127.0.0.1:9/kilnor/api");
    EXPECT_EQ(kilnor::api_base("http://127.0.0.1:9/kilnor"), "http://127.0.0.1:9/kilnor/api");
    HttpServer server;
    const auto api = vibe_api(server);
    EXPECT_EQ(api.base_url, server.base_url() + "/kilnor/api");
    EXPECT_EQ(api.token, "forge-token");
    EXPECT_EQ(api.long_timeout, std::chrono::seconds(120));
}

TEST(VibeClient, EveryRequestCarriesTheSameHeadersAndAJsonBodyOnlyWhenItHasOne) {
    HttpServer server;
    const auto api = vibe_api(server);
    server.enqueue(Response::json(200, R"({"id": "v1"})"));
    // The empty string is the author and the `nullopt` values are fields left unset; the check on
    // the body's keys below depends on that difference.
    ASSERT_TRUE(vibes::create_vibe(api, "ann/app",
                                   {"feat", "main", "h", "b", "T", std::nullopt, "", std::nullopt, std::nullopt}));
    server.enqueue(Response::json(200, R"({"dispatched": true, "instanceId": "i"})"));
    auto launched = vibes::launch_agent(api, "v1");
    ASSERT_TRUE(launched) << launched.error().display();
    EXPECT_EQ(*launched, (vibes::Dispatch{true, false, "i", std::nullopt}));
    server.enqueue(Response::json(200, "[]"));
    ASSERT_TRUE(vibes::list_repository_vibes(api, "ann/app"));

    const auto requests = server.requests();
    // This has to be an ASSERT, since the indexing below would run past the end if a request were
    // missing. The indexes follow the order of the calls: create, launch, list.
    ASSERT_EQ(requests.size(), 3U);
    for (const auto& r : requests) {
        EXPECT_EQ(r.header("accept"), "application/json") << r.target;
        EXPECT_EQ(r.header("authorization"), "Bearer forge-token") << r.target;
        // The version is written out, so a change to the version the client sends needs a change
        // here.
        EXPECT_EQ(r.header("user-agent"), "tallowin/0.15.0") << r.target;
    }
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/kilnor/api/repositories/ann/app/vibes");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_TRUE(requests[0].body.starts_with("{\n  \"sourceBranch\": \"feat\",\n")) << requests[0].body;
    // Nine fields were passed and six members are sent: the three unset ones are left out, while
    // the empty author still goes out as `authorRefUrn`. The order is checked too.
    EXPECT_EQ(vibe_body_keys(requests[0]), (std::vector<std::string>{"sourceBranch", "targetBranch", "headSha",
                                                                     "baseSha", "title", "authorRefUrn"}));
    EXPECT_EQ(requests[1].target, "/kilnor/api/vibes/v1/launch");
    EXPECT_EQ(requests[1].body, "");
    // The launch is a POST without a body, so it must not announce a content type.
    EXPECT_FALSE(requests[1].header("content-type"));
    EXPECT_EQ(requests[2].method, "GET");
    EXPECT_EQ(requests[2].target, "/kilnor/api/repositories/ann/app/vibes");
    EXPECT_FALSE(requests[2].header("content-type"));
}

TEST(VibeClient, RepliesAreReadByOneRuleSet) {
    HttpServer server;
    const auto api = vibe_api(server);
    const std::string page = "<!doctype html><html><head><title>No kilnor here</title></head><body>" +
                             std::string(300, 'p') + "</body></html>";
    // An empty body, one of white space and a bare `null` count as the same empty answer, but the
    // wording depends on the call. Reading a file names the empty body, listing reports an answer
    // it does not understand, and creating adds a warning that the server may have done the work,
    // because a blind retry could create a second vibe.
    for (const char* blank : {"", "  \n", "null"}) {
        server.enqueue(Response::json(200, blank));
        auto one = vibes::file_source(api, "o/n", "f");
        ASSERT_FALSE(one) << blank;
        EXPECT_EQ(one.error().display(), "kilnor answered with an empty body") << blank;
        server.enqueue(Response::json(200, blank));
        auto many = vibes::list_repository_vibes(api, "o/n");
        ASSERT_FALSE(many) << blank;
        EXPECT_EQ(many.error().display(), "the service answered something tallowin does not understand for this call: it is empty") << blank;
        server.enqueue(Response::json(200, blank));
        auto created = vibes::create_vibe(api, "o/n", {});
        ASSERT_FALSE(created) << blank;
        EXPECT_EQ(created.error().display(), "kilnor answered with an empty body — the server may still have "
                                             "done it; check before trying again");
    }

    struct Case {
        Response response;
        std::string display; // how the failure starts
    };
    // The same page fails differently by label: sent as HTML it is recognised whatever the case of
    // the content type, sent as JSON it is merely not understood, and with a 404 its title becomes
    // the message. Text after a complete object is refused. The last body is one byte over the
    // cap, 4 × 1,048,576 + 1 = 4,194,305, and all spaces, so its size must be reported rather than
    // its blankness.
    const std::vector<Case> cases = {
        {Response::text(200, page, "Text/HTML; charset=utf-8"),
         "the server answered with an HTML page, not JSON — that surface may not be mounted on this Meridel"},
        {Response::json(200, page), "the service answered something tallowin does not understand for this call"},
        {Response::text(404, page, "text/html"), "HTTP 404: No kilnor here"},
        {Response::json(200, R"({"path": "f"} x)"), "the service answered something tallowin does not understand for this call: it is not JSON"},
        {Response::json(200, std::string(4'194'305, ' ')),
         "the response was larger than the 4 MiB cap (4194304 bytes) — ask for less"},
    };
    for (const Case& c : cases) {
        server.enqueue(c.response);
        auto reply = vibes::file_source(api, "o/n", "f");
        ASSERT_FALSE(reply) << c.display;
        EXPECT_TRUE(reply.error().display().starts_with(c.display)) << reply.error().display();
    }
    server.enqueue(Response::json(200, page));
    auto quoted = vibes::file_source(api, "o/n", "f");
    ASSERT_FALSE(quoted);
    // The message has to end right after the reason, so none of the page may follow it.
    EXPECT_TRUE(quoted.error().text.ends_with(": it is not JSON")) << quoted.error().text;
    const std::string exactly(300, 'q');
    // 300 equal letters make an echo easy to find: the error must not repeat the whole body.
    server.enqueue(Response::json(200, exactly));
    auto whole = vibes::file_source(api, "o/n", "f");
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().text.find(exactly), std::string::npos) << whole.error().text;
}

TEST(VibeClient, ASlowRouteRunsIntoTheOrdinaryLimit) {
    HttpServer server;
    auto api = vibe_api(server);
    api.timeout = std::chrono::milliseconds(300);
    Response slow = Response::json(200, "{}");
    // The delay is a hundred times the limit, so the call can only end by timing out. The 300
    // milliseconds are reported in seconds, as 0.3.
    slow.head_delay = std::chrono::seconds(30);
    server.enqueue(slow);
    auto reply = vibes::file_source(api, "o/n", "f");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().display(), "network: timed out after 0.3 s");
}

TEST(VibeClient, PathsQueriesAndBodiesAreBuiltAsTheForgeReadsThem) {
    HttpServer server;
    // The handler covers the calls whose reply does not matter; list calls queue `[]` themselves,
    // as the handler's fallback is an object.
    server.set_handler(least_reply);
    const auto api = vibe_api(server);
    // Returns a copy of the newest recorded request, so it has to be called after the request in
    // question and before the next one.
    const auto last = [&] { return server.requests().back(); };

    struct FeedCase {
        std::vector<std::string> statuses;
        std::int64_t limit;
        std::string target;
    };
    // Limits above 50 are lowered to it, as 200 and 80 show, while 10 and 5 pass unchanged. Each
    // status becomes its own parameter, in the order given, and an empty list sends none. Values
    // are escaped byte by byte, so "é" becomes `%C3%A9`.
    for (const FeedCase& c : std::vector<FeedCase>{
             {{"OPEN", "MERGING"}, 10, "/vibes?status=OPEN&status=MERGING&limit=10"},
             {{"OPEN"}, 200, "/vibes?status=OPEN&limit=50"},
             {{}, 80, "/vibes?limit=50"},
             {{"in review", "é"}, 5, "/vibes?status=in%20review&status=%C3%A9&limit=5"},
         }) {
        server.enqueue(Response::json(200, "[]"));
        auto feed = vibes::list_vibes(api, c.statuses, c.limit);
        ASSERT_TRUE(feed) << feed.error().display();
        EXPECT_TRUE(feed->empty());
        EXPECT_EQ(last().target, "/kilnor/api" + c.target);
    }

    // A list that is set but empty is sent as `[]`; only an unset one is left out of the body.
    ASSERT_TRUE(vibes::create_vibe(api, "o/n", {.closes_improvement_numbers = std::vector<std::int64_t>{}}));
    EXPECT_EQ(json::write(*json::parse(last().body)->find("closesImprovementNumbers")), "[]");
    // Here the unset display name is sent as null, unlike the unset fields of `create_vibe`, which
    // are omitted. Both forms are part of what the tests hold fixed.
    ASSERT_TRUE(vibes::author_vibe(api, "o/n", "do it", "main", "agent:1", std::nullopt));
    EXPECT_EQ(last().target, "/kilnor/api/repositories/o/n/vibes/author");
    EXPECT_EQ(vibe_body_keys(last()),
              (std::vector<std::string>{"intentText", "baseRef", "agentRef", "agentDisplayName"}));
    EXPECT_TRUE(json::parse(last().body)->find("agentDisplayName")->is_null());

    // Without a parent the `parentCommentId` member is absent, not null; once it is set below, it
    // is sent. The empty author is sent either way.
    vibes::NewComment comment{"", "src/a.rs", "NEW", 7, 7, "why?", std::nullopt};
    ASSERT_TRUE(vibes::comment_post(api, "v1", comment));
    EXPECT_EQ(last().target, "/kilnor/api/vibes/v1/comments");
    EXPECT_EQ(vibe_body_keys(last()),
              (std::vector<std::string>{"authorRefUrn", "filePath", "sideOfDiff", "lineStart", "lineEnd", "body"}));
    EXPECT_EQ(json::parse(last().body)->find("lineEnd")->as_i64(), 7);
    comment.parent_comment_id = "c0";
    ASSERT_TRUE(vibes::comment_post(api, "v1", comment));
    EXPECT_EQ(*json::parse(last().body)->find("parentCommentId")->as_string(), "c0");

    // The reply leaves out `headSha`, which must read as an empty string and not fail the call. In
    // the query the slash of the path is escaped as well, giving `src%2Fapp%20main.rs`.
    server.enqueue(Response::json(200, R"({"path": "src/app main.rs", "content": "x", "baseSha": "b"})"));
    auto file = vibes::file_source(api, "o/n", "src/app main.rs");
    ASSERT_TRUE(file) << file.error().display();
    EXPECT_EQ(file->base_sha, "b");
    EXPECT_EQ(file->head_sha, "");
    EXPECT_EQ(last().target, "/kilnor/api/repositories/o/n/files/source?path=src%2Fapp%20main.rs");

    // The ids are deliberately out of alphabetical order: the chain must be sent in the order
    // given, without sorting.
    ASSERT_TRUE(vibes::create_chain(api, "train", {"C", "A", "B"}));
    EXPECT_EQ(last().target, "/kilnor/api/vibe-chains");
    EXPECT_EQ(json::write(*json::parse(last().body)->find("vibeIds")), R"(["C","A","B"])");
    ASSERT_TRUE(vibes::create_chain(api, "none", {}));
    EXPECT_EQ(json::write(*json::parse(last().body)->find("vibeIds")), "[]");

    // A slug or id from a forge reply cannot change the request.
    server.enqueue(Response::json(200, "[]"));
    // The slash in a slug separates owner and name and stays, while `?` becomes `%3F` and cannot
    // start a query.
    ASSERT_TRUE(vibes::list_repository_vibes(api, "o/n?x"));
    EXPECT_EQ(last().target, "/kilnor/api/repositories/o/n%3Fx/vibes");
    // In an id the slash is escaped too, so `../v#1` stays a single path segment and `#` does not
    // start a fragment.
    ASSERT_TRUE(vibes::launch_agent(api, "../v#1"));
    EXPECT_EQ(last().target, "/kilnor/api/vibes/..%2Fv%231/launch");
}

TEST(VibeClient, DispatchFollowsTheRecordRules) {
    struct Case {
        const char* text;
        // When set, the reply must succeed with this record; when unset, the call must fail and
        // `error` gives the start of its text.
        std::optional<vibes::Dispatch> reads;
        const char* error;
    };
    // A record may also arrive as an array, its values taken by position, so `[true]` sets
    // `dispatched`. A null `detail` and a numeric `queuedAt` change nothing. A missing
    // `dispatched` is an error and not false, and so is a null one. The repeated `denied` is
    // reported ahead of the absent `dispatched`.
    const std::vector<Case> cases = {
        {R"({"dispatched": false})", vibes::Dispatch{}, ""},
        {"[true]", vibes::Dispatch{true, false, std::nullopt, std::nullopt}, ""},
        {R"({"dispatched": false, "detail": null, "queuedAt": 1})", vibes::Dispatch{}, ""},
        {"{}", std::nullopt,
         "the service answered something tallowin does not understand for this call: it has no `dispatched` — the "
         "server may still have done it; check before trying again"},
        {R"({"error": "no agent"})", std::nullopt,
         "the service answered something tallowin does not understand for this call: it has no `dispatched`"},
        {R"({"dispatched": null})", std::nullopt,
         "the service answered something tallowin does not understand for this call: `dispatched` is null where true "
         "or false belongs"},
        {R"({"denied": true, "denied": true})", std::nullopt,
         "the service answered something tallowin does not understand for this call: it gives `denied` twice"},
        {R"("yes")", std::nullopt,
         "the service answered something tallowin does not understand for this call: it is the text \"yes\" where an "
         "object belongs"},
    };
    HttpServer server;
    const auto api = vibe_api(server);
    for (const Case& c : cases) {
        server.enqueue(Response::json(200, c.text));
        auto reply = vibes::launch_agent(api, "v");
        if (c.reads) {
            ASSERT_TRUE(reply) << c.text << ": " << reply.error().display();
            EXPECT_EQ(*reply, *c.reads) << c.text;
            continue;
        }
        ASSERT_FALSE(reply) << c.text;
        // Only the start is compared, so a case may stop before the warning about work already
        // done; the `{}` case spells that warning out.
        EXPECT_TRUE(reply.error().text.starts_with(c.error)) << reply.error().text;
    }
}

TEST(VibeClient, CallsThatStartWorkWaitTheLongLimit) {
    HttpServer server;
    auto api = vibe_api(server);
    // The server's delay of 1.5 seconds lies between the two limits, 0.2 and 30 seconds. A call on
    // the ordinary limit must therefore time out and one on the long limit must succeed, which
    // shows the limit in use without measuring time.
    api.timeout = std::chrono::milliseconds(200);
    api.long_timeout = std::chrono::seconds(30);
    server.set_handler([](const testing_support::RecordedRequest& r) {
        Response slow = least_reply(r);
        slow.head_delay = std::chrono::milliseconds(1500);
        return slow;
    });
    struct Case {
        const char* call;
        std::function<std::optional<SurfaceError>()> run;
        bool long_limit;
    };
    // Generic because the calls return different result types; it reduces each to its error, or to
    // nothing on success, so that they fit one table.
    const auto error_of = [](const auto& outcome) -> std::optional<SurfaceError> {
        if (outcome) return std::nullopt;
        return outcome.error();
    };
    // Starting work does not by itself mean the long limit: `author_vibe` and the writes stay on
    // the ordinary one, while the lookup of the repository's agent gets the long one.
    const std::vector<Case> cases = {
        {"create", [&] { return error_of(vibes::create_vibe(api, "o/n", {})); }, true},
        {"launch", [&] { return error_of(vibes::launch_agent(api, "v")); }, true},
        {"repository agent", [&] { return error_of(vibes::repository_agent(api, "o/n")); }, true},
        {"author", [&] { return error_of(vibes::author_vibe(api, "o/n", "i", "main", "a", std::nullopt)); }, false},
        {"comment", [&] { return error_of(vibes::comment_post(api, "v", {})); }, false},
        {"settings write", [&] { return error_of(vibes::write_review_settings(api, "o/n", {})); }, false},
    };
    for (const Case& c : cases) {
        const auto error = c.run();
        if (c.long_limit) {
            // The message is built only when the check fails, which is when an error is present to
            // dereference.
            EXPECT_FALSE(error) << c.call << ": " << error->display();
        } else {
            ASSERT_TRUE(error) << c.call;
            EXPECT_EQ(error->kind, SurfaceError::Kind::TimedOut) << c.call;
        }
    }
}

TEST(VibeClient, ReviewLogsSettingsAndRefs) {
    HttpServer server;
    server.set_handler(least_reply);
    const auto api = vibe_api(server);
    const auto last = [&] { return server.requests().back(); };

    struct LogCase {
        std::optional<std::int64_t> after;
        std::int64_t limit;
        const char* query;
    };
    // `after` is sent only when it is set, ahead of the limit. A limit of 500 is lowered to 200, a
    // higher ceiling than the 50 of the vibe feed.
    for (const LogCase& c : std::vector<LogCase>{
             {std::nullopt, 40, "?limit=40"}, {17, 40, "?after=17&limit=40"}, {std::nullopt, 500, "?limit=200"}}) {
        auto page = vibes::quorvel_log(api, "v", "r", c.after, c.limit);
        ASSERT_TRUE(page) << page.error().display();
        EXPECT_EQ(*page, vibes::QuorvelLog{});
        EXPECT_EQ(last().target, std::string("/kilnor/api/vibes/v/insights/reviews/r/steps") + c.query);
    }

    // Unset settings go out as explicit nulls, so the body names all five even when nothing was
    // chosen.
    ASSERT_TRUE(vibes::write_review_settings(api, "o/n", {}));
    EXPECT_EQ(last().method, "PUT");
    EXPECT_EQ(last().target, "/kilnor/api/repositories/o/n/review-settings");
    EXPECT_EQ(json::write(*json::parse(last().body)),
              R"({"agentReviewEnabled":null,"fixMode":null,"minMergeConfidence":null,)"
              R"("humanReviewRiskThreshold":null,"resolveConflicts":null})");
    tallowin::plugins::kilnor_code::SettingsValues values;
    values.human_review_risk_threshold = 70;
    // JSON has no form for NaN, so it must be sent as null instead of producing a body that cannot
    // be parsed.
    values.min_merge_confidence = std::nan("");
    // Extra settings go out beside the known ones with their structure intact, including a null
    // nested in an array.
    values.extra.emplace("maxContinuations", *json::parse("[1, {\"a\": null}]"));
    ASSERT_TRUE(vibes::write_review_settings(api, "o/n", values));
    const auto sent = json::parse(last().body);
    EXPECT_EQ(json::write(*sent->find("humanReviewRiskThreshold")), "70");
    EXPECT_TRUE(sent->find("minMergeConfidence")->is_null());
    EXPECT_EQ(json::write(*sent->find("maxContinuations")), R"([1,{"a":null}])");
    // Answered without the settings in force, the save is not reported as made.
    server.enqueue(Response::json(200, "{}"));
    const auto unsure = vibes::write_review_settings(api, "o/n", values);
    ASSERT_FALSE(unsure);
    EXPECT_TRUE(unsure.error().display().ends_with(
        "it has no `effective` — the server may still have done it; check before trying again"))
        << unsure.error().display();

    // A null `reviewId` reads as unset, so a queued run without an id is still a success.
    server.enqueue(Response::json(200, R"({"reviewId": null, "status": "QUEUED", "message": "soon"})"));
    auto run = vibes::request_review(api, "v");
    ASSERT_TRUE(run) << run.error().display();
    EXPECT_EQ(*run, (vibes::InsightRun{std::nullopt, "QUEUED", "soon"}));
    EXPECT_EQ(last().target, "/kilnor/api/vibes/v/insights/review");

    auto refs = vibes::repository_refs(api, "o/n");
    ASSERT_TRUE(refs) << refs.error().display();
    EXPECT_EQ(*refs, vibes::RefBundle{});
    EXPECT_EQ(last().target, "/kilnor/api/git/o/n/refs");
    // Null does not stand for an empty list here: the handler's `[]` was accepted above, while
    // this reply must fail.
    server.enqueue(Response::json(200, R"({"branches": null})"));
    EXPECT_FALSE(vibes::repository_refs(api, "o/n"));
    server.enqueue(Response::json(200, "null"));
    auto settings = vibes::review_settings(api, "o/n");
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error().display(), "kilnor answered with an empty body");
    // An empty `agentRef` with a null name is a valid answer equal to the default record, not an
    // error.
    server.enqueue(Response::json(200, R"({"agentRef": "", "agentDisplayName": null})"));
    auto agent = vibes::repository_agent(api, "o/n");
    ASSERT_TRUE(agent) << agent.error().display();
    EXPECT_EQ(*agent, vibes::RepoAgent{});
    EXPECT_EQ(last().target, "/kilnor/api/repositories/o/n/agent");
}

TEST(VibeClient, DetailComparisonInsightsAndSaves) {
    HttpServer server;
    server.set_handler(least_reply);
    const auto api = vibe_api(server);
    const auto last = [&] { return server.requests().back(); };

    vibes::Vibe vibe;
    vibe.id = "v";
    auto detail = vibes::vibe_detail(api, "v1");
    ASSERT_TRUE(detail) << detail.error().display();
    // The least reply holds only the vibe's id, so the remaining parts of the detail must come out
    // at their defaults.
    EXPECT_EQ(*detail, vibes::VibeDetail{.vibe = vibe});
    EXPECT_EQ(last().target, "/kilnor/api/vibes/v1");
    server.enqueue(Response::json(
        200,
        R"({"vibe": {"id": "v"}, "builds": [{"id": "b", "startedAt": null}], "findings": [{"id": "f", "title": "t"}]})"));
    detail = vibes::vibe_detail(api, "v1");
    ASSERT_TRUE(detail) << detail.error().display();
    // Fields the build leaves out read as empty strings or unset values, and the null `startedAt`
    // is accepted as unset.
    EXPECT_EQ(detail->builds.at(0), (vibes::VibeBuild{"b", "", "", std::nullopt, std::nullopt, std::nullopt, ""}));
    EXPECT_EQ(detail->findings.at(0).title, "t");
    // A detail is one only with its vibe.
    for (const char* bad :
         {"{}", R"({"error": "gone"})", R"({"files": []})", R"({"vibe": {"id": "v"}, "builds": null})",
          R"({"vibe": null})", R"({"vibe": {"id": "v"}, "mergeability": null})",
          R"({"vibe": {"id": "v"}, "mergeability": {}})", R"({"vibe": {"id": "v"}, "files": [], "files": []})",
          R"({"vibe": {"id": "v", "riskScore": 1.5}})"}) {
        // One bad part refuses the whole detail: a missing or null `vibe`, null where a list
        // belongs, a null or empty `mergeability`, a repeated `files`, or a fractional
        // `riskScore`.
        server.enqueue(Response::json(200, bad));
        EXPECT_FALSE(vibes::vibe_detail(api, "v1")) << bad;
    }

    // Branch names are escaped as query values, so the slash in `release/1.2` becomes `%2F` and
    // the space in `a b` becomes `%20`.
    auto change = vibes::compare(api, "o/n", "release/1.2", "a b");
    ASSERT_TRUE(change) << change.error().display();
    EXPECT_EQ(last().target, "/kilnor/api/git/o/n/compare?base=release%2F1.2&head=a%20b");
    server.enqueue(Response::json(200, R"({"totalAdded": 2.5})"));
    EXPECT_FALSE(vibes::compare(api, "o/n", "a", "b"));
    // A negative total is taken as it stands, whereas the fraction just before was refused: the
    // value must be whole, not positive. The reply's `binary` member fills `is_binary`.
    server.enqueue(Response::json(200, R"({"totalAdded": -1, "files": [{"binary": true}]})"));
    change = vibes::compare(api, "o/n", "a", "b");
    ASSERT_TRUE(change) << change.error().display();
    EXPECT_EQ(change->total_added, -1);
    EXPECT_TRUE(change->files.at(0).is_binary);

    // Insights are only read, so the error for an empty reply carries no warning about work that
    // may have been done.
    server.enqueue(Response::json(200, "null"));
    auto insights = vibes::kilnor_get_insights(api, "v1");
    ASSERT_FALSE(insights);
    EXPECT_EQ(insights.error().display(), "kilnor answered with an empty body");
    EXPECT_EQ(last().target, "/kilnor/api/vibes/v1/insights");

    // `merged` alone does not prove the save, as the reply must also hold the vibe. Since the file
    // may already be written, the error tells the caller to check before trying again.
    server.enqueue(Response::json(200, R"({"merged": true})"));
    auto unsure = vibes::save_file(api, "o/n", {"src/a.rs", "x", "base", std::nullopt, std::nullopt, false});
    ASSERT_FALSE(unsure);
    EXPECT_EQ(unsure.error().display(), "the service answered something tallowin does not understand for this call: "
                                        "it has no `vibe` — the server may still have done it; check before trying "
                                        "again");
    server.enqueue(Response::json(200, R"({"vibe": {"id": "v"}, "merged": true})"));
    // The line feed, tab and accented letter must survive the trip through JSON escaping
    // unchanged; the sent body is parsed again below to compare them.
    auto saved = vibes::save_file(api, "o/n", {"src/a.rs", "line\n\té", "base", std::nullopt, std::nullopt, false});
    ASSERT_TRUE(saved) << saved.error().display();
    EXPECT_EQ(*saved, (vibes::SaveResult{vibe, true, std::nullopt}));
    EXPECT_EQ(last().target, "/kilnor/api/repositories/o/n/files/save");
    // The two unset fields are left out, but `merge` is sent even when it is false, so the choice
    // not to merge is stated.
    EXPECT_EQ(vibe_body_keys(last()), (std::vector<std::string>{"path", "content", "baseSha", "merge"}));
    const auto sent = json::parse(last().body);
    EXPECT_EQ(*sent->find("content")->as_string(), "line\n\té");
    EXPECT_EQ(sent->find("merge")->as_bool(), false);
}
