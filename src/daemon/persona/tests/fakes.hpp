/*
 * Stands in for the model ends and the wizard's window in tests. Both fake models hold one fixed
 * answer, return it for each chat and store the request under a mutex, so a test can look
 * afterwards at what was sent. The listener ties a real channel to a repaint counter, and a test
 * hands its sending end to a job and then drains the other end.
 */
#pragma once
// Fake model ends for the persona wizard's tests: a brain client that answers
// from a script, a provider-library provider that records what it is sent,
// and a channel whose messages a test reads back.

#include "ai/halvane_client.hpp"
#include "ai/llm.hpp"
#include "daemon/persona/events.hpp"
#include "halvane/provider.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tallowin::daemon::persona::test_support {

// The answer may be an error, which makes each chat fail with it. Streaming and ping succeed
// without doing anything and are not recorded.
class FakeBrain final : public ai::LlmClient {
  public:
    explicit FakeBrain(ai::LlmResult<std::string> answer, std::string model = "brain-model")
        : m_answer(std::move(answer)), m_model(std::move(model)) {}

    [[nodiscard]] ai::ProviderKind kind() const override { return ai::ProviderKind::Anthropic; }
    [[nodiscard]] std::string label() const override { return "anthropic :: " + m_model; }
    [[nodiscard]] const std::string& model() const override { return m_model; }
    [[nodiscard]] ai::LlmResult<ai::LlmResponse> chat(const ai::LlmRequest& request) const override {
        std::lock_guard lock(m_mutex);
        // Stored before the answer is looked at, so a failing call is recorded as well.
        m_requests.push_back(request);
        if (!m_answer) return std::unexpected(m_answer.error());
        ai::LlmResponse response;
        response.text = *m_answer;
        return response;
    }
    [[nodiscard]] ai::LlmResult<void> stream(const ai::LlmRequest&, const ai::TextSink&) const override { return {}; }
    [[nodiscard]] ai::LlmResult<void> ping() const override { return {}; }

    // Returns a copy made under the lock, so the caller can read it while another thread is still
    // calling chat.
    [[nodiscard]] std::vector<ai::LlmRequest> requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

  private:
    ai::LlmResult<std::string> m_answer;
    std::string m_model;
    // Mutable, like the list it guards, because chat is const in the interface and still has to
    // record.
    mutable std::mutex m_mutex;
    mutable std::vector<ai::LlmRequest> m_requests;
};

// Answers every chat with the same result and keeps each request.
class FakeProvider final : public ::halvane::ChatProvider {
  public:
    explicit FakeProvider(::halvane::ChatResult answer, std::vector<std::uint8_t> features = {})
        : m_answer(std::move(answer)), m_features(std::move(features)) {}

    [[nodiscard]] std::string_view name() const override { return "fake"; }
    // A view into the member, valid as long as the provider lives.
    [[nodiscard]] std::span<const std::uint8_t> capabilities() const override { return m_features; }
    [[nodiscard]] ::halvane::ChatCall chat(::halvane::ChatRequest request) const override {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(std::move(request));
        // Hands out the stored answer as an already completed call, so nothing has to be awaited.
        return ::halvane::ChatCall::ready(m_answer);
    }
    [[nodiscard]] ::halvane::EventStream chat_stream(::halvane::ChatRequest) const override {
        return ::halvane::EventStream::failed(::halvane::AiError::unsupported("no streams here"));
    }
    [[nodiscard]] std::vector<::halvane::ChatRequest> requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

  private:
    ::halvane::ChatResult m_answer;
    std::vector<std::uint8_t> m_features;
    mutable std::mutex m_mutex;
    mutable std::vector<::halvane::ChatRequest> m_requests;
};

// A reply of one text part that stopped normally.
inline ::halvane::ChatReply text_reply(std::string text,
                                       ::halvane::FinishReason finish = ::halvane::FinishReason::Stop) {
    ::halvane::ChatReply reply;
    reply.content.push_back(::halvane::ContentBlock::text(std::move(text)));
    reply.finish_reason = finish;
    return reply;
}

// A channel, with the sending end handed to the job and the messages read back.
struct Listener {
    // Must stay declared before the channel, whose initialiser copies this pointer into the
    // repaint callback. Sharing the counter keeps it alive for a sender copy that outlasts the
    // listener.
    std::shared_ptr<std::atomic<int>> repaints = std::make_shared<std::atomic<int>>(0);
    std::pair<WizardSender, WizardReceiver> ends = wizard_channel([r = repaints] { ++*r; });
    // A reference and not a copy, so the finished flag set by a job's send stays visible here.
    WizardSender& sender() { return ends.first; }
    std::vector<WizardEvent> take() { return ends.second.take_all(); }
};

// Picks the progress texts out in order and skips the other kinds of message.
inline std::vector<std::string> progress_lines(const std::vector<WizardEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events)
        if (const auto* p = std::get_if<event::Progress>(&e)) out.push_back(p->line);
    return out;
}

} // namespace tallowin::daemon::persona::test_support
