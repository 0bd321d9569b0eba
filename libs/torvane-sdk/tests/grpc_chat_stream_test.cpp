#include "torvane-sdk/grpc_chat_stream.hpp"

#include "testing/grpc_server.hpp"
#include "torvane/api/v1/chat.pb.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

namespace pb = torvane::api::v1;
using testing_support::GrpcReply;
using testing_support::GrpcServer;
using torvane_sdk::ChatStreamEvent;

const torvane_sdk::ChatSendRequest kRequest{"0f3c2a9e-5b7d-4c1e-9a2b-6d8e4f1a7c30", "s-1", "hi"};

std::string text_message(std::string_view content) {
    pb::ClientChatResponse m;
    m.mutable_text_chunk()->set_content(std::string(content));
    return m.SerializeAsString();
}
std::string status_message(std::string_view status) {
    pb::ClientChatResponse m;
    m.mutable_status_update()->set_status(std::string(status));
    return m.SerializeAsString();
}
std::string complete_message() {
    pb::ClientChatResponse m;
    m.mutable_complete_chunk()->set_session_id("s-1");
    m.mutable_complete_chunk()->set_output_tokens(4);
    return m.SerializeAsString();
}

// Every item of a stream, errors as their display text.
std::vector<std::string> drain(torvane_sdk::ChatChunkStream& stream) {
    std::vector<std::string> out;
    while (auto item = stream.next()) {
        if (!*item) {
            out.push_back("error " + item->error().display());
            continue;
        }
        const auto& v = (*item)->value;
        if (auto* t = std::get_if<ChatStreamEvent::Text>(&v))
            out.push_back("text " + t->content);
        else if (auto* s = std::get_if<ChatStreamEvent::Status>(&v))
            out.push_back("status " + s->status);
        else if (std::holds_alternative<ChatStreamEvent::Complete>(v))
            out.push_back("complete");
        else
            out.push_back("other");
        if (out.size() > 16) break;
    }
    return out;
}

TEST(GrpcChatStream, ItemsUntilTheCompletionAndNothingAfter) {
    GrpcServer server({GrpcReply{.message = text_message("never read"),
                                 .stream = {text_message("Hel"), status_message("thinking"), complete_message()}}});
    auto stream = torvane_sdk::grpc_chat_stream(server.address(), "tok", kRequest);
    ASSERT_TRUE(stream) << stream.error().display();
    EXPECT_EQ(drain(*stream), (std::vector<std::string>{"text Hel", "status thinking", "complete"}));
    EXPECT_FALSE(stream->next()) << "ended stays ended";

    const auto calls = server.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "/torvane.api.v1.ChatService/ChatStream");
    pb::ClientChatRequest request;
    ASSERT_TRUE(request.ParseFromString(calls[0].request));
    EXPECT_EQ(request.send().agent_id(), kRequest.agent_id);
    EXPECT_EQ(request.send().session_id(), "s-1");
    std::vector<std::string> ours;
    for (const auto& [key, value] : calls[0].metadata)
        if (key != "user-agent" && !key.starts_with("grpc-")) ours.push_back(key + ": " + value);
    EXPECT_EQ(ours, (std::vector<std::string>{"authorization: Bearer tok"}));
}

TEST(GrpcChatStream, EndsAndFailuresOfAnOpenedCall) {
    pb::ClientChatResponse bad;
    const struct {
        const char* what;
        GrpcReply reply;
        std::vector<std::string> items;
    } cases[] = {
        {"ends without a completion",
         GrpcReply{.stream = {text_message("a"), text_message("b")}},
         {"text a", "text b"}},
        {"a status after an answer",
         GrpcReply{.code = 13, .text = "boom", .stream = {text_message("a")}},
         {"text a", "error HTTP error 500: gRPC error (Internal error): boom"}},
        {"permission denied after an answer",
         GrpcReply{.code = 7, .text = "no", .stream = {text_message("a")}},
         {"text a", "error HTTP error 403: no"}},
        {"a message that does not decode",
         GrpcReply{.stream = {std::string("\x0a\x02\x10\x01", 4), text_message("c")}},
         {"error HTTP error 500: gRPC error (Internal error): ChatTextChunk.content: wrong wire type 0, in "
          "ClientChatResponse.response"}},
        {"replays and unknown members pass",
         GrpcReply{.stream = {std::string("\x3a\x00", 2), std::string("\x4a\x00", 2), text_message("d")}},
         {"text d"}},
    };
    for (const auto& c : cases) {
        GrpcServer server({c.reply});
        auto stream = torvane_sdk::grpc_chat_stream(server.address(), "", kRequest);
        ASSERT_TRUE(stream) << c.what << ": " << stream.error().display();
        EXPECT_EQ(drain(*stream), c.items) << c.what;
    }
}

TEST(GrpcChatStream, CallsThatNeverOpen) {
    {
        GrpcServer server({GrpcReply{.code = 16, .text = "who are you"}});
        auto refused = torvane_sdk::grpc_chat_stream(server.address(), "tok", kRequest);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().display(), "Authentication error: who are you");
    }
    auto unreachable = torvane_sdk::grpc_chat_stream("http://127.0.0.1:1", "tok", kRequest);
    ASSERT_FALSE(unreachable);
    EXPECT_TRUE(unreachable.error().display().starts_with("HTTP error 503: gRPC connection failed: "))
        << unreachable.error().display();
    auto malformed = torvane_sdk::grpc_chat_stream("ftp://x", "tok", kRequest);
    ASSERT_FALSE(malformed);
    EXPECT_TRUE(malformed.error().display().starts_with("Invalid configuration: Invalid gRPC endpoint: "))
        << malformed.error().display();
    GrpcServer server({});
    auto bad_token = torvane_sdk::grpc_chat_stream(server.address(), "a\nb", kRequest);
    ASSERT_FALSE(bad_token);
    EXPECT_EQ(bad_token.error().display(), "Authentication error: Invalid token for gRPC metadata");
    EXPECT_TRUE(server.calls().empty());
}

TEST(GrpcChatStream, DroppingOrCancellingEndsTheCall) {
    GrpcServer server({GrpcReply{.stall = true, .stream = {text_message("a")}},
                       GrpcReply{.stall = true, .stream = {text_message("b")}},
                       GrpcReply{.stream = {text_message("c")}}});
    {
        auto stream = torvane_sdk::grpc_chat_stream(server.address(), "", kRequest);
        ASSERT_TRUE(stream);
        ASSERT_TRUE(stream->next());
        std::thread cancel([c = stream->canceller()] { c(); });
        auto after = stream->next();
        cancel.join();
        ASSERT_TRUE(after);
        ASSERT_FALSE(*after);
        EXPECT_EQ(after->error().display(), "HTTP error 500: gRPC error (The operation was cancelled): CANCELLED");
    }
    {
        auto dropped = torvane_sdk::grpc_chat_stream(server.address(), "", kRequest);
        ASSERT_TRUE(dropped);
    }
    // The server takes one call at a time: the third is answered only once the dropped one ended.
    auto third = torvane_sdk::grpc_chat_stream(server.address(), "", kRequest);
    ASSERT_TRUE(third) << third.error().display();
    EXPECT_EQ(drain(*third), (std::vector<std::string>{"text c"}));
}

} // namespace
