/*
 * Drives the agent tab, the picker and the shared record against a loopback HTTP server that
 * replays canned replies. Results do not arrive by themselves: a turn begun by send waits until
 * take_events folds its events into the tab's lines, and a fetch begun by start waits until
 * take_result lands it in the picker. The tests play the part of the frame loop, so they make
 * these calls inside the polled condition wherever a server has to answer first. Transcripts are
 * flattened to strings, which lets a whole conversation be compared at once.
 */
#include "torvane/agent_picker.hpp"
#include "torvane/agent_tab.hpp"
#include "torvane/shared.hpp"
#include "torvane/tests/service_json.hpp"

#include "base/text.hpp"
#include "daemon/tests/support.hpp"
#include "testing/http_server.hpp"
#include "testing/wait.hpp"
#include "torvane-sdk/client.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace tallowin::torvane {
namespace {

using testing_support::HttpServer;
using testing_support::Response;
using test_support::agent_json;
using test_support::chat_sse;

// Written in lower case, because the tests expect this same text in the request path.
constexpr std::string_view kTabAgentId = "5a1d7c3e-2b4f-4e6a-8c9d-0e1f2a3b4c5d";

// The parsed id is dereferenced unchecked, so the constant above must stay a well-formed UUID.
AgentSummary tab_agent() {
    return {.name = "scout", .tag = "a1", .id = *base::parse_uuid(kTabAgentId)};
}

// A shared record pointing at the loopback server, or with no client at all.
std::shared_ptr<TorvaneShared> shared_at(const HttpServer* server, std::shared_ptr<std::atomic<int>> repaints = {}) {
    hub::TorvaneSettings settings;
    settings.rest = server ? server->base_url() : "";
    // Set even when there is no server, so that a refusal then comes from the missing client and
    // not from a missing token.
    settings.token = "tok";
    // A client that cannot be built becomes null here and is left out of the record. One that can
    // is replaced below by a client made from the address and token alone.
    auto client = server ? client_from_config(settings).value_or(nullptr) : nullptr;
    if (client) {
        // No gRPC endpoint in these tests: the turn streams server-sent events only.
        auto made = torvane_sdk::TorvaneClient::create({.base_url = settings.rest, .token = "tok"});
        client = std::make_shared<const torvane_sdk::TorvaneClient>(*made);
    }
    // The callback holds its own share of the counter, so a background turn or fetch may still ask
    // for a frame after the test has let go of it. With no counter given, the requests go
    // uncounted.
    return std::make_shared<TorvaneShared>(
        [repaints] {
            if (repaints) ++*repaints;
        },
        settings, std::move(client));
}

// The prefix keeps the kind of line in the comparison: "agent x" and "note x" differ though their
// text is the same. The visitor has one overload for each kind, so a new kind of line does not
// compile until it is given a form here.
std::string line_text(const TranscriptLine& line) {
    struct Show {
        std::string operator()(const TranscriptLine::User& l) const { return "you " + l.text; }
        std::string operator()(const TranscriptLine::Assistant& l) const { return "agent " + l.text; }
        std::string operator()(const TranscriptLine::Tool& l) const { return "tool " + l.name + " " + l.arguments; }
        std::string operator()(const TranscriptLine::Note& l) const { return "note " + l.text; }
        std::string operator()(const TranscriptLine::Error& l) const { return "error " + l.text; }
    };
    return std::visit(Show{}, line.value);
}

std::vector<std::string> transcript_of(const TorvaneTab& tab) {
    std::vector<std::string> out;
    for (const auto& l : tab.lines) out.push_back(line_text(l));
    return out;
}

// Covers apply alone, with no service and no shared record. The table checks the lines and the
// session; the tab after it checks the status text and the returned flag.
TEST(TorvaneTabEvents, EventsFoldIntoTheTranscript) {
    using E = ChatEvent;
    // The Done rows show that one non-zero count is enough for a note (120 and 0 give "120 in / 0
    // out") while 0 and 0 give none, and that a Done without a session id leaves "s-0" in place.
    const struct {
        const char* what;
        std::vector<ChatEvent> events;
        std::vector<std::string> lines;
        std::optional<std::string> session; // after the events, from "s-0"
    } cases[] = {
        {"two texts grow one line", {{E::Text{"Hel"}}, {E::Text{"lo"}}}, {"agent Hello"}, "s-0"},
        {"a text after a tool call starts a line",
         {{E::Text{"a"}}, {E::ToolCall{"grep", "{}"}}, {E::Text{"b"}}},
         {"agent a", "tool grep {}", "agent b"},
         "s-0"},
        {"tokens become a note", {{E::Done{"s-1", 120, 0}}}, {"note 120 in / 0 out"}, "s-1"},
        {"no tokens, no note", {{E::Done{std::nullopt, 0, 0}}}, {}, "s-0"},
        {"an error keeps the earlier session", {{E::Error{"boom"}}}, {"error boom"}, "s-0"},
        {"a notice is a note", {{E::Notice{"queued"}}}, {"note queued"}, "s-0"},
    };
    for (const auto& c : cases) {
        TorvaneTab tab(tab_agent(), std::nullopt, nullptr);
        // Set on the field and not through the constructor, because a tab built with a session
        // opens with the resume note, which would then head every expected transcript.
        tab.session = "s-0";
        // Each event is copied out of the const table, since apply consumes the one it is given.
        for (auto e : c.events) (void)tab.apply(std::move(e));
        EXPECT_EQ(transcript_of(tab), c.lines) << c.what;
        EXPECT_EQ(tab.session, c.session) << c.what;
    }
    // The flag returned by apply says whether the event ends the turn: false for a tool call or a
    // text, true for Done and Error.
    TorvaneTab tab(tab_agent(), std::nullopt, nullptr);
    EXPECT_FALSE(tab.apply({E::ToolCall{"ls", ""}}));
    EXPECT_EQ(tab.status, "running ls…");
    EXPECT_FALSE(tab.apply({E::Text{"x"}}));
    EXPECT_EQ(tab.status, std::nullopt) << "text clears the status line";
    EXPECT_TRUE(tab.apply({E::Done{}}));
    // An error is kept twice, as a line of the transcript and in the tab's error field.
    EXPECT_TRUE(tab.apply({E::Error{"e"}}));
    EXPECT_EQ(tab.error, "e");
}

TEST(TorvaneSignIn, WithoutATokenNothingIsAskedOfTheService) {
    // The service answers at its address, but nothing signs the user in.
    HttpServer server;
    // Each request would succeed with an empty list, so one sent by mistake would leave the picker
    // without an error and fail the test below.
    server.set_handler([](const testing_support::RecordedRequest&) { return Response::json(200, "[]"); });
    hub::TorvaneSettings settings;
    settings.rest = server.base_url();
    auto shared = std::make_shared<TorvaneShared>([] {}, settings, client_from_config(settings).value_or(nullptr));
    // An address without a token is enough to build a client. This makes sure that the refusals
    // below come from the missing token and not from a null client.
    ASSERT_NE(shared->client(), nullptr);
    AgentPicker picker;
    picker.start(*shared);
    ASSERT_TRUE(testing_support::eventually([&] {
        picker.take_result(*shared);
        return !picker.loading;
    }));
    EXPECT_EQ(picker.error, std::string(kNotConfigured));
    TorvaneTab tab(tab_agent(), std::nullopt, shared);
    tab.input = "hi";
    tab.send();
    // One call without polling is enough: the refusal is already waiting when send returns.
    tab.take_events();
    EXPECT_EQ(tab.error, std::string(kNotConfigured));
    // The streamed part is evaluated only when the check fails, so front() is not reached while
    // the list is empty.
    EXPECT_TRUE(server.requests().empty()) << server.requests().front().target;
}

TEST(TorvaneTabSend, WithoutAClientTheNextFrameSaysSo) {
    auto repaints = std::make_shared<std::atomic<int>>(0);
    TorvaneTab tab(tab_agent(), std::nullopt, shared_at(nullptr, repaints));
    // The blanks around the word show that the message is trimmed before it becomes the line "you
    // hi".
    tab.input = "  hi \n";
    tab.send();
    EXPECT_EQ(transcript_of(tab), std::vector<std::string>{"you hi"}) << "the user line shows at once";
    EXPECT_EQ(tab.input, "");
    EXPECT_EQ(tab.status, "thinking…");
    EXPECT_TRUE(tab.waiting());
    // The failure is queued and not shown at once; this one repaint asks for the frame in which
    // take_events will find it.
    EXPECT_EQ(*repaints, 1);
    tab.take_events();
    EXPECT_EQ(transcript_of(tab), (std::vector<std::string>{"you hi", "error " + std::string(kNotConfigured)}));
    EXPECT_EQ(tab.error, std::string(kNotConfigured));
    // Taking the error also ends the turn: the "thinking…" status goes and the tab accepts input
    // again.
    EXPECT_EQ(tab.status, std::nullopt);
    EXPECT_FALSE(tab.waiting());
}

TEST(TorvaneTabSend, BlankInputOrARunningTurnChangesNothing) {
    HttpServer server;
    // A reply that never ends while the test looks.
    server.enqueue(Response::sse({chat_sse(R"({"type":"text","content":"a"})")}).with_chunk(": wait\n", std::chrono::seconds(20)));
    TorvaneTab tab(tab_agent(), "s-5", shared_at(&server));
    tab.input = " \n\t ";
    tab.send();
    // The resume note comes from building the tab with "s-5"; the blank send has added no line
    // after it.
    EXPECT_EQ(transcript_of(tab), std::vector<std::string>{"note " + std::string(kResumeNote)});
    EXPECT_FALSE(tab.waiting());
    tab.input = "first";
    tab.send();
    ASSERT_TRUE(tab.waiting());
    tab.input = "second";
    tab.send();
    EXPECT_EQ(tab.input, "second") << "the typed text stays while a turn runs";
    // No events are taken in this test, so the streamed "a" cannot become the last line, however
    // fast the server is.
    EXPECT_EQ(transcript_of(tab).back(), "you first");
}

// Neither reply names a session, so both turns must send the one the tab was restored with.
TEST(TorvaneTabSend, TheReplyStreamsInAndTheNextTurnCarriesTheSession) {
    HttpServer server;
    server.enqueue(Response::sse({chat_sse(R"({"type":"text","content":"Hel"})"),
                                  chat_sse(R"({"type":"text","content":"lo"})"),
                                  chat_sse(R"({"type":"complete","metadata":{"inputTokens":3,"outputTokens":2}})")}));
    // This stream has no complete chunk: its end alone must finish the turn, or the second wait
    // below would run out.
    server.enqueue(Response::sse({chat_sse(R"({"type":"text","content":"again"})")}));
    // A tab restored with its saved session continues it.
    TorvaneTab tab(tab_agent(), "s-saved", shared_at(&server));
    tab.input = "hi";
    tab.send();
    ASSERT_TRUE(testing_support::eventually([&] {
        tab.take_events();
        return !tab.waiting();
    }));
    // The two text chunks have grown one line, and the counts of the complete chunk have become
    // the closing note.
    EXPECT_EQ(transcript_of(tab), (std::vector<std::string>{"note " + std::string(kResumeNote), "you hi",
                                                            "agent Hello", "note 3 in / 2 out"}));
    tab.input = "more";
    tab.send();
    ASSERT_TRUE(testing_support::eventually([&] {
        tab.take_events();
        return !tab.waiting();
    }));
    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].target, "/api/agent/" + std::string(kTabAgentId) + "/chat/stream");
    EXPECT_EQ(sent[0].body, R"({"message":"hi","sessionId":"s-saved"})");
    EXPECT_EQ(sent[1].body, R"({"message":"more","sessionId":"s-saved"})");
    EXPECT_EQ(tab.session, "s-saved");
}

TEST(TorvaneShared, ClientsAreBuiltFromTheSettings) {
    daemon::test_support::LogCapture logs;
    hub::TorvaneSettings empty;
    empty.rest = "";
    auto shared = start_shared({}, empty);
    EXPECT_EQ(shared->client(), nullptr);
    // The failure is compared as the full list of matching lines, so a second report at start-up
    // would fail as well.
    EXPECT_EQ(logs.starting_with("torvane: "),
              (std::vector<std::string>{"torvane: failed to build client: Invalid configuration: base_url must "
                                        "not be empty — agent tabs disabled"}));
    {
        // The hub makes the client again at each change: the same bad setting is not told again.
        daemon::test_support::LogCapture again;
        follow_hub(*shared, empty);
        follow_hub(*shared, empty);
        // The prefix has its colon right after the name, so it matches the failure report but not
        // the "torvane :: following the hub" lines expected further down.
        EXPECT_TRUE(again.starting_with("torvane: ").empty());
    }

    // A client is built in all three cases; the token decides only the configured flag, and an
    // empty one counts as none.
    const struct {
        const char* what;
        std::optional<std::string> token;
        const char* line;
    } cases[] = {
        {"with a token", "tok", "torvane :: following the hub — rest=https://m.example/torvane configured=true"},
        {"an empty token", "", "torvane :: following the hub — rest=https://m.example/torvane configured=false"},
        {"no token", std::nullopt, "torvane :: following the hub — rest=https://m.example/torvane configured=false"},
    };
    // All rounds use the record that began without a client, so each must replace both the client
    // and the settings left by the one before.
    for (const auto& c : cases) {
        // A fresh capture for each round, because the last two cases expect the same line and the
        // earlier one would otherwise satisfy the later.
        daemon::test_support::LogCapture following;
        hub::TorvaneSettings settings;
        settings.rest = "https://m.example/torvane";
        settings.grpc = "https://m.example:9091";
        settings.token = c.token;
        follow_hub(*shared, settings);
        ASSERT_NE(shared->client(), nullptr) << c.what;
        EXPECT_EQ(shared->client()->base_url(), "https://m.example/torvane") << c.what;
        EXPECT_EQ(shared->client()->grpc_url(), "https://m.example:9091") << c.what;
        // An empty token reads as no token in the client, while the settings compared next keep it
        // exactly as given.
        EXPECT_EQ(shared->client()->current_token(), c.token && !c.token->empty() ? c.token : std::nullopt) << c.what;
        EXPECT_EQ(shared->settings(), settings) << c.what;
        EXPECT_TRUE(following.has(c.line)) << c.what;
    }
}

TEST(TorvanePicker, TheFetchFillsThePickerOrSaysWhy) {
    HttpServer server;
    // The statuses are sent in capitals and expected in lower case: "PAUSED" becomes "paused". The
    // second queued reply, an empty list, serves the second opening.
    server.enqueue(Response::json(
        200, "[" + agent_json(kTabAgentId, "scout", "a1", "PAUSED", "looks") + "," +
                 agent_json("6b2e8d4f-3c5a-4f7b-9d0e-1f2a3b4c5d6e", "fixer", "", "INITIALIZING") + "]"));
    server.enqueue(Response::json(200, "[]"));
    auto shared = shared_at(&server);
    AgentPicker picker;
    picker.start(*shared);
    EXPECT_TRUE(picker.open);
    // start returns before the answer is in; the picker stays in this state until take_result
    // finds one.
    EXPECT_TRUE(picker.loading);
    ASSERT_TRUE(testing_support::eventually([&] {
        picker.take_result(*shared);
        return !picker.loading;
    }));
    ASSERT_EQ(picker.agents.size(), 2u);
    EXPECT_EQ(picker.agents[0], (AgentSummary{.name = "scout", .tag = "a1", .status = "paused", .description = "looks",
                                              .id = *base::parse_uuid(kTabAgentId)}));
    EXPECT_EQ(picker.agents[1].status, "initializing");
    EXPECT_EQ(server.requests().at(0).target, "/api/agent/agents");

    const std::uint64_t before = picker.generation;
    // Typed before reopening to show that start clears the search text together with the old list.
    picker.query = "sc";
    picker.start(*shared);
    EXPECT_EQ(picker.generation, before + 1);
    EXPECT_EQ(picker.query, "");
    EXPECT_TRUE(picker.agents.empty()) << "each opening fetches afresh";
    ASSERT_TRUE(testing_support::eventually([&] {
        picker.take_result(*shared);
        return !picker.loading;
    }));
    EXPECT_TRUE(picker.agents.empty());
    EXPECT_EQ(picker.error, std::nullopt);

    // No client: the not-configured sentence; a failing service: its error.
    auto none = shared_at(nullptr);
    picker.start(*none);
    // Without a client the result is ready when start returns, so no polling is needed.
    picker.take_result(*none);
    EXPECT_EQ(picker.error, std::string(kNotConfigured));
    std::string closed_url;
    {
        // The server lives only for this block. Its address is kept and nothing answers there
        // afterwards, which makes the fetch fail at the connection.
        HttpServer gone;
        closed_url = gone.base_url();
    }
    hub::TorvaneSettings nowhere;
    nowhere.rest = closed_url;
    nowhere.token = "tok";
    auto failing = std::make_shared<TorvaneShared>(nullptr, nowhere, client_from_config(nowhere).value_or(nullptr));
    picker.start(*failing);
    ASSERT_TRUE(testing_support::eventually([&] {
        picker.take_result(*failing);
        return !picker.loading;
    }));
    ASSERT_TRUE(picker.error);
    EXPECT_TRUE(picker.error->starts_with("Network error: ")) << *picker.error;
}

// Two fetches overlap and the older one answers with an agent. Its result belongs to a mailbox
// that the second start has replaced, so it must not reach the picker.
TEST(TorvanePicker, AResultAfterReopeningIsDropped) {
    HttpServer server;
    auto let_go = std::make_shared<std::atomic<bool>>(false);
    // The first fetch answers only once the second was opened.
    server.set_handler([let_go, n = std::make_shared<std::atomic<int>>(0)](const testing_support::RecordedRequest&) {
        // The counter picks out the first request: at 0 the reply is held back, and from 1 on an
        // empty list is sent at once.
        if ((*n)++ == 0) {
            (void)testing_support::eventually([&] { return let_go->load(); });
            return Response::json(200, "[" + agent_json(kTabAgentId, "late", "") + "]");
        }
        return Response::json(200, "[]");
    });
    auto repaints = std::make_shared<std::atomic<int>>(0);
    auto shared = shared_at(&server, repaints);
    AgentPicker picker;
    picker.start(*shared);
    // The second opening must wait until the first request has arrived. Otherwise the second fetch
    // could be the one counted as 0 and rightly deliver the "late" agent.
    ASSERT_TRUE(testing_support::eventually([&] { return server.requests().size() == 1; }));
    picker.start(*shared);
    *let_go = true;
    // Both fetches are over once each has asked for a frame.
    ASSERT_TRUE(testing_support::eventually([&] { return *repaints == 2; }));
    // A single call is enough, since both fetches have reported by now, the dropped one included.
    picker.take_result(*shared);
    EXPECT_FALSE(picker.loading);
    EXPECT_TRUE(picker.agents.empty()) << "the late list never lands";
}

} // namespace
} // namespace tallowin::torvane
