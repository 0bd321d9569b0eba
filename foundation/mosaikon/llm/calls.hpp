#pragma once
// The settings of one generation run and the model calls every round makes.
//
// The calls run on the caller's thread and block it while the model answers
// (the avatar job gives each run a thread of its own); a transient failure is
// retried after an exponential back-off.

#include "mosaikon/document.hpp"
#include "mosaikon/llm/ollama.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mosaikon::forge {

using ollama::ChatReply;
using ollama::ChatRequest;
using ollama::OllamaError;
using ollama::Outcome;
using ollama::PromptMessage;
using ollama::PromptRole;

// Every request of a run asks for this context window.
inline constexpr std::uint32_t kContextTokens = 8192;
// A cut-off reply is asked again with twice the budget, up to this.
inline constexpr std::uint32_t kMaxBudget = 64000;
// JSON-mode replies may hold at most this many sprites.
inline constexpr std::uint64_t kSpriteLimit = 4;
inline constexpr float kVisionTemperature = 0.1F;

struct ForgeOptions {
    std::optional<std::int64_t> seed;
    std::string model;
    Palette palette = palette::aurora();
    std::optional<std::string> vision_model; // none: no look or watch rounds
    std::optional<ZelnDocument> reference;   // a drawing to start from
    std::optional<std::vector<std::uint8_t>> reference_png;
    std::optional<std::string> motion;
    std::optional<std::uint32_t> frames_hint;
    std::uint64_t retry_base_ms = 2000;
    std::uint16_t width = 16;
    std::uint16_t height = 16;
    std::uint32_t max_repairs = 3;
    std::uint32_t revise_rounds = 3;
    std::uint32_t restarts = 1;
    float temperature = 0.7F;
    std::uint32_t num_predict = 8192;
    std::uint32_t max_retries = 4;
    bool json = false;
    bool send_images = false;
    std::uint8_t min_score = 7;
    std::unique_ptr<ollama::ChatBackend> backend;
};

// A drawing or animating request for these messages, with the run's settings.
[[nodiscard]] ChatRequest build_request(const ForgeOptions& options, std::vector<PromptMessage> messages);
[[nodiscard]] Outcome<ChatReply> ask(const ForgeOptions& options, std::vector<PromptMessage> messages);
// Asks once more with a doubled budget when the reply was cut off.
[[nodiscard]] Outcome<ChatReply> send(const ForgeOptions& options, ChatRequest request);
[[nodiscard]] Outcome<ChatReply> send_with_retry(const ForgeOptions& options, const ChatRequest& request);
// The back-off before retry number `attempt` + 1: the base times 2^min(attempt, 6), saturating.
[[nodiscard]] std::uint64_t retry_delay_ms(std::uint64_t base_ms, std::uint32_t attempt);

} // namespace mosaikon::forge
