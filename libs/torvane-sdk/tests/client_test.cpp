/*
 * Drives TorvaneClient against a local HttpServer and checks both sides: what a call returns and
 * which requests the server recorded. Replies are queued before the calls and used up in order, so
 * the order of enqueue lines must match the order of requests, including refreshes and retries.
 * Tests about token refresh also compare the client's log lines, collected by LogLines. The
 * concurrent test replaces the queue with a handler, because there the order of requests is not
 * fixed.
 */
#include "torvane-sdk/client.hpp"

#include "base/log.hpp"
#include "testing/http_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testing_support::HttpServer;
using testing_support::RecordedRequest;
using testing_support::Response;
using torvane_sdk::TorvaneClient;
using torvane_sdk::TorvaneConfig;

// Parsed from upper case while kAgentText is lower case, so the path checks also show that ids are
// written in lower case, whatever form they were read from.
const torvane_sdk::Uuid kAgent = *torvane_sdk::Uuid::parse("0F3C2A9E-5B7D-4C1E-9A2B-6D8E4F1A7C30");
constexpr std::string_view kAgentText = "0f3c2a9e-5b7d-4c1e-9a2b-6d8e4f1a7c30";

// Builds the smallest answer the client accepts, without tokenType. The extra text goes in just
// before the closing brace, so it has to start with a comma. The arguments are not escaped and
// must be valid inside a JSON string.
std::string refresh_answer(std::string_view access, std::string_view refresh, std::string_view extra = {}) {
    return "{\"accessToken\":\"" + std::string(access) + "\",\"refreshToken\":\"" + std::string(refresh) +
           R"(","expiresIn":3600,"user":{"id":"00000000-0000-0000-0000-000000000001","username":"u","email":"e"})" +
           std::string(extra) + "}";
}

// The client's log lines while it lives.
struct LogLines {
    // Debug lines have to be enabled before the client runs, since "Attempting token refresh" is
    // logged at that level. The listener keeps a pointer to this object, which is why copying is
    // deleted.
    LogLines() {
        base::log::set_filter("torvane_sdk::client=debug");
        id = base::log::add_listener([this](base::log::Level level, std::string_view target, std::string_view text) {
            // The listener may be handed lines of other targets; dropping them keeps the exact
            // comparisons in the tests stable.
            if (target != "torvane_sdk::client") return;
            // Clients may log from several threads, so lines is touched only under this lock.
            std::lock_guard lock(mu);
            const char* name = level == base::log::Level::Debug ? "debug" : level == base::log::Level::Warn ? "warn" : "other";
            lines.push_back(name + (" " + std::string(text)));
        });
    }
    // The listener is removed in the destructor body, while mu and lines still exist; members are
    // destroyed only after the body ends.
    ~LogLines() {
        base::log::remove_listener(id);
        base::log::set_filter("");
    }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;
    // Hands over the lines and leaves the list empty, so a second call returns only what was
    // logged since.
    std::vector<std::string> taken() {
        std::lock_guard lock(mu);
        return std::exchange(lines, {});
    }
    std::mutex mu;
    std::vector<std::string> lines;
    int id = 0;
};

// The base URL gets an extra slash at the end, so the tests that check request paths also show it
// is trimmed and no double slash reaches the server.
TorvaneClient client_for(const HttpServer& server, std::optional<std::string> token = std::nullopt,
                         std::optional<std::string> refresh = std::nullopt) {
    auto client = TorvaneClient::create({.base_url = server.base_url() + "/", .token = std::move(token),
                                         .refresh_token = std::move(refresh), .timeout_secs = 30});
    EXPECT_TRUE(client) << client.error().display();
    return *std::move(client);
}

// The emptiness check looks at the text as given, before slashes are trimmed: "" is refused at
// creation, while "///" passes, becomes "" and only fails once a call is made, as a network error.
TEST(TorvaneClientNew, BaseUrlRules) {
    auto empty = TorvaneClient::create({.base_url = ""});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().display(), "Invalid configuration: base_url must not be empty");
    EXPECT_EQ(TorvaneClient::create({.base_url = "http://h///"})->base_url(), "http://h");
    EXPECT_EQ(TorvaneClient::create({})->base_url(), "http://localhost:8080");
    auto slashes = TorvaneClient::create({.base_url = "///"});
    ASSERT_TRUE(slashes);
    EXPECT_EQ(slashes->base_url(), "");
    auto call = slashes->list_agents();
    ASSERT_FALSE(call);
    EXPECT_TRUE(call.error().display().starts_with("Network error: ")) << call.error().display();
}

TEST(TorvaneClientRequests, PathsHeadersAndBodies) {
    HttpServer server;
    server.enqueue(Response::json(200, "[]"));
    // An empty body answers active_run and counts as no active run.
    server.enqueue(Response::json(200, ""));
    server.enqueue(Response::json(200, "[]"));
    server.enqueue(Response::json(200, R"({"mode":"MACHINE","machine":{"serviceId":"s","label":"box"}})"));
    server.enqueue(Response::json(
        200, R"({"id":"r","sessionId":"s","agentId":"a","startedAt":1,"messageCount":0,"userMessageCount":0,"agentResponseCount":0,"totalTokens":0,"isActive":true,"isPromoted":false})"));
    const auto client = client_for(server);
    ASSERT_TRUE(client.list_agents());
    // The session id holds a space, a slash and a two-byte UTF-8 letter; each such byte must be
    // percent-encoded, so the slash becomes %2F and the letter %C3%A9.
    auto none = client.active_run(kAgent, "a b/\xC3\xA9");
    ASSERT_TRUE(none) << none.error().display();
    EXPECT_FALSE(*none);
    // A limit of 0 is sent as it is, not treated as "no limit given".
    ASSERT_TRUE(client.list_agent_runs(kAgent, 0));
    EXPECT_EQ(client.agent_runtime(kAgent)->machine->label, "box");
    ASSERT_TRUE(client.create_session(kAgent, {}));

    const auto sent = server.requests();
    // Stops the test on a wrong count, because the lines below index into the list.
    ASSERT_EQ(sent.size(), 5u);
    const std::string agent(kAgentText);
    const std::vector<std::pair<std::string, std::string>> expected{
        {"GET", "/api/agent/agents"},
        {"GET", "/api/agent/" + agent + "/chat/run/active?sessionId=a%20b%2F%C3%A9"},
        {"GET", "/api/agent/" + agent + "/chat/runs?limit=0"},
        {"GET", "/api/agents/" + agent + "/runtime"},
        {"POST", "/api/agent/agents/" + agent + "/sessions"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(sent[i].method, expected[i].first);
        EXPECT_EQ(sent[i].target, expected[i].second);
        EXPECT_FALSE(sent[i].header("authorization")) << "no token, no header";
    }
    // A GET carries no body and so no content type; the POST sends one even for the empty
    // settings, whose body is {}.
    EXPECT_FALSE(sent[0].header("content-type"));
    EXPECT_EQ(sent[4].body, "{}");
    EXPECT_EQ(sent[4].header("content-type"), "application/json");
}

// Pins how replies sort into error kinds: 401 and 403 are authentication errors, the other failing
// statuses are HTTP errors with the body as text, and an unreadable 200 is a serialization error.
// A body that breaks off is replaced by "Unknown error", not shown in part. An empty 200 is read
// as null, which a list does not accept.
TEST(TorvaneClientReplies, StatusesAndBodiesBecomeOneError) {
    const struct {
        const char* what;
        Response reply;
        std::string display;
    } cases[] = {
        {"403", Response::text(403, "no"), "Authentication error: no"},
        {"401 without a refresh token", Response::text(401, "expired"), "Authentication error: expired"},
        {"404", Response::text(404, "gone"), "HTTP error 404: gone"},
        {"500 with a broken body", Response::text(500, "half of it").cut_short(), "HTTP error 500: Unknown error"},
        {"200 empty for a list", Response::json(200, ""),
         "Serialization error: invalid type: null, expected a sequence"},
        {"200 blank", Response::json(200, "   "), "Serialization error: EOF while parsing a value"},
        {"200 HTML", Response::text(200, "<html></html>", "text/html"), "Serialization error: expected value"},
    };
    for (const auto& c : cases) {
        HttpServer server;
        server.enqueue(c.reply);
        // The client has a token but no refresh token, so the 401 row ends at once, like the other
        // rows, and one request is expected.
        auto agents = client_for(server, "tok").list_agents();
        ASSERT_FALSE(agents) << c.what;
        // Only the start is compared, as the JSON reader may add its position at the end.
        EXPECT_TRUE(agents.error().display().starts_with(c.display)) << c.what << ": " << agents.error().display();
        EXPECT_EQ(server.requests().size(), 1u) << c.what << ": nothing retried";
        EXPECT_EQ(server.requests().at(0).header("authorization"), "Bearer tok");
    }
}

// Whitespace around null is accepted, but whitespace alone is an error. That differs from a body
// of zero length, which PathsHeadersAndBodies expects to mean no active run.
TEST(TorvaneClientReplies, ActiveRunBodies) {
    HttpServer server;
    server.enqueue(Response::json(200, " null "));
    server.enqueue(Response::json(200, "   "));
    const auto client = client_for(server);
    auto none = client.active_run(kAgent, "s");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    auto blank = client.active_run(kAgent, "s");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().kind, torvane_sdk::TorvaneError::Kind::Serialization);
}

TEST(TorvaneClientReplies, BodyIsDecodedByItsCharset) {
    HttpServer server;
    // Byte 0x80 tells two encodings apart: the label ISO-8859-1 is read as windows-1252, as the
    // web does, so 0x80 becomes the euro sign (E2 82 AC) and 0xE9 becomes C3 A9.
    server.enqueue(Response::text(200, "[{\"runId\":\"" + std::string(kAgentText) + "\",\"message\":\"caf\xE9 \x80\"}]",
                                  "application/json; charset=ISO-8859-1"));
    // The explicit length 4 keeps the zero bytes, which would otherwise end the string after the
    // first letter. It also shows that error bodies are decoded and that a quoted charset name is
    // understood.
    server.enqueue(Response::text(404, std::string("n\0o\0", 4), "text/plain; charset=\"utf-16le\""));
    const auto client = client_for(server);
    auto runs = client.list_agent_runs(kAgent, 3);
    ASSERT_TRUE(runs) << runs.error().display();
    EXPECT_EQ(runs->at(0).message, "caf\xC3\xA9 \xE2\x82\xAC");
    EXPECT_EQ(client.list_agents().error().display(), "HTTP error 404: no");
}

// Follows one call through three requests: the refused one, the refresh and the repeat. The client
// is const, yet current_token() changes, so its tokens are state that const calls update.
TEST(TorvaneClientRefresh, A401RefreshesOnceAndRetriesWithTheNewToken) {
    LogLines log;
    HttpServer server;
    server.enqueue(Response::text(401, "expired"));
    server.enqueue(Response::json(200, refresh_answer("new", "r2")));
    server.enqueue(Response::json(200, "[]"));
    const auto client = client_for(server, "old", "r");
    auto agents = client.list_agents();
    ASSERT_TRUE(agents) << agents.error().display();
    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].header("authorization"), "Bearer old");
    EXPECT_EQ(sent[1].method, "POST");
    EXPECT_EQ(sent[1].target, "/api/auth/refresh");
    EXPECT_EQ(sent[1].body, R"({"refreshToken":"r"})");
    EXPECT_EQ(sent[1].header("content-type"), "application/json");
    // The refresh identifies itself by the refresh token in its body; the expired access token
    // must not go along.
    EXPECT_FALSE(sent[1].header("authorization"));
    EXPECT_EQ(sent[2].target, "/api/agent/agents");
    EXPECT_EQ(sent[2].header("authorization"), "Bearer new");
    EXPECT_EQ(log.taken(), (std::vector<std::string>{"debug Attempting token refresh", "debug Token refresh succeeded"}));
    EXPECT_EQ(client.current_token(), "new");

    // The next refresh sends the refresh token it stored.
    server.enqueue(Response::json(200, refresh_answer("newer", "r3")));
    EXPECT_TRUE(client.refresh_token());
    EXPECT_EQ(server.requests().at(3).body, R"({"refreshToken":"r2"})");
}

// The reported error is the last answer to the call itself, not the refresh's answer: "still no"
// comes from the repeated call, while "first" stays when no repeat took place. A second 401 does
// not start another refresh.
TEST(TorvaneClientRefresh, FailedRefreshesEndWithTheAnswerAtHand) {
    const struct {
        const char* what;
        std::vector<Response> replies; // after the first 401
        std::optional<std::string> refresh_token;
        std::string display;
        // Counts the call, the refresh and the repeat: 3 when the refresh succeeds, 2 when it is
        // refused, 1 when there is no refresh token to send.
        std::size_t requests;
        std::vector<std::string> log;
    } cases[] = {
        {"401 twice", {Response::json(200, refresh_answer("new", "r2")), Response::text(401, "still no")}, "r",
         "Authentication error: still no", 3,
         {"debug Attempting token refresh", "debug Token refresh succeeded"}},
        {"the refresh answers 401", {Response::text(401, "bad refresh")}, "r", "Authentication error: first", 2,
         {"debug Attempting token refresh", "warn Token refresh failed with status: 401 Unauthorized"}},
        {"no refresh token", {}, std::nullopt, "Authentication error: first", 1, {}},
    };
    for (const auto& c : cases) {
        // A fresh collector and server for each row keep one row's lines and replies out of the
        // next.
        LogLines log;
        HttpServer server;
        server.enqueue(Response::text(401, "first"));
        for (const auto& r : c.replies) server.enqueue(r);
        auto agents = client_for(server, "old", c.refresh_token).list_agents();
        ASSERT_FALSE(agents) << c.what;
        EXPECT_EQ(agents.error().display(), c.display) << c.what;
        EXPECT_EQ(server.requests().size(), c.requests) << c.what;
        EXPECT_EQ(log.taken(), c.log) << c.what;
    }
}

// The two tokens change together or not at all. Any answer that fails to parse, even for a missing
// email the client does not keep, leaves the old pair in use and makes refresh_token() return
// false.
TEST(TorvaneClientRefresh, RefreshAnswersThatAreRefusedLeaveBothTokens) {
    const struct {
        const char* what;
        Response reply;
        // True when the answer is accepted and both a2 and r2 replace a1 and r1.
        bool stored;
        std::string warning; // start of the warning, when refused
    } cases[] = {
        {"no tokenType", Response::json(200, refresh_answer("a2", "r2")), true, ""},
        {"tokenType null", Response::json(200, refresh_answer("a2", "r2", R"(,"tokenType":null)")), false,
         "warn Failed to parse refresh response: invalid type: null, expected a string"},
        {"expiresIn 3600.0",
         Response::json(200, R"({"accessToken":"a2","refreshToken":"r2","expiresIn":3600.0,"user":{"id":"00000000-0000-0000-0000-000000000001","username":"u","email":"e"}})"),
         false, "warn Failed to parse refresh response: invalid type: floating point `3600.0`"},
        {"user without email",
         Response::json(200, R"({"accessToken":"a2","refreshToken":"r2","expiresIn":1,"user":{"id":"00000000-0000-0000-0000-000000000001","username":"u"}})"),
         false, "warn Failed to parse refresh response: missing field `email`"},
        {"204", Response::text(204, ""), false, "warn Failed to parse refresh response: EOF while parsing a value"},
        {"500", Response::text(500, "down"), false, "warn Token refresh failed with status: 500 Internal Server Error"},
    };
    for (const auto& c : cases) {
        LogLines log;
        HttpServer server;
        server.enqueue(c.reply);
        const auto client = client_for(server, "a1", "r1");
        EXPECT_EQ(client.refresh_token(), c.stored) << c.what;
        EXPECT_EQ(client.current_token(), c.stored ? "a2" : "a1") << c.what;
        const auto lines = log.taken();
        // One line announces the attempt and one tells its outcome, so lines[1] is the outcome.
        ASSERT_EQ(lines.size(), 2u) << c.what;
        if (c.stored) EXPECT_EQ(lines[1], "debug Token refresh succeeded");
        else EXPECT_TRUE(lines[1].starts_with(c.warning)) << c.what << ": " << lines[1];
        // The refresh token went unchanged too: the next refresh sends it again (or the new one).
        server.enqueue(Response::text(401, "no"));
        (void)client.refresh_token();
        // The refresh token has no getter in use here, so a second refresh reveals it: request 1
        // is that second refresh, and its body shows which token is held.
        EXPECT_EQ(server.requests().at(1).body, c.stored ? R"({"refreshToken":"r2"})" : R"({"refreshToken":"r1"})")
            << c.what;
    }
}

// Two calls are refused with the same old token, and only one may refresh; the other has to notice
// the new token and simply repeat its request. Without that, the second refresh would send a token
// that has already been replaced.
TEST(TorvaneClientRefresh, CallsThatMeetA401TogetherShareOneRefresh) {
    HttpServer server;
    std::mutex mu;
    std::condition_variable cv;
    int refused = 0, refreshes = 0;
    server.set_handler([&](const RecordedRequest& request) {
        // Checked first, since a refresh request has no authorization header and would otherwise
        // be held below with the refused calls.
        if (request.target == "/api/auth/refresh") {
            std::lock_guard lock(mu);
            ++refreshes;
            return Response::json(200, refresh_answer("new", "r2"));
        }
        if (request.header("authorization") == "Bearer new") return Response::json(200, "[]");
        // Both calls are refused before either may refresh.
        std::unique_lock lock(mu);
        ++refused;
        cv.notify_all();
        // Waiting releases the lock, so the other call can enter and raise the count. The 30
        // second bound lets the test end even if the second call never arrives.
        cv.wait_for(lock, 30s, [&] { return refused >= 2; });
        return Response::text(401, "expired");
    });
    const auto client = client_for(server, "old", "r");
    std::optional<torvane_sdk::TorvaneResult<std::vector<torvane_sdk::Agent>>> a, b;
    std::thread first([&] { a = client.list_agents(); });
    std::thread second([&] { b = client.list_agents(); });
    first.join();
    second.join();
    ASSERT_TRUE(*a) << a->error().display();
    ASSERT_TRUE(*b) << b->error().display();
    EXPECT_EQ(refreshes, 1);
    // Two refused calls, one refresh and two repeats.
    EXPECT_EQ(server.requests().size(), 5u);
}

// Creation succeeds for a plain http address on another host; the refusal comes when the token
// would be used, both for requests and for the gRPC target. The local test server is reached by
// http too and is allowed.
TEST(TorvaneClientSecrets, NoTokenInTheClearAndNoneInAHeaderItWouldBreak) {
    auto far = TorvaneClient::create({.base_url = "http://agents.example", .token = "t", .grpc_url = "http://agents.example:9090"});
    ASSERT_TRUE(far);
    auto refused = far->list_agents();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              "Invalid configuration: http://agents.example must use https unless it is on this computer");
    EXPECT_EQ(far->grpc_target().error().display(),
              "Invalid configuration: http://agents.example:9090 must use https unless it is on this computer");
    EXPECT_EQ(TorvaneClient::create({.grpc_url = "https://agents.example"})->grpc_target(), "https://agents.example");

    HttpServer server;
    // A line break inside the token would end the header early, so the call must fail before
    // anything is sent. The refresh token is set to show that this failure does not start a
    // refresh, which only a 401 does.
    const auto broken = client_for(server, "a\nb", "r");
    auto call = broken.list_agents();
    ASSERT_FALSE(call);
    EXPECT_EQ(call.error().kind, torvane_sdk::TorvaneError::Kind::Network);
    EXPECT_TRUE(server.requests().empty()) << "neither the call nor a refresh was sent";
}

TEST(TorvaneClientTimeout, ASlowServiceEndsTheCall) {
    // Zero must not mean "wait forever": it has to end the call just as one second does.
    for (const std::uint64_t seconds : {1u, 0u}) {
        HttpServer server;
        Response slow = Response::json(200, "[]");
        // The reply itself would be a valid empty list, so only the time-out can make the call
        // fail.
        slow.head_delay = 30s;
        server.enqueue(slow);
        auto client = TorvaneClient::create({.base_url = server.base_url(), .timeout_secs = seconds});
        ASSERT_TRUE(client);
        const auto started = std::chrono::steady_clock::now();
        auto agents = client->list_agents();
        ASSERT_FALSE(agents) << seconds;
        EXPECT_EQ(agents.error().kind, torvane_sdk::TorvaneError::Kind::Network) << agents.error().display();
        // 20 seconds lies between the time-out and the 30 second delay, so passing shows that the
        // client gave up by itself and did not wait for the server.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "the time-out of " << seconds << " s held";
    }
}

} // namespace
