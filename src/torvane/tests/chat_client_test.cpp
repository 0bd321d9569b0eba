/*
 * Runs single chat turns against loopback HTTP and gRPC servers and compares the events they
 * deliver, written as text. A turn without a session first looks for one or makes one over HTTP;
 * it then tries the gRPC stream if it has an address for it, and otherwise, or when that stream
 * cannot open, reads server-sent events. Each accepted event goes into a shared log and is
 * followed by a repaint. Most tests run the turn on their own thread, so the log is complete when
 * run returns; two use TurnThread to see what dropping a turn does.
 */
#include "torvane/chat_client.hpp"

#include "daemon/tests/support.hpp"
#include "testing/grpc_server.hpp"
#include "testing/http_server.hpp"
#include "testing/wait.hpp"
#include "torvane-sdk/client.hpp"
#include "torvane-sdk/grpc_chat_stream.hpp"
#include "torvane/api/v1/chat.pb.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

namespace tallowin::torvane {
namespace {

namespace pb = ::torvane::api::v1;
using testing_support::GrpcReply;
using testing_support::GrpcServer;
using testing_support::HttpServer;
using testing_support::Response;

// Given in capitals while requests are expected to carry the lower-case form below, so both
// transports must normalise the id before sending it.
constexpr std::string_view kChatAgent = "0F3C2A9E-5B7D-4C1E-9A2B-6D8E4F1A7C30";
constexpr std::string_view kChatAgentPath = "0f3c2a9e-5b7d-4c1e-9a2b-6d8e4f1a7c30";

std::string chat_session_json(std::string_view id, bool active) {
    // Doubled braces are literal ones for the formatter, and the bool prints as true or false,
    // which is valid JSON. Just the session id and the active flag vary, as the choice of a
    // session rests on them.
    return fmt::format(
        R"({{"id":"r","sessionId":"{}","agentId":"a","startedAt":1,"messageCount":0,"userMessageCount":0,"agentResponseCount":0,"totalTokens":0,"isActive":{},"isPromoted":false}})",
        id, active);
}

// A text form of each event, for tables.
std::string chat_event_text(const ChatEvent& event) {
    // One overload for each kind of event, so a new kind does not compile until it has a text form
    // here.
    struct Show {
        std::string operator()(const ChatEvent::Text& e) const { return "text " + e.text; }
        std::string operator()(const ChatEvent::ToolCall& e) const { return "call " + e.name + " " + e.arguments; }
        std::string operator()(const ChatEvent::Notice& e) const { return "notice " + e.text; }
        std::string operator()(const ChatEvent::Done& e) const {
            // A missing session prints as "(none)", which keeps it apart from one that is present
            // but empty.
            return fmt::format("done {} {} {}", e.session_id.value_or("(none)"), e.input_tokens, e.output_tokens);
        }
        std::string operator()(const ChatEvent::Error& e) const { return "error " + e.text; }
    };
    return std::visit(Show{}, event.value);
}

// What a turn said, kept from the turn's thread.
struct ChatEventLog {
    // Guards the events and the repaint count, which a turn on its own thread changes while the
    // test looks. The limit below is set before the turn starts.
    std::mutex mu;
    std::vector<std::string> seen;
    int repaints = 0;
    // The largest value of the type stands for no limit.
    std::size_t accept = static_cast<std::size_t>(-1); // events taken before the receiver goes away
    // Returns a copy made under the lock, so the caller can compare it while the turn goes on
    // adding.
    std::vector<std::string> taken() {
        std::lock_guard lock(mu);
        return seen;
    }
};

// Holds the HTTP server, the event log and the captured program log of one test. turn prepares a
// turn wired to the log current at that moment, and run carries it out and returns what that log
// holds.
struct ChatTurnFixture : ::testing::Test {
    // By default the turn has a session, no gRPC address and no grpc_used flag, so it goes
    // straight to server-sent events and behaves as in a tab. The tests change the fields they
    // need afterwards.
    ChatTurn turn(std::optional<std::string> session = "s-1", const HttpServer* server = nullptr) {
        auto made =
            torvane_sdk::TorvaneClient::create({.base_url = (server ? server : &http)->base_url(), .token = "tok"});
        EXPECT_TRUE(made);
        ChatTurn t;
        t.client = std::make_shared<const torvane_sdk::TorvaneClient>(*made);
        t.message = "hi";
        t.session_id = std::move(session);
        t.agent_id = std::string(kChatAgent);
        // Captures the log that is current now. A test that wants a fresh one must replace it
        // before calling turn, or the events go to the old log while run reads the new one.
        t.events = [log = log](ChatEvent e) {
            std::lock_guard lock(log->mu);
            // Returning false tells the turn that its receiver is gone; the refused event is not
            // recorded.
            if (log->seen.size() >= log->accept) return false;
            log->seen.push_back(chat_event_text(e));
            return true;
        };
        t.repaint = [log = log] {
            std::lock_guard lock(log->mu);
            ++log->repaints;
        };
        return t;
    }
    std::vector<std::string> run(ChatTurn t) {
        // Blocks until the turn has ended, so nothing can be added after the log is read.
        TorvaneChatClient::run_turn(std::move(t));
        return log->taken();
    }
    // Covers the whole test and is not reset with the event log, so tests with several turns
    // compare just the tail or the last entry.
    std::vector<std::string> warnings() const { return logs.starting_with("torvane: "); }

    HttpServer http;
    std::shared_ptr<ChatEventLog> log = std::make_shared<ChatEventLog>();
    daemon::test_support::LogCapture logs;
};

// The blank line ends the event; without it, the next data line would belong to the same one.
std::string sse_data(std::string_view json) { return "data: " + std::string(json) + "\n\n"; }

TEST_F(ChatTurnFixture, TheSessionIsGivenFoundOrMade) {
    http.enqueue(Response::sse({sse_data(R"({"type":"text","content":"a"})")}));
    // The stream ends without a complete chunk, so the turn closes itself with the session it was
    // given and zero counts.
    EXPECT_EQ(run(turn("s-9")), (std::vector<std::string>{"text a", "done s-9 0 0"}));
    auto sent = http.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, fmt::format("/api/agent/{}/chat/stream", kChatAgentPath));
    EXPECT_EQ(sent[0].body, R"({"message":"hi","sessionId":"s-9"})");
    EXPECT_EQ(sent[0].header("accept"), "text/event-stream");
    EXPECT_TRUE(warnings().empty()) << "no gRPC address, no attempt and no warning";

    // Both lists lead to a new session: one holds nothing but an inactive session, the other
    // cannot be read. Just the failed one leaves a warning.
    const struct {
        const char* what;
        Response list;
        std::vector<std::string> warned;
    } cases[] = {
        {"no active session", Response::json(200, "[" + chat_session_json("old", false) + "]"), {}},
        {"the list fails",
         Response::text(500, "x"),
         {"torvane: list sessions failed (HTTP error 500: x); creating a new one"}},
    };
    for (const auto& c : cases) {
        HttpServer server;
        log = std::make_shared<ChatEventLog>();
        server.enqueue(c.list);
        // The replies are queued in the order the turn asks for them: the list, the creation, the
        // stream.
        server.enqueue(Response::json(201, chat_session_json("new", true)));
        server.enqueue(
            Response::sse({sse_data(R"({"type":"complete","metadata":{"inputTokens":12,"outputTokens":-1}})")}));
        const auto before = warnings().size();
        // An empty session id counts as none and starts the search. The complete chunk names no
        // session, so the new one is reported, and its output count of -1 becomes 0.
        EXPECT_EQ(run(turn("", &server)), (std::vector<std::string>{"done new 12 0"})) << c.what;
        sent = server.requests();
        ASSERT_EQ(sent.size(), 3u) << c.what;
        EXPECT_EQ(sent[0].method + " " + sent[0].target,
                  fmt::format("GET /api/agent/agents/{}/sessions", kChatAgentPath));
        EXPECT_EQ(sent[1].method, "POST") << c.what;
        EXPECT_EQ(sent[1].body, "{}") << c.what;
        EXPECT_EQ(sent[2].body, R"({"message":"hi","sessionId":"new"})") << c.what;
        const auto all = warnings();
        // Skips the warnings of earlier rounds, since the captured log spans the whole loop.
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.warned)
            << c.what;
    }
}

TEST_F(ChatTurnFixture, ASessionThatCannotBeMadeEndsTheTurn) {
    http.enqueue(Response::json(200, "[" + chat_session_json("active", true) + "]"));
    http.enqueue(Response::sse({}));
    // An active session from the list is used as it is, so this turn makes two requests: the list
    // and the stream.
    EXPECT_EQ(run(turn(std::nullopt)), (std::vector<std::string>{"done active 0 0"}));
    log = std::make_shared<ChatEventLog>();
    http.enqueue(Response::json(200, "[]"));
    http.enqueue(Response::text(500, "nope"));
    EXPECT_EQ(run(turn(std::nullopt)), (std::vector<std::string>{"error session: HTTP error 500: nope"}));
    // Two requests from the first turn, then the list and the failed creation of the second. A
    // fifth would be a stream opened without a session.
    EXPECT_EQ(http.requests().size(), 4u) << "no stream was asked for";
}

TEST_F(ChatTurnFixture, ServerSentEventsBecomeEvents) {
    // Longer than a tool result may show: the 300 characters are cut to 159 and an ellipsis, 160
    // in all.
    const std::string long_output(300, 'y');
    // In the first case the status "running" is dropped but "Running" is shown, so the comparison
    // minds the case. Missing fields read as empty text, tool input prints with its keys sorted,
    // and an unknown type is passed over. A blank result falls back to its error message, and
    // toolOutput wins over content. The text after the complete chunk is still delivered, but no
    // second done follows.
    const struct {
        const char* what;
        Response reply;
        bool plugin; // grpc_used given
        // An error from the service, from the request or from data that cannot be read leaves no
        // done after it, and data that cannot be read also ends the turn: the "z" sent behind it
        // does not appear.
        std::vector<std::string> events;
    } cases[] = {
        {"every kind",
         Response::sse(
             {sse_data(R"({"type":"status","content":"running"})"),
              sse_data(R"({"type":"status","content":"Running"})"), sse_data(R"({"type":"text","content":"Hel"})"),
              sse_data(R"({"type":"text"})"),
              sse_data(R"({"type":"tool_call","toolName":"grep","toolInput":{"q":"x","a":1}})"),
              sse_data(R"({"type":"tool_call"})"),
              sse_data(R"({"type":"tool_result","content":"  ","metadata":{"status":"FAILED","errorMessage":"x"}})"),
              sse_data(R"({"type":"tool_result","toolName":"ls","toolOutput":{"n":2},"content":"c"})"),
              sse_data(R"({"type":"tool_result","toolName":"cat","content":")" + long_output + R"("})"),
              sse_data(R"({"type":"mystery","content":"?"})"),
              sse_data(R"({"type":"complete","metadata":{"inputTokens":12,"outputTokens":-1}})"),
              sse_data(R"({"type":"text","content":"after"})")}),
         false,
         {"notice Running", "text Hel", "text ", R"(call grep {"a":1,"q":"x"})", "call  ", "notice ✗ x",
          R"(notice ✓ ls → {"n":2})", "notice ✓ cat → " + std::string(159, 'y') + "…", "done s-1 12 0", "text after"}},
        {"data that is not JSON",
         Response::sse({sse_data("{nope"), sse_data(R"({"type":"text","content":"z"})")}),
         false,
         {"error Serialization error: key must be a string at line 1 column 2"}},
        {"an error chunk, then the end",
         Response::sse({sse_data(R"({"type":"error","content":"E: bad"})")}),
         false,
         {"error E: bad"}},
        {"a refused token",
         Response::text(401, "who are you"),
         false,
         {"error chat stream: HTTP error 401: who are you"}},
        {"a tab meets ciphertext",
         Response::sse({sse_data(R"({"type":"text","content":"c1","encrypted":true})"),
                        sse_data(R"({"type":"text","content":"c2","encrypted":true})"),
                        sse_data(R"({"type":"status","content":"queued"})")}),
         false,
         {"notice " + std::string(kEncryptedReply), "notice queued", "done s-1 0 0"}},
        {"the plug-in meets ciphertext",
         Response::sse({sse_data(R"({"type":"text","content":"c1","encrypted":true})"),
                        sse_data(R"({"type":"text","content":"c2"})")}),
         true,
         {"error " + std::string(kEncryptedSession)}},
    };
    for (const auto& c : cases) {
        log = std::make_shared<ChatEventLog>();
        http.enqueue(c.reply);
        auto t = turn();
        // The presence of the flag, not its value, marks a turn of the plug-in. Such a turn ends
        // at the first encrypted text, whereas a tab says so once, skips the encrypted texts and
        // reads on.
        if (c.plugin) t.grpc_used = std::make_shared<std::atomic<bool>>(false);
        const auto events = run(std::move(t));
        EXPECT_EQ(events, c.events) << c.what;
        // The count can be read without the lock because the turn is over.
        EXPECT_EQ(log->repaints, static_cast<int>(events.size())) << c.what << ": a repaint after each event";
    }
}

TEST_F(ChatTurnFixture, AReceiverThatIsGoneEndsTheTurnAtItsNextSend) {
    http.enqueue(
        Response::sse({sse_data(R"({"type":"text","content":"a"})"), sse_data(R"({"type":"text","content":"b"})"),
                       sse_data(R"({"type":"text","content":"c"})")}));
    // The first event is taken and the second refused. The turn then stops without a done or an
    // error, and the refused event brings no repaint, so the count below stays at 1.
    log->accept = 1;
    EXPECT_EQ(run(turn()), (std::vector<std::string>{"text a"}));
    EXPECT_EQ(log->repaints, 1);
}

// This and the helpers after it each fill one chunk of a response and return its serialised bytes,
// the form in which the test server sends its stream.
std::string chat_text(std::string_view content, bool encrypted = false) {
    pb::ClientChatResponse m;
    m.mutable_text_chunk()->set_content(std::string(content));
    m.mutable_text_chunk()->set_encrypted(encrypted);
    return m.SerializeAsString();
}
std::string chat_tool_result(std::string_view tool, std::string_view result, bool success) {
    pb::ClientChatResponse m;
    m.mutable_tool_result_chunk()->set_tool_name(std::string(tool));
    m.mutable_tool_result_chunk()->set_result(std::string(result));
    m.mutable_tool_result_chunk()->set_success(success);
    return m.SerializeAsString();
}
std::string chat_status(std::string_view status) {
    pb::ClientChatResponse m;
    m.mutable_status_update()->set_status(std::string(status));
    return m.SerializeAsString();
}
// The counts go out as given, negative ones too, so that the client has to correct them.
std::string chat_complete(std::string_view session, int in, int out) {
    pb::ClientChatResponse m;
    m.mutable_complete_chunk()->set_session_id(std::string(session));
    m.mutable_complete_chunk()->set_input_tokens(in);
    m.mutable_complete_chunk()->set_output_tokens(out);
    return m.SerializeAsString();
}
std::string chat_error(std::string_view code, std::string_view message) {
    pb::ClientChatResponse m;
    m.mutable_error_chunk()->set_error_code(std::string(code));
    m.mutable_error_chunk()->set_error_message(std::string(message));
    return m.SerializeAsString();
}

TEST_F(ChatTurnFixture, TheGrpcStreamComesFirst) {
    // The two lengths fix the limit of a shown tool result: 300 characters are cut to 159 and an
    // ellipsis, while exactly 160 stay whole.
    const std::string r300(300, 'r'), r160(160, 's');
    // In the whole turn, the status "completed" is silent, an empty tool name leaves out the
    // arrow, an empty session in the complete chunk keeps "s-1", and the count -5 becomes 0.
    // Reading stops at the complete chunk, unlike with server-sent events, where later text is
    // still delivered. An error chunk does not stop the reading: a complete chunk behind it still
    // gives a done, but without one the end adds nothing. A failure after the first answer is
    // reported as an error and does not fall back.
    const struct {
        const char* what;
        GrpcReply reply;
        bool plugin;
        std::vector<std::string> events;
    } cases[] = {
        {"a whole turn",
         GrpcReply{.stream = {chat_status("completed"), chat_status("Thinking"), chat_text("Hi"),
                              chat_tool_result("grep", r300, true), chat_tool_result("", r160, false),
                              chat_complete("", -5, 7), chat_text("never read")}},
         false,
         {"notice Thinking", "text Hi", "notice ✓ grep → " + std::string(159, 'r') + "…", "notice ✗ " + r160,
          "done s-1 0 7"}},
        {"an error chunk, then the end", GrpcReply{.stream = {chat_error("E1", "msg")}}, false, {"error E1: msg"}},
        {"an error chunk without a code",
         GrpcReply{.stream = {chat_error("", "msg"), chat_complete("s-2", 1, 2)}},
         false,
         {"error msg", "done s-2 1 2"}},
        {"the end without a completion", GrpcReply{.stream = {chat_text("a")}}, false, {"text a", "done s-1 0 0"}},
        {"a status after the first answer",
         GrpcReply{.code = 13, .text = "boom", .stream = {chat_text("a")}},
         false,
         {"text a", "error HTTP error 500: gRPC error (Internal error): boom"}},
        {"a tab meets ciphertext",
         GrpcReply{.stream = {chat_text("c1", true), chat_text("c2", true), chat_text("ok")}},
         false,
         {"notice " + std::string(kEncryptedReply), "text ok", "done s-1 0 0"}},
        {"the plug-in meets ciphertext",
         GrpcReply{.stream = {chat_text("c1", true), chat_text("ok")}},
         true,
         {"error " + std::string(kEncryptedSession)}},
    };
    for (const auto& c : cases) {
        // A server for each case with a single reply, so a second call from the same turn would
        // show in the count below.
        GrpcServer grpc({c.reply});
        log = std::make_shared<ChatEventLog>();
        auto t = turn();
        t.grpc_url = grpc.address();
        auto used = std::make_shared<std::atomic<bool>>(false);
        if (c.plugin) t.grpc_used = used;
        EXPECT_EQ(run(std::move(t)), c.events) << c.what;
        if (c.plugin) {
            // The flag starts as false and must be raised once gRPC has answered, even though this
            // turn then ends in an error.
            EXPECT_TRUE(used->load()) << c.what;
        }
        const auto calls = grpc.calls();
        ASSERT_EQ(calls.size(), 1u) << c.what;
        pb::ClientChatRequest request;
        ASSERT_TRUE(request.ParseFromString(calls[0].request)) << c.what;
        EXPECT_EQ(request.send().agent_id(), kChatAgentPath) << c.what;
        EXPECT_EQ(request.send().session_id(), "s-1") << c.what;
        EXPECT_EQ(request.send().message(), "hi") << c.what;
        std::vector<std::string> metadata;
        // Leaves out the entries that the gRPC library adds by itself, so that the comparison pins
        // down exactly what the client sends.
        for (const auto& [key, value] : calls[0].metadata)
            if (key != "user-agent" && !key.starts_with("grpc-")) metadata.push_back(key + ": " + value);
        EXPECT_EQ(metadata, (std::vector<std::string>{"authorization: Bearer tok"})) << c.what;
    }
    // The turns still hold a client for this server. With "s-1" given they need no session list
    // either, so any request here would be a fallback.
    EXPECT_TRUE(http.requests().empty()) << "no server-sent events while gRPC answers";
    EXPECT_TRUE(warnings().empty());
}

TEST_F(ChatTurnFixture, AGrpcStreamThatCannotOpenFallsBackOnce) {
    http.enqueue(Response::sse({sse_data(R"({"type":"text","content":"by SSE"})")}));
    auto t = turn();
    // Nothing is expected to listen on this port, so the connection fails before the stream has
    // given an answer.
    t.grpc_url = "http://127.0.0.1:1";
    auto used = std::make_shared<std::atomic<bool>>(false);
    t.grpc_used = used;
    EXPECT_EQ(run(std::move(t)), (std::vector<std::string>{"text by SSE", "done s-1 0 0"}));
    // Stays false after a fallback, so the holder of the flag can tell which transport carried the
    // turn.
    EXPECT_FALSE(used->load());
    const auto warned = warnings();
    ASSERT_EQ(warned.size(), 1u);
    // Just the two ends of the warning are compared, as the text between them is the connection
    // error and can differ between systems.
    EXPECT_TRUE(warned[0].starts_with("torvane: grpc stream_chat failed (HTTP error 503: gRPC connection failed: "))
        << warned[0];
    EXPECT_TRUE(warned[0].ends_with("); falling back to SSE")) << warned[0];
    ASSERT_EQ(http.requests().size(), 1u);
    EXPECT_EQ(http.requests()[0].body, R"({"message":"hi","sessionId":"s-1"})");

    // A call the service refuses at once falls back too.
    GrpcServer refusing({GrpcReply{.code = 14, .text = "draining"}});
    // An empty stream is enough here: the done event shows that the turn went on over HTTP after
    // the refusal.
    http.enqueue(Response::sse({}));
    log = std::make_shared<ChatEventLog>();
    t = turn();
    t.grpc_url = refusing.address();
    EXPECT_EQ(run(std::move(t)), (std::vector<std::string>{"done s-1 0 0"}));
    // The last entry is taken, because the warning of the first turn is still in the captured log.
    // The refusal came before any message; the same kind of failure after a first message would
    // end the turn as an error.
    EXPECT_EQ(warnings().back(),
              "torvane: grpc stream_chat failed (HTTP error 500: gRPC error (The service is currently unavailable): "
              "draining); falling back to SSE");
}

// Looks through the process's own threads in the Linux /proc tree by name. The name has 12
// characters and so fits the 15 that Linux keeps. A thread that ends between the listing and the
// read gives an empty name and is not counted.
bool torvane_turn_thread_runs() {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == "torvane-turn") return true;
    }
    return false;
}

TEST_F(ChatTurnFixture, DroppingATurnThreadCancelsItsCall) {
    // The first call sends one text and then hangs, so that just dropping the turn can end it; the
    // second reply serves the call made at the end.
    GrpcServer grpc({GrpcReply{.stall = true, .stream = {chat_text("a")}}, GrpcReply{.stream = {chat_text("next")}}});
    auto t = turn();
    t.grpc_url = grpc.address();
    {
        TurnThread running(std::move(t));
        // Waits for the first text, so that the drop at the end of the block meets a turn already
        // inside its stream.
        ASSERT_TRUE(testing_support::eventually([&] { return log->taken().size() == 1; }));
        // Shows that the search finds the thread while it runs; otherwise the wait below would
        // also pass with a wrong name.
        EXPECT_TRUE(torvane_turn_thread_runs());
    }
    ASSERT_TRUE(testing_support::eventually([] { return !torvane_turn_thread_runs(); }));
    EXPECT_EQ(log->taken(), (std::vector<std::string>{"text a"})) << "nothing after the drop";
    // The server takes one call at a time: the next is answered once the dropped one ended.
    auto next = torvane_sdk::grpc_chat_stream(grpc.address(), "", {std::string(kChatAgentPath), "s", "m"});
    ASSERT_TRUE(next) << next.error().display();
}

TEST_F(ChatTurnFixture, DroppingATurnThatWaitsForItsFirstAnswerEndsIt) {
    // The first call stalls without any message, so the turn is still waiting to learn whether the
    // gRPC stream works at all. This is the moment when a failure would normally lead to the
    // fallback.
    GrpcServer grpc({GrpcReply{.stall = true}, GrpcReply{.stream = {chat_text("next")}}});
    auto t = turn();
    t.grpc_url = grpc.address();
    {
        TurnThread waiting(std::move(t));
        // The call must have reached the server before the drop, or the turn might end without
        // ever having waited.
        ASSERT_TRUE(testing_support::eventually([&] { return grpc.calls().size() == 1; }));
    }
    ASSERT_TRUE(testing_support::eventually([] { return !torvane_turn_thread_runs(); }));
    EXPECT_TRUE(log->taken().empty());
    EXPECT_TRUE(http.requests().empty()) << "a dropped turn does not fall back";
    // The cancelled call must not be taken for a failed one, which would have logged the fallback
    // warning.
    EXPECT_TRUE(warnings().empty());
}

// The ask's time limit: a stop raised while the turn waits for the service
// ends it at once over either transport, and nothing is said after it.
TEST_F(ChatTurnFixture, ARaisedStopEndsTheTurnWhereverItWaits) {
    // Wraps the receiver so that each event is passed on first and the stop raised right after it,
    // while the turn is in the middle of its stream. The stop source is held by reference, which
    // holds good because run returns only when the turn has ended.
    const auto stopped_after_first = [&](ChatTurn t, std::stop_source& stop) {
        t.stop = stop.get_token();
        t.events = [inner = t.events, &stop](ChatEvent e) {
            const bool taken = inner(std::move(e));
            stop.request_stop();
            return taken;
        };
        return run(std::move(t));
    };
    {
        // The second chunk is held back for 60 seconds. A turn that ignored the stop would wait
        // for it and then record "late".
        http.enqueue(Response::sse({sse_data(R"({"type":"text","content":"a"})")})
                         .with_chunk(sse_data(R"({"type":"text","content":"late"})"), std::chrono::seconds(60)));
        std::stop_source stop;
        EXPECT_EQ(stopped_after_first(turn(), stop), (std::vector<std::string>{"text a"}));
    }
    log->seen.clear();
    {
        // The stream stays open after its text, so without the stop this turn would not come to an
        // end by itself.
        GrpcServer grpc({GrpcReply{.stall = true, .stream = {chat_text("a")}}});
        auto t = turn();
        t.grpc_url = grpc.address();
        std::stop_source stop;
        EXPECT_EQ(stopped_after_first(std::move(t), stop), (std::vector<std::string>{"text a"}));
        // The one request is that of the server-sent events turn above.
        EXPECT_EQ(http.requests().size(), 1u) << "a stopped gRPC turn does not fall back";
    }
    // Raised before the turn starts, nothing is sent.
    std::stop_source early;
    early.request_stop();
    auto t = turn();
    t.stop = early.get_token();
    // Emptied in place and not replaced: the turn above already holds this log, and a new one
    // would stay empty whatever the turn said.
    log->seen.clear();
    EXPECT_TRUE(run(std::move(t)).empty());
    EXPECT_EQ(http.requests().size(), 1u);
}

} // namespace
} // namespace tallowin::torvane
