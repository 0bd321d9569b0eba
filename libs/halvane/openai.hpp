#pragma once
// The back end for servers speaking the OpenAI chat-completions protocol:
// OpenAI itself, OpenRouter and other compatible servers. It calls itself
// "openai" in every case.

#include "halvane/provider.hpp"
#include "halvane/sse.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace halvane {

namespace http {
class Client;
}

class OpenAiProvider final : public ChatProvider, public std::enable_shared_from_this<OpenAiProvider> {
public:
    [[nodiscard]] static std::expected<std::shared_ptr<OpenAiProvider>, AiError> create(ProviderConfig config);

    [[nodiscard]] std::string_view name() const override { return "openai"; }
    [[nodiscard]] std::span<const std::uint8_t> capabilities() const override;
    [[nodiscard]] ChatCall chat(ChatRequest request) const override;
    [[nodiscard]] EventStream chat_stream(ChatRequest request) const override;

    // The key of ApiKey credentials, none for None; other kinds fail.
    [[nodiscard]] std::expected<std::optional<std::string>, AiError> api_key() const;
    [[nodiscard]] JsonValue build_body(const ChatRequest& request, bool stream) const;
    [[nodiscard]] const std::string& base_url() const { return base_url_; }

private:
    OpenAiProvider(ProviderConfig config, std::string base_url, std::shared_ptr<http::Client> client);
    ProviderConfig config_;
    std::string base_url_;
    std::shared_ptr<http::Client> client_;
};

namespace openai {

inline constexpr std::string_view kDefaultBaseUrl = "https://api.openai.com";
inline constexpr std::string_view kPath = "/v1/chat/completions";

[[nodiscard]] ChatUsage usage_from_json(const JsonValue& usage);
[[nodiscard]] AiError error_from_status(std::uint16_t status, std::string body);
// A successful one-shot answer's body read into a reply.
[[nodiscard]] ChatResult parse_reply(std::string_view body);

// Turns the server-sent events of a streamed answer into items.
class StreamMapper {
public:
    void on_event(const SseEvent& event, ItemQueue& out);
    // The body ended; a reply that never reached "[DONE]" was cut short.
    void on_end(ItemQueue& out);

private:
    bool fast_event(std::string_view data, ItemQueue& out);
    void general_event(std::string_view data, ItemQueue& out);
    void read_choice(const nlohmann::json& choice, ItemQueue& out);
    std::map<std::uint32_t, std::string> ids_; // tool-call index → id
    std::string scratch_;
    std::optional<ChatUsage> usage_;
    std::optional<FinishReason> finish_;
    bool complete_ = false; // "[DONE]" came and nothing after it
    bool failed_ = false;   // the server reported an error inside the stream; the rest is not read
};

} // namespace openai
} // namespace halvane
