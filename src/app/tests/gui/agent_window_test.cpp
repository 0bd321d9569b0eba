// The real program pointed at a loopback agent service: Ctrl+Shift+G opens
// the agent picker, which lists the service's agents; Enter opens a tab for
// the first, the message typed there reaches the service, and the reply it
// streams back shows in the tile; after a restart the tab goes on with the
// same session. A service that answers gRPC gets the message there, and its
// streamed reply shows the same way.

#include "live_window.hpp"

#include "testing/grpc_server.hpp"
#include "testing/http_server.hpp"
#include "torvane/api/v1/chat.pb.h"
#include "torvane/tests/service_json.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace tallowin::gui_test;
using testing_support::Response;

namespace {

constexpr std::string_view kWindowAgentId = "7c4e1a2b-3d5f-4a6b-8c7d-9e0f1a2b3c4d";

// The agent service: two agents, an active session, and a reply that waits
// until the test lets it stream.
class LoopbackTorvane {
public:
    LoopbackTorvane() {
        server_.set_handler([this](const testing_support::RecordedRequest& r) {
            using tallowin::torvane::test_support::agent_json;
            using tallowin::torvane::test_support::chat_sse;
            const std::string agent(kWindowAgentId);
            if (r.target == "/api/agent/agents")
                return Response::json(200, "[" + agent_json(agent, "scout", "a1", "ACTIVE", "looks around") + "," +
                                               agent_json("8d5f2b3c-4e6a-4b7c-9d8e-0f1a2b3c4d5e", "fixer", "b2") +
                                               "]");
            if (r.target == "/api/agent/agents/" + agent + "/sessions")
                return Response::json(
                    200,
                    R"([{"id":"r","sessionId":"s-77","agentId":"a","startedAt":1,"messageCount":0,"userMessageCount":0,)"
                    R"("agentResponseCount":0,"totalTokens":0,"isActive":true,"isPromoted":false}])");
            if (r.target == "/api/agent/" + agent + "/chat/stream") {
                std::unique_lock lock(mutex_);
                asked_ = true;
                changed_.notify_all();
                changed_.wait(lock, [&] { return let_go_; });
                std::vector<std::string> pieces;
                for (const char* line : {"Hello from scout.\\n", "Line two of the reply.\\n", "Line three.\\n",
                                         "Line four.\\n", "Line five.\\n", "And the last line."})
                    pieces.push_back(chat_sse(std::string(R"({"type":"text","content":")") + line + "\"}"));
                pieces.push_back(chat_sse(R"({"type":"complete","metadata":{"inputTokens":7,"outputTokens":9}})"));
                return Response::sse(pieces, std::chrono::milliseconds(30));
            }
            return Response::text(404, "no route");
        });
    }
    ~LoopbackTorvane() { let_go(); }
    [[nodiscard]] std::string url() const { return server_.base_url(); }
    [[nodiscard]] bool asked() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return asked_; });
    }
    void let_go() {
        std::lock_guard lock(mutex_);
        let_go_ = true;
        changed_.notify_all();
    }
    [[nodiscard]] std::vector<testing_support::RecordedRequest> requests(const std::string& target) const {
        std::vector<testing_support::RecordedRequest> out;
        for (auto& r : server_.requests())
            if (r.target == target) out.push_back(r);
        return out;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool asked_ = false;
    bool let_go_ = false;
    testing_support::HttpServer server_;
};

// Rows inside the agent tile (the right half of the deck, inside its
// border and of the face in its corner) holding a pixel much brighter than
// the background: the rows text stands on.
int agent_text_rows(const Png& png) {
    int rows = 0;
    for (int y = static_cast<int>(kTopStrip) + 40; y < png.height - static_cast<int>(kCommandBar) - 60; ++y) {
        for (int x = png.width / 2 + 118; x < png.width - 140; ++x) {
            const std::uint8_t* p = &png.rgba[(static_cast<std::size_t>(y) * png.width + x) * 4];
            if (p[0] + p[1] + p[2] > 3 * 150) {
                ++rows;
                break;
            }
        }
    }
    return rows;
}

// The picker opened on the loopback service's agents: what both agent
// window tests do before they type.
class AgentTabTest : public LiveShellTest {
protected:
    // Enter does nothing until the list is in; then it opens the first agent.
    // Each Enter is given time to be taken: one still queued when the tab
    // opens would submit the empty field, which lets go of the keyboard for
    // the frames the first typed letters arrive in.
    bool open_first_agent() {
        return wait_for([&] {
            key("Return");
            return wait_for(
                [&] {
                    return read_text(home / "log").find("torvane :: opened an agent tab for scout#a1") !=
                           std::string::npos;
                },
                5s);
        });
    }
    // On a loaded machine keys typed before the message field took the
    // keyboard would be lost: the n-th time it takes it.
    bool field_has_keyboard(int n) {
        return wait_for([&] {
            const std::string log = read_text(home / "log");
            int seen = 0;
            for (auto at = log.find("the message field of scout#a1 has the keyboard"); at != std::string::npos;
                 at = log.find("the message field of scout#a1 has the keyboard", at + 1))
                ++seen;
            return seen >= n;
        });
    }
};

class AgentWindowTest : public AgentTabTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        if (IsSkipped()) return;
        // Nothing listens on the gRPC address: the turn falls back to server-sent events.
        std::string closed;
        {
            testing_support::HttpServer gone;
            closed = gone.base_url();
        }
        env = {"TALLOWIN_TORVANE_URL=" + service.url(), "TALLOWIN_TORVANE_GRPC=" + closed,
               "TALLOWIN_TORVANE_PAT=agent-SECRET"};
        start_shell(env);
    }
    // Enter until the service has `n` messages: under load the window may
    // take an Enter in a frame before the typed letters, and an Enter on an
    // empty field sends nothing.
    bool send_until_asked(const std::string& stream, std::size_t n) {
        return wait_for([&] {
            key("Return");
            return wait_for([&] { return service.requests(stream).size() >= n; }, 500ms);
        });
    }
    LoopbackTorvane service;
    std::vector<std::string> env;
};

TEST_F(AgentWindowTest, APickedAgentAnswersAMessageInItsTab) {
    key("ctrl+shift+g");
    ASSERT_TRUE(wait_for([&] { return !service.requests("/api/agent/agents").empty(); })) << read_text(home / "log");
    EXPECT_EQ(service.requests("/api/agent/agents").at(0).header("authorization"),
              std::optional<std::string>("Bearer agent-SECRET"));
    (void)picture("agent-picker.png");
    ASSERT_TRUE(open_first_agent()) << read_text(home / "log");
    ASSERT_TRUE(field_has_keyboard(1)) << read_text(home / "log");
    type("hello agent");
    const std::string stream = "/api/agent/" + std::string(kWindowAgentId) + "/chat/stream";
    ASSERT_TRUE(send_until_asked(stream, 1)) << read_text(home / "log");
    ASSERT_TRUE(service.asked()) << read_text(home / "log");
    const auto sent = service.requests(stream);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"message":"hello agent","sessionId":"s-77"})");
    EXPECT_EQ(sent[0].header("authorization"), std::optional<std::string>("Bearer agent-SECRET"));
    const auto before = picture("agent-tab-waiting.png");
    ASSERT_TRUE(before);

    service.let_go();
    // The turn's end gives the tab its session, which the session file keeps.
    const fs::path session_file = config_dir() / "session.json";
    ASSERT_TRUE(wait_for([&] { return read_text(session_file).find("\"agent_session\": \"s-77\"") != std::string::npos ||
                                      read_text(session_file).find("\"agent_session\":\"s-77\"") != std::string::npos; },
                         std::chrono::seconds(60)))
        << read_text(home / "log") << "\n" << read_text(session_file);
    const std::string saved = read_text(session_file);
    EXPECT_NE(saved.find(std::string(kWindowAgentId)), std::string::npos) << saved;
    EXPECT_NE(saved.find("scout"), std::string::npos) << saved;
    const auto after = picture("agent-tab-reply.png");
    ASSERT_TRUE(after);
    // Six lines of reply stand where the status line stood.
    EXPECT_GT(agent_text_rows(*after), agent_text_rows(*before) + 4 * 8)
        << "before " << agent_text_rows(*before) << " rows of text, after " << agent_text_rows(*after);

    // After a restart the tab continues the saved session: no lookup, the id sent as kept.
    app.stop();
    start_shell(env);
    ASSERT_TRUE(field_has_keyboard(1)) << read_text(home / "log");
    type("once more");
    ASSERT_TRUE(send_until_asked(stream, 2)) << read_text(home / "log");
    EXPECT_EQ(service.requests(stream).at(1).body, R"({"message":"once more","sessionId":"s-77"})");
    EXPECT_EQ(service.requests("/api/agent/agents/" + std::string(kWindowAgentId) + "/sessions").size(), 1u);
}

// The same service with its gRPC door open: the turn streams over gRPC and
// sends nothing to the server-sent events route.
class AgentGrpcWindowTest : public AgentTabTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        if (IsSkipped()) return;
        start_shell({"TALLOWIN_TORVANE_URL=" + service.url(), "TALLOWIN_TORVANE_GRPC=" + grpc.address(),
                     "TALLOWIN_TORVANE_PAT=agent-SECRET"});
    }
    static std::string reply_text(std::string_view content) {
        ::torvane::api::v1::ClientChatResponse m;
        m.mutable_text_chunk()->set_content(std::string(content));
        return m.SerializeAsString();
    }
    static std::string reply_complete(std::string_view session) {
        ::torvane::api::v1::ClientChatResponse m;
        m.mutable_complete_chunk()->set_session_id(std::string(session));
        m.mutable_complete_chunk()->set_input_tokens(3);
        m.mutable_complete_chunk()->set_output_tokens(4);
        return m.SerializeAsString();
    }
    LoopbackTorvane service;
    testing_support::GrpcServer grpc{{testing_support::GrpcReply{
        .stream = {reply_text("Hello over gRPC.\n"), reply_text("Line two.\n"), reply_text("Line three.\n"),
                   reply_text("Line four.\n"), reply_text("Line five.\n"), reply_text("The end."),
                   reply_complete("s-77")}}}};
};

TEST_F(AgentGrpcWindowTest, AMessageTravelsOverGrpcAndItsReplyShows) {
    key("ctrl+shift+g");
    ASSERT_TRUE(open_first_agent()) << read_text(home / "log");
    ASSERT_TRUE(field_has_keyboard(1)) << read_text(home / "log");
    const auto before = picture("agent-grpc-waiting.png");
    ASSERT_TRUE(before);
    type("hello grpc");
    ASSERT_TRUE(wait_for([&] {
        key("Return");
        return wait_for([&] { return !grpc.calls().empty(); }, 500ms);
    })) << read_text(home / "log");
    const auto calls = grpc.calls();
    ASSERT_EQ(calls.size(), 1u);
    ::torvane::api::v1::ClientChatRequest request;
    ASSERT_TRUE(request.ParseFromString(calls[0].request));
    EXPECT_EQ(request.send().agent_id(), kWindowAgentId);
    EXPECT_EQ(request.send().message(), "hello grpc");
    EXPECT_EQ(request.send().session_id(), "s-77");
    bool bearer = false;
    for (const auto& [name, value] : calls[0].metadata) bearer |= name == "authorization" && value == "Bearer agent-SECRET";
    EXPECT_TRUE(bearer) << "the token goes with the call";

    // The reply's six lines stand in the tile.
    std::optional<Png> after;
    ASSERT_TRUE(wait_for([&] {
        after = picture("agent-grpc-reply.png");
        return after && agent_text_rows(*after) > agent_text_rows(*before) + 4 * 8;
    })) << "before " << agent_text_rows(*before) << " rows of text, after "
        << (after ? agent_text_rows(*after) : -1) << "\n" << read_text(home / "log");
    EXPECT_TRUE(service.requests("/api/agent/" + std::string(kWindowAgentId) + "/chat/stream").empty())
        << "no server-sent events while gRPC answers";
}

// Nothing signs the user in: the picker says so and asks the service nothing,
// wherever its address points.
TEST_F(LiveShellTest, WithoutSignInThePickerAsksTheServiceNothing) {
    testing_support::HttpServer service;
    service.set_handler([](const testing_support::RecordedRequest&) { return Response::json(200, "[]"); });
    app.stop();
    start_shell({"TALLOWIN_TORVANE_URL=" + service.base_url()});
    if (HasFatalFailure()) return;
    key("ctrl+shift+g");
    // Two frames drawn with the picker open, then the service's record is read.
    ASSERT_TRUE(picture("agent-picker-signed-out.png"));
    ASSERT_TRUE(picture("agent-picker-signed-out.png"));
    EXPECT_TRUE(service.requests().empty()) << service.requests().front().target;
}

} // namespace
