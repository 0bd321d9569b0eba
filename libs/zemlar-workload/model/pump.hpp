#pragma once
// Between a chat's open and the `done` its guest polls: the backend that
// knows the machine's models and starts turns, the stream of one answer, and
// the pump that moves the answer into the chat's queue, waiting when the
// queue is full until the guest takes some. The pump is a chain of short
// jobs on the obrix-rt runtime: it never blocks a worker and holds no lock
// while it waits.

#include "zemlar-workload/clocks.hpp"
#include "zemlar-workload/model_chats.hpp"

#include "obrixnet-wire/refusal.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zemlar_workload::model {

inline constexpr size_t kPieceBytes = 65'536;
inline constexpr uint64_t kCallBytes = 1'048'576;
inline constexpr std::chrono::minutes kAnswerLimit{10};

struct ChatRequest {
    std::string model; // as the guest wrote it
    std::vector<ChatMessage> messages;
    std::vector<ChatToolSpec> tools;
    std::vector<std::pair<std::string, std::string>> options;
    uint32_t max_tokens = 0;   // 0: the backend's default
    float temperature = -1.0F; // below 0: the model's default; never NaN or infinite
};

// One answer's events, in the order the model gave them. `next` answers
// once, now or later, from any thread: an event, or none at the end.
class AnswerStream {
  public:
    virtual ~AnswerStream() = default;
    virtual void next(std::function<void(std::optional<ChatEvent>)> answer) = 0;
};

using StartAnswer = std::expected<std::shared_ptr<AnswerStream>, obrixnet::Refusal>;

// The models a machine may use; shared by its runs and safe from any thread.
// Each operation answers once, now or later, from any thread.
class ModelBackend {
  public:
    virtual ~ModelBackend() = default;
    virtual void list_models(std::function<void(std::vector<ChatModelEntry>)> answer) = 0;
    virtual void start_chat(ChatRequest request, std::function<void(StartAnswer)> answer) = 0;
};

// Amounts stamped with when they happened, summed over the last minute.
class MinuteLog {
  public:
    void add(MonotonicInstant at, uint64_t amount);
    // Forgets what is a minute old or more at `now` first; a stamp after `now` counts.
    [[nodiscard]] uint64_t sum(MonotonicInstant now);

  private:
    std::mutex m_lock;
    std::deque<std::pair<MonotonicInstant, uint64_t>> m_entries;
};

// What a device turn spends, booked on the machine's device token log once:
// the tokens the model reported, or an estimate from the prompt and the
// answer's bytes when it reported none or the turn was stopped.
class DeviceTokenGuard {
  public:
    DeviceTokenGuard(std::shared_ptr<MinuteLog> log, RunClocks clock, uint64_t prompt_estimate);
    DeviceTokenGuard(const DeviceTokenGuard&) = delete;
    DeviceTokenGuard& operator=(const DeviceTokenGuard&) = delete;
    ~DeviceTokenGuard(); // books the estimate when nothing was booked

    void add_output(uint64_t bytes);
    // Books `tokens`, or the estimate when they are 0; later calls book nothing.
    void charge(uint64_t tokens);
    // What was booked, or what the estimate is now.
    [[nodiscard]] uint64_t spent() const;

  private:
    [[nodiscard]] uint64_t estimate_locked() const;
    std::shared_ptr<MinuteLog> m_log;
    RunClocks m_clock;
    mutable std::mutex m_lock;
    uint64_t m_prompt_estimate;
    uint64_t m_output_bytes = 0;
    std::optional<uint64_t> m_charged;
};

// `text` in pieces of at most 64 KiB, none splitting a character.
[[nodiscard]] std::vector<std::string> answer_pieces(std::string text);

struct PumpSetup {
    std::shared_ptr<AnswerStream> stream;
    std::shared_ptr<ChatQueue> queue;
    std::string model;                       // the id the chat was opened with
    std::shared_ptr<DeviceTokenGuard> guard; // device turns only
    std::chrono::steady_clock::duration limit = kAnswerLimit;
};

class ChatPump {
  public:
    // Starts pumping on the runtime; the answer stops it (and is safe to call twice).
    [[nodiscard]] static std::function<void()> start(PumpSetup setup);
};

} // namespace zemlar_workload::model
