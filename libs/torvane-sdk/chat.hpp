#pragma once
// One streamed chat turn with an agent, as the client sees it: the request
// that opens the ChatStream call, the answer messages of the stream, their
// reading from and writing to Protocol Buffers bytes, and the stream items
// (`ChatStreamEvent`) the rest of the program acts on.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace torvane_sdk {

// Member 1 of the request's oneof, the only one this client sends.
struct ChatSendRequest {
    std::string agent_id; // 36 lower-case characters with hyphens
    std::string session_id;
    std::string message;
};

// Every chunk's field 1 (`run_id`) is read as an opaque value and dropped:
// the service has sent it both as a `Uuid` message and as a plain string.
struct ChatTextChunk {
    std::string content;
    bool encrypted = false;
    friend bool operator==(const ChatTextChunk&, const ChatTextChunk&) = default;
};

struct ChatToolCallChunk {
    std::string tool_call_id;
    std::string tool_name;
    std::string arguments_json;
    bool encrypted = false;
    bool requires_approval = false;
    std::string approval_id;
    std::string approval_status;
    friend bool operator==(const ChatToolCallChunk&, const ChatToolCallChunk&) = default;
};

struct ChatToolResultChunk {
    std::string tool_call_id;
    std::string tool_name;
    std::string result;
    bool success = false;
    std::int64_t execution_time_ms = 0;
    bool encrypted = false;
    friend bool operator==(const ChatToolResultChunk&, const ChatToolResultChunk&) = default;
};

struct ChatCompleteChunk {
    std::string session_id;
    std::int32_t input_tokens = 0;
    std::int32_t output_tokens = 0;
    std::string model_used;
    friend bool operator==(const ChatCompleteChunk&, const ChatCompleteChunk&) = default;
};

struct ChatErrorChunk {
    std::string error_message;
    std::string error_code;
    friend bool operator==(const ChatErrorChunk&, const ChatErrorChunk&) = default;
};

struct ChatStatusUpdate {
    std::string status;
    std::string session_id;
    std::int32_t sequence_number = 0;
    std::string message;
    std::int32_t queue_position = 0;
    std::int64_t timestamp = 0;
    std::string error_message;
    std::int32_t input_tokens = 0;
    std::int32_t output_tokens = 0;
    friend bool operator==(const ChatStatusUpdate&, const ChatStatusUpdate&) = default;
};

struct ClientChatResponse;

// Chunks the service kept for a client that reconnects; this client never
// replays them.
struct ChatReconnectReplay {
    std::string session_id;
    std::vector<ClientChatResponse> buffered_chunks;
    std::int32_t sequence_number = 0;
};

struct ChatUsageChunk {
    std::int32_t input_tokens = 0;
    std::int32_t output_tokens = 0;
    std::string model_used;
    friend bool operator==(const ChatUsageChunk&, const ChatUsageChunk&) = default;
};

// The oneof `response`, by member number (1 to 8); monostate when no member came.
struct ClientChatResponse {
    std::variant<std::monostate, ChatTextChunk, ChatToolCallChunk, ChatToolResultChunk, ChatCompleteChunk,
                 ChatErrorChunk, ChatStatusUpdate, ChatReconnectReplay, ChatUsageChunk>
        response;
};

// One item of a chat stream. `encrypted` marks content the service sealed
// end to end: its text is ciphertext, never a reply to show.
struct ChatStreamEvent {
    struct Text {
        std::string content;
        bool encrypted = false;
        friend bool operator==(const Text&, const Text&) = default;
    };
    struct ToolCall {
        std::string tool_name;
        std::string arguments_json;
        bool encrypted = false;
        friend bool operator==(const ToolCall&, const ToolCall&) = default;
    };
    struct ToolResult {
        std::string tool_name;
        std::string result;
        std::int64_t execution_time_ms = 0;
        bool success = false;
        bool encrypted = false;
        friend bool operator==(const ToolResult&, const ToolResult&) = default;
    };
    struct Complete {
        std::string session_id;
        std::int32_t input_tokens = 0;
        std::int32_t output_tokens = 0;
        friend bool operator==(const Complete&, const Complete&) = default;
    };
    struct Error {
        std::string error_message;
        std::string error_code;
        friend bool operator==(const Error&, const Error&) = default;
    };
    struct Status {
        std::string status;
        std::string session_id;
        friend bool operator==(const Status&, const Status&) = default;
    };
    struct Usage {
        std::int32_t input_tokens = 0;
        std::int32_t output_tokens = 0;
        friend bool operator==(const Usage&, const Usage&) = default;
    };
    std::variant<Text, ToolCall, ToolResult, Complete, Error, Status, Usage> value;
    friend bool operator==(const ChatStreamEvent&, const ChatStreamEvent&) = default;

    // None for a message without a member and for a reconnect replay.
    [[nodiscard]] static std::optional<ChatStreamEvent> from_response(ClientChatResponse response);
};

// The request message (`ClientChatRequest` with member 1).
[[nodiscard]] std::string encode_chat_request(const ChatSendRequest& request);
// One answer message; a fault names every message and field it passed
// through, innermost first ("ChatTextChunk.content: invalid UTF-8, in
// ClientChatResponse.response").
[[nodiscard]] std::expected<ClientChatResponse, std::string> decode_chat_response(std::string_view bytes);

} // namespace torvane_sdk
