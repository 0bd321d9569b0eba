/*
 * Lets a test decide beforehand what a model will answer: say(), push() and fail() add to the back
 * of a queue, and each chat() takes one entry from the front. The queue and the kept requests
 * share one mutex, so a test may add answers or read requests() while another thread chats.
 * Streaming is refused with a configuration error, and ping() succeeds.
 */
#pragma once
// A model client that answers from a script, in order, and keeps every
// request it was sent. An empty script answers with a network error.

#include "ai/llm.hpp"

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace tallowin::daemon::testing {

class ScriptedClient final : public ai::LlmClient {
  public:
    explicit ScriptedClient(std::string model = "m") : model_(std::move(model)) {}

    // The model given here is the name carried by the answer, empty by default, and is separate
    // from the client's own model().
    void say(std::string text, std::optional<ai::LlmUsage> usage = std::nullopt, std::string model = {}) {
        ai::LlmResponse r;
        r.text = std::move(text);
        r.usage = usage;
        r.model = std::move(model);
        push(std::move(r));
    }
    void fail(ai::LlmError error) {
        std::lock_guard lock(mutex_);
        script_.emplace_back(std::unexpected(std::move(error)));
    }
    void push(ai::LlmResponse r) {
        std::lock_guard lock(mutex_);
        script_.emplace_back(std::move(r));
    }
    [[nodiscard]] std::vector<ai::LlmRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // The provider the client stands for: the computer's own gateway, say.
    void set_kind(ai::ProviderKind kind) { kind_ = kind; }

    // The mutex does not cover kind_, so set_kind() belongs before other threads use the client.
    ai::ProviderKind kind() const override { return kind_; }
    std::string label() const override { return "ollama :: " + model_; }
    const std::string& model() const override { return model_; }
    ai::LlmResult<ai::LlmResponse> chat(const ai::LlmRequest& request) const override {
        std::lock_guard lock(mutex_);
        // Kept before the script is looked at, so a call that finds it empty is still counted in
        // requests().
        requests_.push_back(request);
        if (script_.empty()) return std::unexpected(ai::LlmError::network("no scripted answer"));
        auto next = std::move(script_.front());
        script_.pop_front();
        return next;
    }
    ai::LlmResult<void> stream(const ai::LlmRequest&, const ai::TextSink&) const override {
        return std::unexpected(ai::LlmError::config("not scripted"));
    }
    ai::LlmResult<void> ping() const override { return {}; }

  private:
    std::string model_;
    ai::ProviderKind kind_ = ai::ProviderKind::Ollama;
    // Mutable because chat() is const in the interface yet has to use up the script and record the
    // request.
    mutable std::mutex mutex_;
    mutable std::deque<ai::LlmResult<ai::LlmResponse>> script_;
    mutable std::vector<ai::LlmRequest> requests_;
};

} // namespace tallowin::daemon::testing
