/*
 * Checks the chat codec in both directions: response bytes are decoded and turned into a
 * ChatStreamEvent, and an encoded request is parsed back with the generated protobuf class.
 * Well-formed responses come from the generated classes, so the decoder is compared with an
 * independent writer. Odd or broken ones are assembled with Bytes or written out as raw bytes.
 * Most checks go through event_of, while the error cases call decode_chat_response directly
 * because they need its message.
 */
#include "torvane-sdk/chat.hpp"

#include "grpc-channel/wire.hpp"
#include "torvane/api/v1/chat.pb.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace pb = torvane::api::v1;
using torvane_sdk::ChatStreamEvent;

// Bytes built field by field, for what the generated classes cannot write.
struct Bytes {
    // The encoded message so far; the methods only append, so fields stay in call order and
    // repeats are kept.
    std::string out;
    // Writes key, length, then the raw bytes, without looking at the encoding, which is how
    // invalid UTF-8 gets in. text(2, "x") appends 12 01 78, where 0x12 is field 2 shifted left by
    // three plus wire type 2. The returned reference may point to a temporary, so a chain's result
    // has to be copied before the statement ends.
    Bytes& text(std::uint32_t field, std::string_view value) {
        grpc_wire::Writer w(out);
        w.key(field, grpc_wire::WireType::Len);
        w.varint(value.size());
        out += value;
        return *this;
    }
    Bytes& varint(std::uint32_t field, std::uint64_t value) {
        grpc_wire::Writer w(out);
        w.key(field, grpc_wire::WireType::Varint);
        w.varint(value);
        return *this;
    }
    // A nested message has the same wire form as a string, so the finished inner bytes go in as
    // text. The inner message must be complete first, since its length is written ahead of it.
    Bytes& child(std::uint32_t field, const Bytes& inner) { return text(field, inner.out); }
};

// A decoding failure also returns nullopt, but it has already failed the test by then, so an
// expected nullopt still means "decoded, and no event".
std::optional<ChatStreamEvent> event_of(const std::string& bytes) {
    auto decoded = torvane_sdk::decode_chat_response(bytes);
    EXPECT_TRUE(decoded) << decoded.error();
    if (!decoded) return std::nullopt;
    return ChatStreamEvent::from_response(std::move(*decoded));
}

// Sets more fields than the events carry: run_id, the approval fields and the timestamp must be
// read past without changing the result.
TEST(ChatCodec, MessagesOfTheGeneratedClassesReadAlike) {
    pb::ClientChatResponse tool;
    auto* call = tool.mutable_tool_call_chunk();
    call->mutable_run_id()->set_value("r");
    call->set_tool_name("grep");
    call->set_arguments_json(R"({"q":"x"})");
    call->set_requires_approval(true);
    call->set_approval_id("a");
    EXPECT_EQ(event_of(tool.SerializeAsString()), (ChatStreamEvent{ChatStreamEvent::ToolCall{"grep", R"({"q":"x"})"}}));

    pb::ClientChatResponse result;
    auto* r = result.mutable_tool_result_chunk();
    r->set_tool_name("grep");
    r->set_result("3 lines");
    r->set_success(true);
    // 2^40 does not fit in 32 bits, so a narrowed execution time would show.
    r->set_execution_time_ms(1LL << 40);
    EXPECT_EQ(event_of(result.SerializeAsString()),
              (ChatStreamEvent{ChatStreamEvent::ToolResult{"grep", "3 lines", 1LL << 40, true}}));

    pb::ClientChatResponse complete;
    complete.mutable_complete_chunk()->set_session_id("s");
    // A negative count must come through with its sign.
    complete.mutable_complete_chunk()->set_input_tokens(-5);
    complete.mutable_complete_chunk()->set_output_tokens(7);
    EXPECT_EQ(event_of(complete.SerializeAsString()), (ChatStreamEvent{ChatStreamEvent::Complete{"s", -5, 7}}));

    pb::ClientChatResponse status;
    status.mutable_status_update()->set_status("queued");
    status.mutable_status_update()->set_session_id("s");
    status.mutable_status_update()->set_timestamp(99);
    EXPECT_EQ(event_of(status.SerializeAsString()), (ChatStreamEvent{ChatStreamEvent::Status{"queued", "s"}}));

    pb::ClientChatResponse usage;
    // The output count is left unset and must read as 0.
    usage.mutable_usage_chunk()->set_input_tokens(3);
    EXPECT_EQ(event_of(usage.SerializeAsString()), (ChatStreamEvent{ChatStreamEvent::Usage{3, 0}}));

    pb::ClientChatResponse error;
    error.mutable_error_chunk()->set_error_code("E1");
    error.mutable_error_chunk()->set_error_message("msg");
    EXPECT_EQ(event_of(error.SerializeAsString()), (ChatStreamEvent{ChatStreamEvent::Error{"msg", "E1"}}));

    pb::ClientChatResponse replay;
    // The replay holds a text chunk that would be an event on its own; inside a replay it must not
    // surface.
    replay.mutable_reconnect_replay()->add_buffered_chunks()->mutable_text_chunk()->set_content("old");
    EXPECT_EQ(event_of(replay.SerializeAsString()), std::nullopt) << "a replay yields nothing";
    EXPECT_EQ(event_of(""), std::nullopt) << "no member";
}

// Covers the protobuf reading rules that senders may rely on: the last member of the response
// wins, unknown fields and groups are skipped, and a present but empty message still counts.
TEST(ChatCodec, MembersFieldsAndTheirRules) {
    const Bytes text_a = Bytes{}.text(2, "first");
    const Bytes text_b = Bytes{}.text(2, "second");
    // In these rows a varint of 2 reads as true because it is not zero, and 2^32 + 12 keeps its
    // low 32 bits, giving 12. The contents of run_id are not examined, so bad UTF-8 passes there.
    // The trailing bytes 6b 6c open and close a group with field number 13: 13 * 8 + 3 = 107 =
    // 0x6b, and 0x6c is the matching end.
    const struct {
        const char* what;
        std::string bytes;
        std::optional<ChatStreamEvent> event;
    } cases[] = {
        {"members 1 then 5: only the error", Bytes{}.child(1, text_a).child(5, Bytes{}.text(2, "m")).out,
         ChatStreamEvent{ChatStreamEvent::Error{"m", ""}}},
        {"member 1 twice: the second content", Bytes{}.child(1, text_a).child(1, text_b).out,
         ChatStreamEvent{ChatStreamEvent::Text{"second"}}},
        {"field 9 only", Bytes{}.child(9, text_a).varint(10, 1).out, std::nullopt},
        {"run_id as a plain string", Bytes{}.child(1, Bytes{}.text(1, "\xff not even UTF-8").text(2, "hi")).out,
         ChatStreamEvent{ChatStreamEvent::Text{"hi"}}},
        {"encrypted as the varint 2", Bytes{}.child(1, Bytes{}.text(2, "x").varint(3, 2)).out,
         ChatStreamEvent{ChatStreamEvent::Text{"x", true}}},
        {"a count past 32 bits keeps its low bits", Bytes{}.child(8, Bytes{}.varint(2, (1ULL << 32) + 12)).out,
         ChatStreamEvent{ChatStreamEvent::Usage{12, 0}}},
        {"an empty text still a text", Bytes{}.child(1, Bytes{}).out, ChatStreamEvent{ChatStreamEvent::Text{""}}},
        {"an unknown group is skipped", Bytes{}.varint(12, 0).child(1, text_a).out + std::string("\x6b\x6c", 2),
         ChatStreamEvent{ChatStreamEvent::Text{"first"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(event_of(c.bytes), c.event) << c.what;
}

TEST(ChatCodec, FaultsNameEachMessageAndFieldInnermostFirst) {
    std::string deep = Bytes{}.child(1, Bytes{}.text(2, "x")).out;
    // Each pass wraps the message in a replay (field 7) and its buffered chunk (field 3), adding
    // two levels; 100 passes give 200, well past the limit of 100 checked below.
    for (int i = 0; i < 100; ++i)
        deep = Bytes{}.child(7, Bytes{}.text(3, deep)).out;
    // The two length rows differ in who notices. In 0a 05 12 01 the outer field claims five bytes
    // and two follow, so the response is at fault. In 0a 02 12 05 the outer length fits, but the
    // inner field claims five bytes with none left, so the text chunk is named first.
    const struct {
        const char* what;
        std::string bytes;
        std::string error;
    } cases[] = {
        {"content as a varint", Bytes{}.child(1, Bytes{}.varint(2, 5)).out,
         "ChatTextChunk.content: wrong wire type 0, in "
         "ClientChatResponse.response"},
        {"content not UTF-8", Bytes{}.child(1, Bytes{}.text(2, "\xc3")).out,
         "ChatTextChunk.content: invalid UTF-8, in ClientChatResponse.response"},
        {"a replay's buffered text", Bytes{}.child(7, Bytes{}.child(3, Bytes{}.child(2, Bytes{}.varint(3, 1)))).out,
         "ChatToolCallChunk.tool_name: wrong wire type 0, in "
         "ClientChatResponse.response, in ChatReconnectReplay.buffered_chunks, in ClientChatResponse.response"},
        {"run_id as a varint", Bytes{}.child(4, Bytes{}.varint(1, 1)).out,
         "ChatCompleteChunk.run_id: wrong wire type 0, in "
         "ClientChatResponse.response"},
        {"a length past the end", std::string("\x0a\x05\x12\x01", 4),
         "ClientChatResponse: a length runs past the end of the message"},
        {"a length past the end of its chunk", std::string("\x0a\x02\x12\x05", 4),
         "ChatTextChunk: a length runs past the end of the message, in ClientChatResponse.response"},
        {"a broken varint", std::string("\x08\xff", 2), "ClientChatResponse: the message ends inside a varint"},
    };
    for (const auto& c : cases) {
        auto decoded = torvane_sdk::decode_chat_response(c.bytes);
        // Stops the test here, because error() may only be read from a failed result.
        ASSERT_FALSE(decoded) << c.what;
        EXPECT_EQ(decoded.error(), c.error) << c.what;
    }
    auto too_deep = torvane_sdk::decode_chat_response(deep);
    ASSERT_FALSE(too_deep);
    // Only the phrase is compared, not the chain of enclosing messages around it.
    EXPECT_TRUE(too_deep.error().find("nested more than 100 deep") != std::string::npos) << too_deep.error();
}

// Parsing with the generated class shows that the bytes are valid for another reader. The has_
// checks tell a field that was not sent from one sent empty.
TEST(ChatCodec, TheRequestCarriesMemberOneOnly) {
    const std::string bytes =
        torvane_sdk::encode_chat_request({"0f3c2a9e-5b7d-4c1e-9a2b-6d8e4f1a7c30", "s-1", "hello"});
    pb::ClientChatRequest request;
    ASSERT_TRUE(request.ParseFromString(bytes));
    ASSERT_EQ(request.request_case(), pb::ClientChatRequest::kSend);
    EXPECT_TRUE(request.send().has_agent_id());
    EXPECT_EQ(request.send().agent_id(), "0f3c2a9e-5b7d-4c1e-9a2b-6d8e4f1a7c30");
    EXPECT_EQ(request.send().session_id(), "s-1");
    EXPECT_EQ(request.send().message(), "hello");
    EXPECT_FALSE(request.send().has_conversation_id());
    EXPECT_FALSE(request.send().has_ai_integration_id());
    EXPECT_TRUE(request.send().context().empty());
    EXPECT_EQ(request.send().attachments_size(), 0);
}

} // namespace
