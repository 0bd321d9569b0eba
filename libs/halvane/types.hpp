#pragma once
// What callers hand to a provider (ChatRequest and its parts) and what every
// provider hands back (ChatReply, StreamEvent), whatever its wire format.

#include "halvane/error.hpp"
#include "halvane/json.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace halvane {

// A prompt-cache mark. Library form in JSON: {"type": "ephemeral"} or {"type": "one_hour"}.
enum class CacheControl : std::uint8_t { Ephemeral, OneHour };

[[nodiscard]] std::string_view cache_control_tag(CacheControl mark);
// "ephemeral" / "one_hour"; anything else (other text, not text) is no mark.
[[nodiscard]] std::optional<CacheControl> read_cache_control_tag(const JsonValue& type);

struct ToolUse {
    std::string id;
    std::string name;
    std::string arguments; // the JSON text of the call's input
    friend bool operator==(const ToolUse&, const ToolUse&) = default;
};

// One piece of a message or of a reply.
struct ContentBlock {
    struct Text {
        std::string text;
        friend bool operator==(const Text&, const Text&) = default;
    };
    struct Image {
        std::string data; // the picture's bytes
        std::string mime_type;
        friend bool operator==(const Image&, const Image&) = default;
    };
    struct ImageUrl {
        std::string url;
        friend bool operator==(const ImageUrl&, const ImageUrl&) = default;
    };
    struct ToolResult {
        std::string tool_call_id;
        std::string content;
        bool is_error = false;
        friend bool operator==(const ToolResult&, const ToolResult&) = default;
    };
    struct Thinking {
        std::string text;
        friend bool operator==(const Thinking&, const Thinking&) = default;
    };
    using Value = std::variant<Text, Image, ImageUrl, ToolUse, ToolResult, Thinking>;

    Value value;

    [[nodiscard]] static ContentBlock text(std::string t) { return {Text{std::move(t)}}; }
    [[nodiscard]] static ContentBlock thinking(std::string t) { return {Thinking{std::move(t)}}; }
    [[nodiscard]] static ContentBlock tool_use(std::string id, std::string name, std::string arguments) {
        return {ToolUse{std::move(id), std::move(name), std::move(arguments)}};
    }
    [[nodiscard]] static ContentBlock image(std::string data, std::string mime_type) {
        return {Image{std::move(data), std::move(mime_type)}};
    }

    template <class T>
    [[nodiscard]] const T* as() const {
        return std::get_if<T>(&value);
    }

    // Every ToolUse of a content list, in order.
    [[nodiscard]] static std::vector<ToolUse> tool_uses(const std::vector<ContentBlock>& content);
    // The Text blocks' texts joined with nothing between them.
    [[nodiscard]] static std::string joined_text(const std::vector<ContentBlock>& content);

    friend bool operator==(const ContentBlock&, const ContentBlock&) = default;
};

enum class Role : std::uint8_t { System, User, Assistant, Tool };

// One message of a request. System, user and assistant messages carry
// content blocks; a tool message carries the result of one tool call.
struct RequestMessage {
    Role role = Role::User;
    std::vector<ContentBlock> content;
    std::string tool_call_id; // Tool
    std::string tool_content; // Tool
    bool is_error = false;    // Tool: the tool run failed
    JsonValue options = JsonValue::object(); // per-message settings, e.g. "cacheControl"

    [[nodiscard]] static RequestMessage system(std::string text);
    [[nodiscard]] static RequestMessage user(std::string text);
    [[nodiscard]] static RequestMessage user(std::vector<ContentBlock> content);
    [[nodiscard]] static RequestMessage assistant(std::string text);
    [[nodiscard]] static RequestMessage assistant(std::vector<ContentBlock> content);
    [[nodiscard]] static RequestMessage tool(std::string tool_call_id, std::string content, bool is_error = false);

    [[nodiscard]] std::string text() const { return ContentBlock::joined_text(content); }
    // Stores the mark under "cacheControl", replacing an earlier one.
    [[nodiscard]] RequestMessage with_cache_control(CacheControl mark) &&;
    [[nodiscard]] RequestMessage with_cache_control(CacheControl mark) const&;
    // The mark, or none when "cacheControl" is missing or does not read.
    [[nodiscard]] std::optional<CacheControl> cache_mark() const;
};

// One property of a tool's parameter schema.
struct PropertySchema {
    std::optional<std::map<std::string, PropertySchema>> properties;
    std::string type;
    std::optional<std::string> description;
    std::optional<std::vector<std::string>> enum_values; // "enum"
    std::optional<std::vector<std::string>> required;
    std::optional<JsonValue> default_value; // "default"
    std::shared_ptr<const PropertySchema> items; // element schema of an array

    [[nodiscard]] JsonValue to_json() const;
};

// A tool's parameters, written as a JSON-schema object by one helper for all back ends.
struct ToolParameters {
    std::string type = "object";
    std::vector<std::string> required;
    std::optional<std::string> description;
    std::map<std::string, PropertySchema> properties;
    std::optional<bool> additional_properties;

    [[nodiscard]] JsonValue to_json() const;
};

struct ToolDefinition {
    std::string name;
    std::string description;
    ToolParameters parameters;
    bool strict = false;
    std::optional<CacheControl> cache_control;
};

struct ChatRequest {
    std::optional<std::string> model;          // the provider's default model when absent
    std::vector<RequestMessage> messages;      // in conversation order
    std::vector<ToolDefinition> tools;
    std::optional<double> temperature;
    std::optional<double> top_p;
    std::optional<std::uint32_t> top_k;
    std::optional<std::uint32_t> max_tokens;   // the provider's default when absent
    std::optional<std::vector<std::string>> stop;
    JsonValue options;                         // provider options, camelCase keys; read only when an object
    // The caller's limit: a retry that would wait past it is not made.
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

struct ChatUsage {
    std::uint32_t input_tokens = 0; // not read from and not written to the prompt cache
    std::uint32_t output_tokens = 0;
    std::uint32_t total_tokens = 0;
    std::uint32_t cache_read_tokens = 0;
    std::uint32_t cache_write_tokens = 0;
    friend bool operator==(const ChatUsage&, const ChatUsage&) = default;
};

enum class FinishReason : std::uint8_t { Stop, Length, ToolCalls, ContentFilter, Error, Other };
// "stop", "length", "tool_call", "content_filter", "error", "unknown".
[[nodiscard]] std::string_view finish_reason_text(FinishReason reason);

struct ChatReply {
    std::string id;
    std::vector<ContentBlock> content;
    std::string model;
    std::optional<ChatUsage> usage;
    JsonValue metadata = JsonValue::object();
    FinishReason finish_reason = FinishReason::Other;

    [[nodiscard]] std::string text() const { return ContentBlock::joined_text(content); }
};

// One item of a streamed chat.
struct StreamEvent {
    struct TextDelta {
        std::string text;
        friend bool operator==(const TextDelta&, const TextDelta&) = default;
    };
    struct ToolCallStart {
        std::string id;
        std::string name;
        friend bool operator==(const ToolCallStart&, const ToolCallStart&) = default;
    };
    struct ToolCallDelta {
        std::string id;
        std::string fragment;
        friend bool operator==(const ToolCallDelta&, const ToolCallDelta&) = default;
    };
    struct ToolCallEnd {
        std::string id;
        friend bool operator==(const ToolCallEnd&, const ToolCallEnd&) = default;
    };
    struct ThinkingStart {
        std::uint32_t index = 0;
        friend bool operator==(const ThinkingStart&, const ThinkingStart&) = default;
    };
    struct ThinkingDelta {
        std::string text;
        friend bool operator==(const ThinkingDelta&, const ThinkingDelta&) = default;
    };
    struct ThinkingEnd {
        std::uint32_t index = 0;
        friend bool operator==(const ThinkingEnd&, const ThinkingEnd&) = default;
    };
    struct Usage {
        ChatUsage usage;
        friend bool operator==(const Usage&, const Usage&) = default;
    };
    struct Done {
        ChatReply reply;
    };
    struct Error {
        std::string message;
        std::optional<std::string> code;
        friend bool operator==(const Error&, const Error&) = default;
    };
    using Value = std::variant<TextDelta, ToolCallStart, ToolCallDelta, ToolCallEnd, ThinkingStart, ThinkingDelta,
                               ThinkingEnd, Usage, Done, Error>;

    Value value;

    template <class T>
    [[nodiscard]] const T* as() const {
        return std::get_if<T>(&value);
    }
};

// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
[[nodiscard]] std::string base64_encode(std::string_view bytes);
// A random version-4 UUID, 36 characters, hyphenated, lower case.
[[nodiscard]] std::string new_uuid();

} // namespace halvane
