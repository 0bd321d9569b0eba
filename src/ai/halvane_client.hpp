#pragma once
// The adapter between the application's model calls and the provider library:
// the request with each kind's provider options, a one-shot chat under a time
// limit, a streamed chat handing text to a callback, the error mapping, and
// the client (`HalvaneClient`) that roles::build_provider hands out.
//
// Inside tallowin::ai the library is always written ::halvane; the nested
// tallowin::ai::halvane holds this adapter.

#include "ai/llm.hpp"
#include "halvane/provider.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace tallowin::ai {

namespace halvane {

// The reply, or when the limit passes first "request timed out after {s}s"
// (whole seconds of the limit) with the provider's call dropped.
[[nodiscard]] LlmResult<::halvane::ChatReply> chat_with_timeout(const ::halvane::ChatProvider& provider,
                                                                ::halvane::ChatRequest request,
                                                                std::chrono::milliseconds limit);

// Hands each non-empty text delta to `on_text` (which may stop the stream);
// a stream that delivered no text hands over its reply's text once.
[[nodiscard]] LlmResult<void> stream_text(const ::halvane::ChatProvider& provider, ::halvane::ChatRequest request,
                                          const TextSink& on_text);

[[nodiscard]] LlmError llm_error_from(const ::halvane::AiError& error);

} // namespace halvane

namespace roles {

// The library request for a kind: messages, model, temperature (none for the
// newest Claude models), length limit and the kind's provider options.
[[nodiscard]] ::halvane::ChatRequest request_options(ProviderKind kind, const LlmRequest& request);

// OLLAMA_NUM_CTX through the prefixed environment, else 16384.
[[nodiscard]] std::uint32_t ollama_context_size();

} // namespace roles

// The reply as the application keeps it.
[[nodiscard]] LlmResponse response_from_reply(const ::halvane::ChatReply& reply, const std::string& request_model);

class HalvaneClient final : public LlmClient {
public:
    using Provider = std::shared_ptr<const ::halvane::ChatProvider>;

    // A client whose provider is built.
    HalvaneClient(std::string model, ProviderKind kind, Provider provider);
    // A Bedrock client: the provider is built from `config` on first use.
    HalvaneClient(std::string model, ::halvane::ProviderConfig config);

    [[nodiscard]] ProviderKind kind() const override { return kind_; }
    [[nodiscard]] std::string label() const override;
    [[nodiscard]] const std::string& model() const override { return model_; }
    [[nodiscard]] LlmResult<LlmResponse> chat(const LlmRequest& request) const override;
    [[nodiscard]] LlmResult<void> stream(const LlmRequest& request, const TextSink& on_text) const override;
    [[nodiscard]] LlmResult<void> ping() const override;

    [[nodiscard]] const std::optional<::halvane::ProviderConfig>& bedrock_config() const { return bedrock_config_; }

    // The provider, or the text of the failure to build it (kept for the client's life).
    [[nodiscard]] LlmResult<Provider> provider() const;

private:

    std::string model_;
    std::optional<::halvane::ProviderConfig> bedrock_config_;
    mutable std::once_flag filled_;
    mutable std::variant<Provider, std::string> cell_;
    ProviderKind kind_;
};

} // namespace tallowin::ai
