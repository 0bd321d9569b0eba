#pragma once
// The back end for Amazon Bedrock: the Converse and ConverseStream operations
// of the Bedrock runtime over HTTPS, signed with SigV4. Credentials are the
// static keys of the configuration or the standard AWS chain.

#include "halvane/aws_config.hpp"
#include "halvane/aws_sources.hpp"
#include "halvane/eventstream.hpp"
#include "halvane/sigv4.hpp"
#include "halvane/provider.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace halvane {

namespace http {
class Client;
struct Request;
} // namespace http

class BedrockProvider final : public ChatProvider, public std::enable_shared_from_this<BedrockProvider> {
public:
    // `run_helper` starts the helper program a profile's credential_process
    // names; without it such a profile cannot be used.
    [[nodiscard]] static std::expected<std::shared_ptr<BedrockProvider>, AiError>
    create(ProviderConfig config, aws::HelperRunner run_helper = {});

    [[nodiscard]] std::string_view name() const override { return "bedrock"; }
    [[nodiscard]] std::span<const std::uint8_t> capabilities() const override;
    [[nodiscard]] ChatCall chat(ChatRequest request) const override;
    [[nodiscard]] EventStream chat_stream(ChatRequest request) const override;

    [[nodiscard]] const std::string& endpoint() const { return endpoint_; }

private:
    BedrockProvider(ProviderConfig config, std::string endpoint, std::shared_ptr<http::Client> client,
                    aws::HelperRunner run_helper);
    // Makes one call's signed request, fetching credentials first when the chain needs them.
    friend class BedrockPrepare;
    ProviderConfig config_;
    std::string region_;
    // Credentials fetched from a service or a helper program, kept until shortly before they expire.
    mutable std::mutex fetched_mu_;
    mutable std::optional<aws::Credentials> fetched_;
    mutable std::chrono::system_clock::time_point fetched_until_;
    std::string endpoint_;
    std::shared_ptr<http::Client> client_;
    aws::HelperRunner run_helper_;
};

namespace bedrock {

inline constexpr std::string_view kSigningName = "bedrock";

[[nodiscard]] JsonValue system_blocks(const std::vector<RequestMessage>& messages);
// Neighbouring messages of one role merged; empty messages dropped.
[[nodiscard]] std::expected<JsonValue, AiError> to_messages(const std::vector<RequestMessage>& messages);
[[nodiscard]] JsonValue tool_result_block(const std::string& id, const std::string& content, bool is_error);
[[nodiscard]] JsonValue inference_config(std::uint32_t default_max_tokens, const ChatRequest& request);
[[nodiscard]] std::expected<JsonValue, AiError> tool_config(const std::vector<ToolDefinition>& tools);
// The whole Converse input (the model id travels in the path).
[[nodiscard]] std::expected<JsonValue, AiError> build_input(std::uint32_t default_max_tokens, const ChatRequest& request);

[[nodiscard]] ChatResult parse_reply(std::string_view body, const std::string& model_id);
// A failed answer of Converse, from its x-amzn-ErrorType and message.
[[nodiscard]] AiError error_from_answer(std::uint16_t status,
                                        const std::vector<std::pair<std::string, std::string>>& headers,
                                        std::string_view body);
// The same for ConverseStream, whose mapping is narrower.
[[nodiscard]] AiError stream_error_from_answer(std::uint16_t status,
                                               const std::vector<std::pair<std::string, std::string>>& headers,
                                               std::string_view body);
[[nodiscard]] FinishReason finish_from(std::string_view stop_reason);

// Turns the event-stream messages of a ConverseStream answer into items.
class StreamMapper {
public:
    StreamMapper(std::string model_id, std::string reply_id)
        : model_id_(std::move(model_id)), reply_id_(std::move(reply_id)) {}
    void on_message(const aws::EventMessage& message, ItemQueue& out);
    // The body ended; `clean` is false when it stopped inside a frame.
    void on_end(bool clean, ItemQueue& out);
    [[nodiscard]] bool finished() const { return finished_; }
    void fail(std::string_view what, ItemQueue& out);

private:
    struct Tool {
        std::string id;
        std::string name;
        std::string input;
    };
    std::string model_id_;
    std::string reply_id_;
    std::string text_;
    std::vector<ContentBlock> content_;
    std::optional<ChatUsage> usage_;
    FinishReason finish_ = FinishReason::Stop;
    std::optional<Tool> current_;
    bool stopped_ = false; // messageStop came: the answer is whole
    bool finished_ = false;
};

} // namespace bedrock
} // namespace halvane
