/*
 * Builds a chat request from the run's settings and sends it, with two separate kinds of second
 * chance. send_with_retry repeats an unchanged request after a transient failure, and send repeats
 * one whose reply was cut off, with a larger budget. Both of its sends go through send_with_retry,
 * so each has its own full count of retries.
 */
#include "mosaikon/llm/calls.hpp"

#include "base/text.hpp"
#include "mosaikon/llm/schema.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

namespace mosaikon::forge {

ChatRequest build_request(const ForgeOptions& options, std::vector<PromptMessage> messages) {
    ChatRequest r;
    r.seed = options.seed;
    r.model = options.model;
    r.messages = std::move(messages);
    r.num_ctx = kContextTokens;
    if (options.json) r.format = schema::reply_schema(options.palette, options.width, options.height, kSpriteLimit);
    r.temperature = options.temperature;
    r.num_predict = options.num_predict;
    r.think = false;
    return r;
}

Outcome<ChatReply> ask(const ForgeOptions& options, std::vector<PromptMessage> messages) {
    return send(options, build_request(options, std::move(messages)));
}

Outcome<ChatReply> send(const ForgeOptions& options, ChatRequest request) {
    auto first = send_with_retry(options, request);
    if (!first || first->stop.kind != ollama::StopReason::Kind::Length) return first;
    // Doubled in 64 bits so the product cannot wrap before the cap: 8192 becomes 16384, and 40000
    // becomes 64000 rather than 80000.
    std::uint64_t doubled = std::uint64_t{request.num_predict} * 2;
    request.num_predict = static_cast<std::uint32_t>(std::min<std::uint64_t>(doubled, kMaxBudget));
    auto second = send_with_retry(options, request);
    if (!second) return second;
    // A second cut-off counts as an error just when the text is blank; partial text is handed back
    // for the caller to read.
    if (second->stop.kind == ollama::StopReason::Kind::Length && base::trim(second->content).empty())
        return std::unexpected(OllamaError::budget_exhausted(request.model, request.num_predict));
    return second;
}

std::uint64_t retry_delay_ms(std::uint64_t base_ms, std::uint32_t attempt) {
    std::uint32_t shift = std::min<std::uint32_t>(attempt, 6);
    // Tests before shifting whether bits would be lost, and saturates instead of wrapping to a
    // short wait.
    if (base_ms > (std::numeric_limits<std::uint64_t>::max() >> shift)) return std::numeric_limits<std::uint64_t>::max();
    return base_ms << shift;
}

Outcome<ChatReply> send_with_retry(const ForgeOptions& options, const ChatRequest& request) {
    // With 4 retries and a base of 2000 ms there are up to five calls, with waits of 2, 4, 8 and
    // 16 seconds between them. The last failure is returned without a wait.
    for (std::uint32_t attempt = 0;; ++attempt) {
        auto reply = options.backend->chat(request).wait();
        if (reply) return reply;
        if (!reply.error().is_transient() || attempt >= options.max_retries) return reply;
        auto delay = retry_delay_ms(options.retry_base_ms, attempt);
        // sleep_for takes a signed count: an absurd wait is capped at a year.
        constexpr std::uint64_t kYearMs = 365ULL * 24 * 3600 * 1000;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(delay, kYearMs)));
    }
}

} // namespace mosaikon::forge
