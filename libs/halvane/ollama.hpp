#pragma once
// The back end for an Ollama server: POST /api/chat, one JSON answer or
// newline-delimited JSON when streamed. No credentials are ever sent.

#include "halvane/provider.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvane {

namespace http {
class Client;
}

class OllamaProvider final : public ChatProvider, public std::enable_shared_from_this<OllamaProvider> {
public:
    [[nodiscard]] static std::expected<std::shared_ptr<OllamaProvider>, AiError> create(ProviderConfig config);

    [[nodiscard]] std::string_view name() const override { return "ollama"; }
    [[nodiscard]] std::span<const std::uint8_t> capabilities() const override;
    [[nodiscard]] ChatCall chat(ChatRequest request) const override;
    [[nodiscard]] EventStream chat_stream(ChatRequest request) const override;

    [[nodiscard]] static JsonValue build_body(std::string_view default_model, const ChatRequest& request, bool stream);
    // The configured root (or the local default) without trailing slashes.
    [[nodiscard]] const std::string& base_url() const { return base_url_; }

private:
    OllamaProvider(ProviderConfig config, std::string base_url, std::shared_ptr<http::Client> client);
    ProviderConfig config_;
    std::string base_url_;
    std::shared_ptr<http::Client> client_;
};

namespace ollama {

inline constexpr std::string_view kDefaultBaseUrl = "http://127.0.0.1:11434";
inline constexpr std::string_view kPath = "/api/chat";

[[nodiscard]] AiError error_from_status(std::uint16_t status, std::string body);
// A one-shot answer; `fallback_model` names the reply when the answer does not.
[[nodiscard]] ChatResult parse_reply(std::string_view body, const std::string& fallback_model);

// Turns the lines of a streamed answer into items; the line with "done": true
// ends the turn with its usage and the whole reply.
class LineMapper {
public:
    explicit LineMapper(std::string config_model) : config_model_(std::move(config_model)) {}
    void on_line(std::string_view line, ItemQueue& out);
    // The body ended; without a last line the reply was cut short.
    void on_end(ItemQueue& out);
    [[nodiscard]] bool finished() const { return finished_; }

private:
    bool fast_line(std::string_view line, ItemQueue& out);
    std::string config_model_;
    std::string text_;
    std::string thinking_;
    std::vector<ContentBlock> tool_calls_;
    std::optional<std::string> model_;
    bool finished_ = false;
};

} // namespace ollama
} // namespace halvane
