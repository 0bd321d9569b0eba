/*
 * Plays the part of a model backend whose every answer is set by the test. The test fills in the
 * backend's members, and each start_chat then stays silent, refuses, or hands out a stream made
 * from a copy of the script. The stream gives one event per request and afterwards ends, repeats a
 * text or hangs. The counters, the last request and the kept streams show what the calling code
 * did.
 */
#pragma once
// A model backend and answer streams that answer as their scripts say:
// events in order, then the stream's end or silence, or a refusal to start.

#include "zemlar-workload/model/pump.hpp"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zemlar_workload::testing {

// With neither `hangs` nor `endless_text` set, the stream ends after its events. With both set,
// the endless text wins.
struct StreamScript {
    std::vector<ChatEvent> events;
    bool hangs = false;       // after the events, never answers again
    std::string endless_text; // when set: this text for ever, after the events
};

class ScriptedStream final : public model::AnswerStream {
  public:
    explicit ScriptedStream(StreamScript script) : m_script(std::move(script)) {}
    void next(std::function<void(std::optional<ChatEvent>)> answer) override {
        // Counted before any answer, so a request that is left hanging counts as well.
        ++asked;
        std::optional<ChatEvent> event;
        {
            std::lock_guard lock(m_lock);
            if (m_at < m_script.events.size()) {
                event = m_script.events[m_at++];
            } else if (!m_script.endless_text.empty()) {
                event =
                    ChatEvent{.kind = ChatEvent::Kind::Text, .text = m_script.endless_text, .call = {}, .finish = {}};
            } else if (m_script.hangs) {
                // Kept and not dropped, so the callback is neither called nor destroyed while the
                // stream lives.
                m_held.push_back(std::move(answer));
                return;
            }
        }
        // Called after the lock is released, because the callback may ask for the next event at
        // once on this thread, and the mutex is not recursive.
        answer(std::move(event));
    }
    std::atomic<uint64_t> asked{0};

  private:
    std::mutex m_lock;
    StreamScript m_script;
    size_t m_at = 0;
    std::vector<std::function<void(std::optional<ChatEvent>)>> m_held;
};

inline ChatEvent text_event(std::string text) {
    return {.kind = ChatEvent::Kind::Text, .text = std::move(text), .call = {}, .finish = {}};
}
inline ChatEvent done_event(std::string reason, uint64_t in = 0, uint64_t out = 0, std::string model = {},
                            std::optional<obrixnet::Refusal> error = std::nullopt) {
    return {.kind = ChatEvent::Kind::Done,
            .text = {},
            .call = {},
            .finish = {.reason = std::move(reason),
                       .tokens_in = in,
                       .tokens_out = out,
                       .model = std::move(model),
                       .error = std::move(error)}};
}

// Only the counters are atomic. The other members have no lock, so set them while no start_chat
// can be running.
class ScriptedBackend final : public model::ModelBackend {
  public:
    std::vector<ChatModelEntry> models;
    StreamScript next_stream; // what every started turn answers
    std::optional<obrixnet::Refusal> refuses;
    bool silent_start = false;
    std::atomic<int> lists{0};
    std::atomic<int> starts{0};
    std::vector<std::shared_ptr<ScriptedStream>> streams;
    model::ChatRequest last_request;

    void list_models(std::function<void(std::vector<ChatModelEntry>)> answer) override {
        ++lists;
        answer(models);
    }
    void start_chat(model::ChatRequest request, std::function<void(model::StartAnswer)> answer) override {
        ++starts;
        last_request = std::move(request);
        // Silence is checked before refusal and wins when both are set. The start is counted and
        // its request kept in every case.
        if (silent_start) {
            m_held.push_back(std::move(answer));
            return;
        }
        if (refuses) {
            answer(std::unexpected(*refuses));
            return;
        }
        // The stream gets its own copy, so a new script for the next turn leaves a running one
        // alone.
        auto stream = std::make_shared<ScriptedStream>(next_stream);
        streams.push_back(stream);
        answer(stream);
    }

  private:
    std::vector<std::function<void(model::StartAnswer)>> m_held;
};

inline ChatModelEntry model_entry(std::string id, bool native_tools = true) {
    // "device/m" gives "device"; an id without that prefix gives "hub".
    const std::string source = id.starts_with("device/") ? "device" : "hub";
    return {.id = id,
            .name = id,
            .source = source,
            .provider_model = "pm",
            .family = "f",
            .context_len = 4096,
            .native_tools = native_tools};
}

} // namespace zemlar_workload::testing
