#pragma once
// The back end for the Anthropic Messages protocol, with prompt caching and
// extended thinking switched on by message marks and request options.

#include "halvane/provider.hpp"
#include "halvane/sse.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvane {

namespace http {
class Client;
struct Request;
} // namespace http

class AnthropicProvider final : public ChatProvider, public std::enable_shared_from_this<AnthropicProvider> {
public:
    [[nodiscard]] static std::expected<std::shared_ptr<AnthropicProvider>, AiError> create(ProviderConfig config);

    [[nodiscard]] std::string_view name() const override { return "anthropic"; }
    [[nodiscard]] std::span<const std::uint8_t> capabilities() const override;
    [[nodiscard]] ChatCall chat(ChatRequest request) const override;
    [[nodiscard]] EventStream chat_stream(ChatRequest request) const override;

    // The key of ApiKey credentials; every other kind fails.
    [[nodiscard]] std::expected<std::string, AiError> api_key() const;
    [[nodiscard]] JsonValue build_body(const ChatRequest& request, bool stream) const;
    // "interleaved-thinking-2025-05-14", then "extended-cache-ttl-2025-04-11", as needed.
    [[nodiscard]] static std::vector<std::string_view> beta_features(const ChatRequest& request);
    [[nodiscard]] const std::string& base_url() const { return base_url_; }

private:
    AnthropicProvider(ProviderConfig config, std::string base_url, std::shared_ptr<http::Client> client);
    [[nodiscard]] std::expected<http::Request, AiError> prepare(const ChatRequest& request, bool stream) const;
    ProviderConfig config_;
    std::string base_url_;
    std::shared_ptr<http::Client> client_;
};

namespace anthropic {

inline constexpr std::string_view kDefaultBaseUrl = "https://api.anthropic.com";
inline constexpr std::string_view kPath = "/v1/messages";
inline constexpr std::string_view kDefaultVersion = "2023-06-01";
inline constexpr std::int64_t kDefaultThinkingBudget = 10000;

// {"type": "ephemeral"}, with "ttl": "1h" for one hour.
[[nodiscard]] JsonValue cache_control_json(CacheControl mark);
// One block per part, as a JSON array.
[[nodiscard]] JsonValue content_blocks(const std::vector<ContentBlock>& parts);
// The "anthropic-version" header of a request.
[[nodiscard]] std::string version(const ChatRequest& request);
[[nodiscard]] AiError error_from_status(std::uint16_t status, std::string body);
[[nodiscard]] ChatResult parse_reply(std::string_view body);

// Turns the server-sent events of a streamed answer into items.
class StreamMapper {
public:
    void on_event(const SseEvent& event, ItemQueue& out);
    // The body ended; a message that never reached "message_stop" was cut short.
    void on_end(ItemQueue& out);

private:
    struct OpenBlock {
        std::string kind; // "text", "tool_use" or "thinking"
        std::string id;   // tool_use only
    };
    std::map<std::uint32_t, OpenBlock> open_;
    std::optional<FinishReason> stop_reason_;
    std::uint32_t output_tokens_ = 0;
    bool settled_ = false; // the last item so far was a Done or an Error event
};

} // namespace anthropic
} // namespace halvane
