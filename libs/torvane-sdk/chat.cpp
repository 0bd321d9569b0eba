/*
 * Writes the one request of a chat turn as Protocol Buffers bytes, reads the answer messages back,
 * and turns each answer into the event the program acts on. Reading goes down from merge_response
 * through read_child to one merge function per chunk type, each a switch over field numbers that
 * fills a record handed in by reference. Faults travel back up as text and gain a message and
 * field name at each level. Replays hold responses again, so merge_response and merge_replay call
 * each other, with a depth count passed along. from_response then keeps only the parts of a chunk
 * that an event carries.
 */
#include "torvane-sdk/chat.hpp"

#include "grpc-channel/wire.hpp"

#include <utility>

namespace torvane_sdk {
namespace {

using grpc_wire::each_field;
using grpc_wire::fail;
using grpc_wire::Field;
using grpc_wire::read_text;
using grpc_wire::read_varint;
using grpc_wire::Step;
using grpc_wire::WireType;

// Declared ahead because merge_replay, further up, reads whole responses nested inside a replay.
Step merge_response(std::string_view bytes, int depth, ClientChatResponse& into);

// A nested message merged into `into`; its fault comes back with
// ", in Message.name" after it.
template <class T, class Merge>
Step read_child(const Field& field, std::string_view message, std::string_view name, int depth, T& into, Merge merge) {
    // The wire type is checked before the bytes are used, and this fault names the field directly;
    // it needs no trailing ", in" part because it arose at this level.
    if (auto wrong = grpc_wire::expect_type(field, WireType::Len)) return fail(message, name, *wrong);
    // The child is read one level deeper than its parent. It fills `into` in place, so after a
    // fault `into` may be half filled and the caller has to discard it.
    auto step = merge(field.bytes, depth + 1, into);
    if (step) return step;
    // Appending at the end is what puts the innermost name first: a fault in a replayed text chunk
    // lists the chunk, then the response, then the replay, then the outer response.
    std::string text = std::move(step.error());
    text += ", in ";
    text += message;
    text += '.';
    text += name;
    return std::unexpected(std::move(text));
}

// Field 1 of every chunk, whatever form it came in.
Step skip_run_id(const Field& field, std::string_view message) {
    // A nested message and a string share the length-delimited wire type, so checking that alone
    // accepts both forms; the bytes inside are not looked at.
    if (auto wrong = grpc_wire::expect_type(field, WireType::Len)) return fail(message, "run_id", *wrong);
    return {};
}

// The pattern of all the merge functions below: `m` names the message in faults, a known number
// goes to a typed reader, and an unknown number is passed over without a fault, so fields added by
// the service do not break decoding.
Step merge_text(std::string_view bytes, int depth, ChatTextChunk& into) {
    constexpr std::string_view m = "ChatTextChunk";
    return each_field(bytes, depth, m, [&](const Field& f) -> Step {
        switch (f.number) {
        case 1:
            return skip_run_id(f, m);
        case 2:
            return read_text(f, m, "content", into.content);
        case 3:
            return read_varint(f, m, "encrypted", into.encrypted);
        default:
            return {};
        }
    });
}

// The call id and the three approval fields are decoded here but have no place in the ToolCall
// event.
Step merge_tool_call(std::string_view bytes, int depth, ChatToolCallChunk& into) {
    constexpr std::string_view m = "ChatToolCallChunk";
    return each_field(bytes, depth, m, [&](const Field& f) -> Step {
        switch (f.number) {
        case 1:
            return skip_run_id(f, m);
        case 2:
            return read_text(f, m, "tool_call_id", into.tool_call_id);
        case 3:
            return read_text(f, m, "tool_name", into.tool_name);
        case 4:
            return read_text(f, m, "arguments_json", into.arguments_json);
        case 5:
            return read_varint(f, m, "encrypted", into.encrypted);
        case 6:
            return read_varint(f, m, "requires_approval", into.requires_approval);
        case 7:
            return read_text(f, m, "approval_id", into.approval_id);
        case 8:
            return read_text(f, m, "approval_status", into.approval_status);
        default:
            return {};
        }
    });
}

// The field numbers follow the wire, not the order in the ToolResult event, where the time comes
// before the success flag.
Step merge_tool_result(std::string_view bytes, int depth, ChatToolResultChunk& into) {
    constexpr std::string_view m = "ChatToolResultChunk";
    return each_field(bytes, depth, m, [&](const Field& f) -> Step {
        switch (f.number) {
        case 1:
            return skip_run_id(f, m);
        case 2:
            return read_text(f, m, "tool_call_id", into.tool_call_id);
        case 3:
            return read_text(f, m, "tool_name", into.tool_name);
        case 4:
            return read_text(f, m, "result", into.result);
        case 5:
            return read_varint(f, m, "success", into.success);
        case 6:
            return read_varint(f, m, "execution_time_ms", into.execution_time_ms);
        case 7:
            return read_varint(f, m, "encrypted", into.encrypted);
        default:
            return {};
        }
    });
}

Step merge_complete(std::string_view bytes, int depth, ChatCompleteChunk& into) {
    constexpr std::string_view m = "ChatCompleteChunk";
    return each_field(bytes, depth, m, [&](const Field& f) -> Step {
        switch (f.number) {
        case 1:
            return skip_run_id(f, m);
        case 2:
            return read_text(f, m, "session_id", into.session_id);
        case 3:
            return read_varint(f, m, "input_tokens", into.input_tokens);
        case 4:
            return read_varint(f, m, "output_tokens", into.output_tokens);
        case 5:
            return read_text(f, m, "model_used", into.model_used);
        default:
            return {};
        }
    });
}

Step merge_error(std::string_view bytes, int depth, ChatErrorChunk& into) {
    constexpr std::string_view m = "ChatErrorChunk";
    return each_field(bytes, depth, m, [&](const Field& f) -> Step {
        switch (f.number) {
        case 1:
            return skip_run_id(f, m);
        case 2:
            return read_text(f, m, "error_message", into.error_message);
        case 3:
            return read_text(f, m, "error_code", into.error_code);
        default:
            return {};
        }
    });
}

// Nine values are read, of which the Status event keeps two, the status and the session id.
Step merge_status(std::string_view bytes, int depth, ChatStatusUpdate& into) {
    constexpr std::string_view m = "ChatStatusUpdate";
    return each_field(bytes, depth, m, [&](const Field& f) -> Step {
        switch (f.number) {
        case 1:
            return skip_run_id(f, m);
        case 2:
            return read_text(f, m, "status", into.status);
        case 3:
            return read_text(f, m, "session_id", into.session_id);
        case 4:
            return read_varint(f, m, "sequence_number", into.sequence_number);
        case 5:
            return read_text(f, m, "message", into.message);
        case 6:
            return read_varint(f, m, "queue_position", into.queue_position);
        case 7:
            return read_varint(f, m, "timestamp", into.timestamp);
        case 8:
            return read_text(f, m, "error_message", into.error_message);
        case 9:
            return read_varint(f, m, "input_tokens", into.input_tokens);
        case 10:
            return read_varint(f, m, "output_tokens", into.output_tokens);
        default:
            return {};
        }
    });
}

Step merge_replay(std::string_view bytes, int depth, ChatReconnectReplay& into) {
    constexpr std::string_view m = "ChatReconnectReplay";
    return each_field(bytes, depth, m, [&](const Field& f) -> Step {
        switch (f.number) {
        case 1:
            return skip_run_id(f, m);
        case 2:
            return read_text(f, m, "session_id", into.session_id);
        case 3:
            // Each occurrence of field 3 adds one element and fills it where it lies. The
            // reference from emplace_back stays valid because the nested read writes only inside
            // that new element and never grows this vector.
            return read_child(f, m, "buffered_chunks", depth, into.buffered_chunks.emplace_back(), merge_response);
        case 4:
            return read_varint(f, m, "sequence_number", into.sequence_number);
        default:
            return {};
        }
    });
}

Step merge_usage(std::string_view bytes, int depth, ChatUsageChunk& into) {
    constexpr std::string_view m = "ChatUsageChunk";
    return each_field(bytes, depth, m, [&](const Field& f) -> Step {
        switch (f.number) {
        case 1:
            return skip_run_id(f, m);
        case 2:
            return read_varint(f, m, "input_tokens", into.input_tokens);
        case 3:
            return read_varint(f, m, "output_tokens", into.output_tokens);
        case 4:
            return read_text(f, m, "model_used", into.model_used);
        default:
            return {};
        }
    });
}

// Another member replaces the one before it; the same member again merges into it.
template <class T> T& member(ClientChatResponse& response) {
    // For example, field 1 with content and then field 1 with only `encrypted` gives one text
    // chunk holding both; a field 8 after them drops that text and starts an empty usage chunk.
    if (!std::holds_alternative<T>(response.response)) response.response.template emplace<T>();
    return std::get<T>(response.response);
}

// The field number picks both the variant member and its merge function, so the two must name the
// same chunk type. member() runs before read_child checks the wire type: a bad field has already
// replaced the earlier member when its fault is returned.
Step merge_response(std::string_view bytes, int depth, ClientChatResponse& into) {
    constexpr std::string_view m = "ClientChatResponse";
    constexpr std::string_view r = "response";
    return each_field(bytes, depth, m, [&](const Field& f) -> Step {
        switch (f.number) {
        case 1:
            return read_child(f, m, r, depth, member<ChatTextChunk>(into), merge_text);
        case 2:
            return read_child(f, m, r, depth, member<ChatToolCallChunk>(into), merge_tool_call);
        case 3:
            return read_child(f, m, r, depth, member<ChatToolResultChunk>(into), merge_tool_result);
        case 4:
            return read_child(f, m, r, depth, member<ChatCompleteChunk>(into), merge_complete);
        case 5:
            return read_child(f, m, r, depth, member<ChatErrorChunk>(into), merge_error);
        case 6:
            return read_child(f, m, r, depth, member<ChatStatusUpdate>(into), merge_status);
        case 7:
            return read_child(f, m, r, depth, member<ChatReconnectReplay>(into), merge_replay);
        case 8:
            return read_child(f, m, r, depth, member<ChatUsageChunk>(into), merge_usage);
        default:
            return {};
        }
    });
}

} // namespace

std::string encode_chat_request(const ChatSendRequest& request) {
    std::string out;
    // Room for the three strings plus their keys and lengths, so that appending seldom has to
    // reallocate.
    out.reserve(64 + request.agent_id.size() + request.session_id.size() + request.message.size());
    grpc_wire::Writer w(out);
    // The three fields below belong to the nested message opened here as field 1 of the request.
    const auto send = w.open(1);
    // A field with presence: written even when empty.
    w.key(1, WireType::Len);
    // Key, length and bytes must follow each other with nothing between. A 36-character id is
    // written as 0x0A, 0x24 and then the 36 characters, appended straight to the string the writer
    // also writes to.
    w.varint(request.agent_id.size());
    out += request.agent_id;
    w.string_field(2, request.session_id);
    w.string_field(3, request.message);
    // Ends the nested message, so it has to come after the last of its fields.
    w.close(send);
    return out;
}

std::expected<ClientChatResponse, std::string> decode_chat_response(std::string_view bytes) {
    ClientChatResponse response;
    // The outermost message is depth 1. On a fault the partly filled response is dropped and only
    // the text is returned.
    if (auto step = merge_response(bytes, 1, response); !step) return std::unexpected(std::move(step.error()));
    return response;
}

// The response is taken by value, so its strings can be moved into the event instead of copied.
std::optional<ChatStreamEvent> ChatStreamEvent::from_response(ClientChatResponse response) {
    // One overload for each variant member: a chunk type added to the variant without an overload
    // here fails to compile. The chunks come as non-const references because their strings are
    // moved out.
    struct Convert {
        std::optional<ChatStreamEvent> operator()(std::monostate) const { return std::nullopt; }
        std::optional<ChatStreamEvent> operator()(ChatTextChunk& c) const {
            return ChatStreamEvent{Text{std::move(c.content), c.encrypted}};
        }
        std::optional<ChatStreamEvent> operator()(ChatToolCallChunk& c) const {
            return ChatStreamEvent{ToolCall{std::move(c.tool_name), std::move(c.arguments_json), c.encrypted}};
        }
        std::optional<ChatStreamEvent> operator()(ChatToolResultChunk& c) const {
            // Values are given by position in the order of ToolResult, which differs from that of
            // the chunk.
            return ChatStreamEvent{
                ToolResult{std::move(c.tool_name), std::move(c.result), c.execution_time_ms, c.success, c.encrypted}};
        }
        std::optional<ChatStreamEvent> operator()(ChatCompleteChunk& c) const {
            // The model name is not carried over.
            return ChatStreamEvent{Complete{std::move(c.session_id), c.input_tokens, c.output_tokens}};
        }
        std::optional<ChatStreamEvent> operator()(ChatErrorChunk& c) const {
            return ChatStreamEvent{Error{std::move(c.error_message), std::move(c.error_code)}};
        }
        std::optional<ChatStreamEvent> operator()(ChatStatusUpdate& c) const {
            // The status's own error message, queue position and token counts stop here, so an
            // event consumer sees them only through other chunk types.
            return ChatStreamEvent{Status{std::move(c.status), std::move(c.session_id)}};
        }
        // The buffered chunks are dropped together with the replay.
        std::optional<ChatStreamEvent> operator()(ChatReconnectReplay&) const { return std::nullopt; }
        std::optional<ChatStreamEvent> operator()(ChatUsageChunk& c) const {
            return ChatStreamEvent{Usage{c.input_tokens, c.output_tokens}};
        }
    };
    return std::visit(Convert{}, response.response);
}

} // namespace torvane_sdk
