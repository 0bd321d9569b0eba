// Asking an agent: the session the turn goes to, the turn over a loopback
// service (server-sent events, or a real gRPC server), and the answer.

#include "plugins/torvane/ask.hpp"
#include "plugins/torvane/grpc_probe.hpp"
#include "plugins/torvane/tests/torvane_fixture.hpp"

#include "platform/tests/support.hpp"
#include "testing/grpc_server.hpp"
#include "torvane/api/v1/chat.pb.h"
#include "torvane/chat_client.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using tallowin::plugins::torvane::TokenSource;
using tallowin::plugins::torvane::TorvaneEndpoint;
using tallowin::plugins::torvane::TorvanePlugin;
using testing_support::RecordedRequest;
using torvane_test::agent_id;
using torvane_test::Response;
using torvane_test::Service;

const std::string kAskAgent = agent_id(41);
// The service below answers 404 outside its two routes and so never supplies a name; the label is
// made from the id alone.
const std::string kAskLabel = "agent " + kAskAgent;
const std::string kSessionsPath = "/api/agent/agents/" + kAskAgent + "/sessions";
const std::string kStreamPath = "/api/agent/" + kAskAgent + "/chat/stream";

// One server-sent event: the blank line at the end is what completes it.
std::string ask_sse(std::string_view json) { return "data: " + std::string(json) + "\n\n"; }
// The text goes into the JSON unescaped, so it must hold no quotes or backslashes.
std::string ask_text(std::string_view text) {
    return ask_sse(fmt::format(R"({{"type":"text","content":"{}"}})", text));
}
// With both counts at zero the answer has no token line, which keeps the expected texts of most
// cases short.
std::string ask_complete(int in = 0, int out = 0) {
    return ask_sse(fmt::format(R"({{"type":"complete","metadata":{{"inputTokens":{},"outputTokens":{}}}}})", in, out));
}

// No last message is given, so the start time is what such a session is ordered by.
std::string session_json(std::string_view id, std::string_view identity, bool active = false, std::int64_t at = 1000,
                         bool encrypted = false) {
    return fmt::format(R"({{"sessionId":"{}","identityId":"{}","isActive":{},"startedAt":{},"isEncrypted":{}}})", id,
                       identity, active, at, encrypted);
}

// A loopback agent service: its session list, the session it opens and the
// turn it streams can be set while it runs.
struct AskService {
    Service s;
    // Guards the three responses, which the handler reads while a test may replace them. The other
    // settings are not read by the handler and are used without the lock.
    std::mutex mu;
    Response sessions = Response::json(200, "[]");
    Response opened = Response::json(200, R"({"sessionId":"opened-0001"})");
    Response stream = Response::sse({ask_text("Hello"), ask_complete()});
    std::chrono::milliseconds ask_timeout{30'000};
    std::optional<std::string> grpc;
    // Two names for the same user: a session owned by either counts as the user's own.
    std::optional<std::pair<std::string, std::string>> identity = std::pair<std::string, std::string>{"user-1", "ann"};

    AskService() {
        // The handler keeps a pointer to this object, so the object has to stay where it was
        // built.
        s.server.set_handler([this](const RecordedRequest& r) {
            std::lock_guard lock(mu);
            // Listing and opening share one path; only the method tells them apart.
            if (r.target == kSessionsPath) return r.method == "POST" ? opened : sessions;
            if (r.target == kStreamPath) return stream;
            return Response::text(404, "no route");
        });
    }
    // `which` is meant to be one of this object's own responses, since the lock covers no others.
    void set(Response& which, Response value) {
        std::lock_guard lock(mu);
        which = std::move(value);
    }
    // The timeouts are copied in here, so a test must set them before it makes the plug-in. The
    // fixed clock keeps ages such as "56y ago" the same on each run.
    [[nodiscard]] TorvanePlugin plugin() const {
        return TorvanePlugin(TorvanePlugin::Options{
            .client = [c = s.hub.client] { return std::shared_ptr<const tallowin::hub::HubClient>(c); },
            .clock = &torvane_test::fixed_now,
            .request_timeout = s.timeout,
            .ask_timeout = ask_timeout,
        });
    }
    // Built anew for each call, so a change to `identity` or `grpc` reaches the next request even
    // with the same plug-in.
    [[nodiscard]] TorvaneEndpoint endpoint() const {
        return TorvaneEndpoint{s.server.base_url(), "tok", grpc, identity, TokenSource::Hub};
    }
    // `extra` is placed as it is before the closing brace, so it must start with a comma. A
    // failure comes back with "ERROR: " in front, which lets a table hold both outcomes as plain
    // strings.
    [[nodiscard]] std::string ask(const TorvanePlugin& plugin, const std::string& extra = "") const {
        auto args = base::json::parse(R"({"agent":")" + kAskAgent + R"(","message":"how goes it?")" + extra + "}");
        EXPECT_TRUE(args);
        auto answer = plugin.dispatch("torvane.ask", *args, endpoint());
        return answer ? *answer : "ERROR: " + answer.error();
    }
    [[nodiscard]] std::vector<RecordedRequest> sent(std::string_view method, std::string_view target) const {
        std::vector<RecordedRequest> out;
        for (const auto& r : s.server.requests())
            if (r.method == method && r.target == target) out.push_back(r);
        return out;
    }
};

// The closing note differs for a new, a continued and a named session, so comparing the end of an
// answer also shows how the session was chosen.
std::string new_note(std::string_view id) {
    return fmt::format("(session {}, new — pass it as `session` to continue this conversation)", id);
}
std::string continued_note(std::string_view id) {
    return fmt::format("(session {} — your conversation with {}, continued; pass it as `session` to stay in it, or "
                       "`new_session: true` to start over)",
                       id, kAskLabel);
}

// The plug-in starts without an identity and sees only someone else's session, so it has to open
// one. The reply to that names the user, and the later steps rely on the same plug-in having kept
// both the session and the name.
TEST(TorvaneAsk, WithoutASessionOfItsOwnItOpensOneLearnsWhoTheUserIsAndContinuesItNextTime) {
    AskService a;
    a.identity.reset();
    a.set(a.sessions, Response::json(200, "[" + session_json("theirs-0001", "someone-else", true) + "]"));
    // The blanks around both values must be gone wherever they are used later: in the note, in the
    // turn's body and in the match against the listed owner.
    a.set(a.opened, Response::json(200, R"({"sessionId":"  mine-00001 ","identityId":" me-7 "})"));
    a.set(a.stream, Response::sse({ask_text("Hello"), ask_text(" there"), ask_complete(5, 7)}));
    const TorvanePlugin plugin = a.plugin();
    EXPECT_EQ(a.ask(plugin), kAskLabel + " replied:\n\nHello there\n(5 in / 7 out tokens)\n" + new_note("mine-00001"));
    const auto posts = a.sent("POST", kSessionsPath);
    // Someone else's session was listed and active, yet it was not used.
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].body, "{}");
    EXPECT_EQ(posts[0].header("content-type"), "application/json");
    const auto turns = a.sent("POST", kStreamPath);
    ASSERT_EQ(turns.size(), 1u);
    EXPECT_EQ(turns[0].body, R"({"message":"how goes it?","sessionId":"mine-00001"})");
    EXPECT_EQ(turns[0].header("authorization"), "Bearer tok");

    // Listed now as the learned identity's, it is continued, and the sessions verb calls it the user's.
    a.set(a.sessions, Response::json(200, "[" + session_json("theirs-0001", "someone-else", true) + "," +
                                              session_json("mine-00001", "me-7") + "]"));
    EXPECT_EQ(a.ask(plugin),
              kAskLabel + " replied:\n\nHello there\n(5 in / 7 out tokens)\n" + continued_note("mine-00001"));
    // The count covers both turns, so still one means that the second opened nothing.
    EXPECT_EQ(a.sent("POST", kSessionsPath).size(), 1u);
    // The endpoint carries no identity here, so "yours" can only come from the name learned when
    // the session was opened.
    auto read =
        plugin.dispatch("torvane.sessions", *base::json::parse(R"({"agent":")" + kAskAgent + "\"}"), a.endpoint());
    ASSERT_TRUE(read) << read.error();
    // The start of 1000 lies just after the beginning of 1970, hence the age in years.
    EXPECT_NE(read->find("mine-00001 · (untitled) · 0 messages · last 56y ago · yours"), std::string::npos) << *read;
    EXPECT_EQ(read->find("theirs-0001 · (untitled) · 0 messages · last 56y ago · yours"), std::string::npos) << *read;

    // Remembered but no longer listed: the user's own latest is taken instead.
    a.set(a.sessions, Response::json(200, "[" + session_json("other-mine-1", "me-7") + "]"));
    EXPECT_TRUE(a.ask(plugin).ends_with(continued_note("other-mine-1")));
}

// Each row lists the sessions the service offers and what the user asked for. The refused rows
// must send no turn at all, because a message sent to the wrong session cannot be taken back.
TEST(TorvaneAsk, TheSessionIsTheOneNamedOrTheUsersOwnLatestAndNothingIsSentWhenItCannotBeSettled) {
    const std::string mine = "user-1";
    const struct {
        const char* what;
        Response sessions;
        std::string extra;
        std::string expected; // the answer's ending, or the failure
    } cases[] = {
        {"an active own session beats a later inactive one",
         Response::json(200, "[" + session_json("later-0001", mine, false, 9000) + "," +
                                 session_json("active-001", " ann ", true, 1000) + "]"),
         "", continued_note("active-001")},
        {"among equals the first listed",
         Response::json(200, "[" + session_json("first-0001", mine, false, 5000) + "," +
                                 session_json("second-001", mine, false, 5000) + "]"),
         "", continued_note("first-0001")},
        {"unusable ids, encrypted and others' sessions are never picked",
         Response::json(200, "[" + session_json("short-7", mine, true) + "," + session_json("has/slash-1", mine, true) +
                                 "," + session_json(std::string(129, 'x'), mine, true) + "," +
                                 session_json("sealed-0001", mine, true, 1000, true) + "," +
                                 session_json("theirs-0001", "u-9", true) + "]"),
         "", new_note("opened-0001")},
        {"a named session", Response::json(200, "[" + session_json("named-0001", "u-9") + "]"),
         R"(,"session":"named-0001")", "(session named-0001 — pass it as `session` to continue this conversation)"},
        {"a new session asked for", Response::json(200, "[" + session_json("own-00001", mine, true) + "]"),
         R"(,"new_session":true)", new_note("opened-0001")},
        {"a named encrypted session",
         Response::json(200, "[" + session_json("sealed-0001", "u-9", false, 1, true) + "]"),
         R"(,"session":"sealed-0001")",
         "ERROR: session `sealed-0001` with " + kAskLabel +
             " is end-to-end encrypted — its replies can only be read in torvane; pass `new_session: true` to talk to "
             "it here"},
        {"a named session not listed", Response::json(200, "[]"), R"(,"session":"gone-00001")",
         "ERROR: " + kAskLabel +
             " has no session `gone-00001` — torvane.sessions lists its sessions, or pass `new_session: true`"},
        {"the session list fails", Response::text(500, "boom"), "",
         "ERROR: could not read " + kAskLabel + "'s sessions, so nothing was sent: HTTP 500: boom"},
    };
    // A fresh service for each row, so that the request counts start at zero and no session is
    // remembered from the row before.
    for (const auto& c : cases) {
        AskService a;
        a.set(a.sessions, c.sessions);
        const std::string answer = a.ask(a.plugin(), c.extra);
        // Only the ending is compared: it names the session chosen, while the reply before it is
        // the same in each accepted row.
        EXPECT_TRUE(answer.ends_with(c.expected)) << c.what << "\n" << answer;
        // The expected text doubles as the rule for the counts: a row expecting an error must have
        // sent no turn, and only one ending in the new session's note may have opened a session.
        const bool sent = !c.expected.starts_with("ERROR");
        EXPECT_EQ(a.sent("POST", kStreamPath).size(), sent ? 1u : 0u) << c.what;
        EXPECT_EQ(a.sent("POST", kSessionsPath).size(), c.expected == new_note("opened-0001") ? 1u : 0u) << c.what;
    }
}

// Opening a session can fail after the service has already acted. No turn may follow then, and
// nothing from the refused reply may be kept, not even an identity that looks good.
TEST(TorvaneAsk, ANewSessionWithoutAUsableIdOrThatTimesOutIsRefused) {
    const struct {
        const char* what;
        Response opened;
        std::string expected;
    } cases[] = {
        {"an id with a slash", Response::json(200, R"({"sessionId":"a/b-cdefgh","identityId":"me-7"})"),
         "ERROR: torvane opened a session with " + kAskLabel + " but answered with no usable id (a/b-cdefgh)"},
        {"an id of seven bytes", Response::json(200, R"({"sessionId":"abc1234","identityId":"me-7"})"),
         "ERROR: torvane opened a session with " + kAskLabel + " but answered with no usable id (abc1234)"},
        {"an empty body", Response::json(200, ""),
         "ERROR: torvane answered a new session with " + kAskLabel + " with a reply this tallowin cannot read ("},
        {"no answer in time", Response::json(200, R"({"sessionId":"late-00001"})"),
         "ERROR: network: timed out — torvane did not answer a new session with " + kAskLabel +
             " within 300ms; it may still have happened — check before trying again"},
    };
    for (const auto& c : cases) {
        AskService a;
        // Set before the plug-in is made, which copies it; 300 ms runs out long before the 20
        // seconds the last row delays its reply.
        a.s.timeout = std::chrono::milliseconds(300);
        Response opened = c.opened;
        // The delay is tied to the row by its description, so the two strings have to change
        // together.
        if (std::string_view(c.what) == "no answer in time") opened.head_delay = std::chrono::seconds(20);
        a.set(a.opened, opened);
        const TorvanePlugin plugin = a.plugin();
        const std::string answer = a.ask(plugin, R"(,"new_session":true)");
        // Only the beginning is compared, because the row with the empty body goes on with the
        // JSON reader's own words after the bracket.
        EXPECT_TRUE(answer.starts_with(c.expected)) << c.what << "\n" << answer;
        EXPECT_TRUE(a.sent("POST", kStreamPath).empty()) << c.what;
        // With the endpoint's own identity gone, the list could only hold a learned one. The first
        // two replies carry "me-7" next to a bad session id, so keeping the name before checking
        // the id would fail here.
        a.identity.reset();
        EXPECT_TRUE(plugin.my_identities(a.endpoint()).empty()) << c.what << ": no identity from a refused session";
    }
    // Blanks alone are no identity; the session is still opened.
    AskService a;
    a.identity.reset();
    a.set(a.opened, Response::json(200, R"({"sessionId":"opened-0002","identityId":"   "})"));
    const TorvanePlugin plugin = a.plugin();
    EXPECT_TRUE(a.ask(plugin, R"(,"new_session":true)").ends_with(new_note("opened-0002")));
    // An identity of blanks alone must not be kept, though the session it came with was used.
    EXPECT_TRUE(plugin.my_identities(a.endpoint()).empty());
}

TEST(TorvaneAsk, TheReplyIsClippedAndToldWithTheToolsTheAgentUsed) {
    std::vector<std::string> long_reply;
    // 70 pieces of 1000 bytes, far more than the 3000 characters shown, so the answer is cut and
    // points to the history.
    for (int i = 0; i < 70; ++i)
        long_reply.push_back(ask_text(std::string(1000, 'a')));
    long_reply.push_back(ask_complete());
    std::string accents;
    // 3000 characters but 6000 bytes in UTF-8: the reply comes back whole, which shows that the
    // limit counts characters and not bytes.
    for (int i = 0; i < 3000; ++i)
        accents += "é";
    const std::string grep = ask_sse(R"({"type":"tool_call","toolName":"grep"})");
    // A failed tool result is reported on its own line with the tool's name and its text, apart
    // from the list of tools used.
    const std::string failed =
        ask_sse(R"({"type":"tool_result","toolName":"read","content":"no such file","metadata":{"status":"failed"}})");
    // An error after some text still gives an answer, with the error told at its end; an error
    // without text makes the whole request fail. The five greps stand on both sides of the read,
    // two before and three after, and are still counted together at the place of the first.
    const struct {
        const char* what;
        std::vector<std::string> pieces;
        std::string expected;
    } cases[] = {
        {"70,000 bytes", long_reply,
         kAskLabel + " replied:\n\n" + std::string(3000, 'a') +
             "…\n(the reply was longer — torvane.history shows the rest)\n" + new_note("opened-0001")},
        {"exactly 3,000 characters",
         {ask_text(accents), ask_complete()},
         kAskLabel + " replied:\n\n" + accents + "\n" + new_note("opened-0001")},
        {"tools, a failure and an error after the text",
         {grep, grep, ask_sse(R"({"type":"tool_call","toolName":"read"})"), grep, grep, grep, failed,
          ask_text("Found it"),
          ask_sse(R"({"type":"error","content":"HTTP error 502: {\"message\":\"bad gateway\"}"})")},
         kAskLabel +
             " replied:\n\nFound it\n\nTools it used: grep ×5, read\nTool failures: ✗ read → no such file\n\n"
             "The turn ended with an error: HTTP 502: bad gateway\n" +
             new_note("opened-0001")},
        {"tools and no text",
         {grep, ask_complete()},
         kAskLabel + " finished the turn without writing a reply (tools it used: grep).\n" + new_note("opened-0001")},
        {"an error and no text",
         {ask_sse(R"({"type":"error","content":"quota spent"})")},
         "ERROR: " + kAskLabel + " could not answer: quota spent (session opened-0001)"},
    };
    for (const auto& c : cases) {
        AskService a;
        a.set(a.stream, Response::sse(c.pieces));
        EXPECT_EQ(a.ask(a.plugin()), c.expected) << c.what;
    }
}

// Feeds the collector directly, without a service, to check its bounds on text, tools and failures
// and how it adds up tokens.
TEST(TorvaneAsk, TheCollectedReplyStopsGrowingPastItsCap) {
    tallowin::plugins::torvane::TurnResult result;
    for (int i = 0; i < 70; ++i)
        result.add({tallowin::torvane::ChatEvent::Text{std::string(1000, 'a')}});
    // After 65 pieces the reply is still under the cap; the 66th crosses it and is kept whole, and
    // the last four are dropped.
    EXPECT_EQ(result.reply.size(), 66'000u) << "the piece that crosses the cap stays whole";
    EXPECT_TRUE(result.capped);
    // Every second name is blank and is not recorded, which leaves 35 of the 70 calls.
    for (int i = 0; i < 70; ++i)
        result.add({tallowin::torvane::ChatEvent::ToolCall{i % 2 ? "grep" : "  ", ""}});
    EXPECT_EQ(result.tools.size(), 35u);
    for (int i = 0; i < 5; ++i)
        result.add({tallowin::torvane::ChatEvent::Notice{"✗ t → no"}});
    // Five failures came in; only three are kept.
    EXPECT_EQ(result.failures.size(), 3u);
    // Two ends in a row: the blank session id is ignored in favor of "s-2", and the token counts
    // are added up. The input stays at the largest value instead of wrapping round to 4, while the
    // output is 1 + 1.
    result.add({tallowin::torvane::ChatEvent::Done{"  ", UINT64_MAX, 1}});
    result.add({tallowin::torvane::ChatEvent::Done{"s-2", 5, 1}});
    EXPECT_EQ(result.session, "s-2");
    EXPECT_EQ(result.input_tokens, UINT64_MAX);
    EXPECT_EQ(result.output_tokens, 2u);
}

// One serialized message of the chat stream, for the real gRPC server to send.
std::string grpc_text(std::string_view content) {
    ::torvane::api::v1::ClientChatResponse m;
    m.mutable_text_chunk()->set_content(std::string(content));
    return m.SerializeAsString();
}
// A status update carries no reply text, so a turn with only this still counts as having said
// nothing.
std::string grpc_status(std::string_view status) {
    ::torvane::api::v1::ClientChatResponse m;
    m.mutable_status_update()->set_status(std::string(status));
    return m.SerializeAsString();
}

// What happens to a turn past its limit depends on the transport: closing an SSE stream cancels
// it, while a gRPC turn goes on as a durable run. The advice differs with it, to ask again or to
// read the result later, so both transports are tried with and without text.
TEST(TorvaneAsk, ATurnPastItsLimitIsCutOffAndSaysWhatBecameOfIt) {
    using testing_support::GrpcReply;
    using testing_support::GrpcServer;
    // Due after 60 seconds, far past the limit of 500 ms: it keeps the stream open and must not
    // appear in the answer.
    const std::string late = ask_text("late");
    const struct {
        const char* what;
        bool grpc;
        std::vector<std::string> said;
        std::string expected;
    } cases[] = {
        {"some text over SSE",
         false,
         {ask_text("partial")},
         kAskLabel +
             " replied:\n\npartial\n\n(cut off after 500ms: closing the stream canceled the turn on torvane — "
             "what it had said is above, and saved in the session; asking again starts a new turn)\n" +
             new_note("opened-0001")},
        {"no text over SSE",
         false,
         {},
         "ERROR: " + kAskLabel +
             " said nothing within 500ms, and closing the stream canceled the turn on torvane "
             "(session opened-0001) — ask again, perhaps something narrower"},
        {"some text over gRPC",
         true,
         {grpc_text("partial")},
         kAskLabel +
             " replied:\n\npartial\n\n(cut off after 500ms: torvane runs this turn as a durable run, so it is "
             "still going — torvane.runs shows when it ends and torvane.history reads the rest)\n" +
             new_note("opened-0001")},
        {"no text over gRPC",
         true,
         {grpc_status("Thinking")},
         "ERROR: " + kAskLabel +
             " said nothing within 500ms — the turn is still running on torvane as a durable run; "
             "read it later with torvane.history {agent, session: \"opened-0001\"}"},
    };
    for (const auto& c : cases) {
        AskService a;
        // Has to come before the plug-in is made, and shows up in the expected texts as "500ms".
        a.ask_timeout = std::chrono::milliseconds(500);
        // Declared outside the branch so that the server is still running when the question is
        // asked.
        std::optional<GrpcServer> grpc;
        if (c.grpc) {
            // The stalled call never finishes by itself, so only the limit can end the turn.
            GrpcReply reply{.stall = true};
            reply.stream = c.said;
            grpc.emplace(std::vector<GrpcReply>{reply});
            a.grpc = grpc->address();
        } else {
            a.set(a.stream, Response::sse(c.said).with_chunk(late, std::chrono::seconds(60)));
        }
        EXPECT_EQ(a.ask(a.plugin()), c.expected) << c.what;
        // A turn cut off over gRPC must not be sent again over SSE, or the agent would get the
        // same message twice while the first run goes on.
        EXPECT_EQ(a.sent("POST", kStreamPath).size(), c.grpc ? 0u : 1u) << c.what;
    }
}

// Two questions through one plug-in, but a single log line: the outcome of the first check is
// remembered, and the second turn goes to SSE without another one.
TEST(TorvaneAsk, AGrpcAddressWhereNothingListensIsCheckedOnceAndTheTurnGoesOverSse) {
    AskService a;
    a.grpc = "http://127.0.0.1:1";
    // Both captures are opened before the plug-in is made, so that nothing it logs is missed.
    tallowin::platform::testing::LogCapture said("tallowin::plugins::torvane");
    tallowin::platform::testing::LogCapture client("tallowin::torvane");
    const TorvanePlugin plugin = a.plugin();
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(a.ask(plugin).starts_with(kAskLabel + " replied:\n\nHello")) << i;
    EXPECT_EQ(said.lines(),
              (std::vector<std::string>{
                  "INFO torvane :: nothing answers at http://127.0.0.1:1 — torvane.ask goes straight to SSE"}));
    EXPECT_TRUE(client.lines().empty()) << "no gRPC call was tried";
    EXPECT_EQ(a.sent("POST", kStreamPath).size(), 2u);
}

// The scheme is matched without regard to case and sets the port when none is given: 80 for http
// and grpc, 443 for https and grpcs. User, path, query and fragment are dropped, and so are the
// brackets of an IPv6 host; "+0050" is read as 50. An IPv6 host without brackets, text after the
// closing bracket, an unknown or missing scheme, an empty host, an empty port and port 65536 give
// no target.
TEST(TorvaneAsk, AGrpcAddressIsReadAsAHostAndAPort) {
    using tallowin::plugins::torvane::probe_target;
    using tallowin::plugins::torvane::ProbeTarget;
    const struct {
        const char* address;
        std::optional<ProbeTarget> target;
    } cases[] = {
        {"https://hub.example:9091", ProbeTarget{"hub.example", 9091}},
        {"GRPC://user:pw@h.example/path?q", ProbeTarget{"h.example", 80}},
        {"grpcs://h.example#x", ProbeTarget{"h.example", 443}},
        {"http://[::1]:+0050", ProbeTarget{"::1", 50}},
        {"https://[::1]", ProbeTarget{"::1", 443}},
        {"http://::1:80", std::nullopt},
        {"https://[::1]x", std::nullopt},
        {"ftp://h.example", std::nullopt},
        {"://h.example", std::nullopt},
        {"h.example:80", std::nullopt},
        {"http://h.example:65536", std::nullopt},
        {"http://h.example:", std::nullopt},
        {"http://:80", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(probe_target(c.address), c.target) << c.address;
}

} // namespace
