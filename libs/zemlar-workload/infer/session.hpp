#pragma once
// The feeds, steps and release of `infer` sessions, and the one wait every
// engine question of the interface goes through: a job on the obrix-rt
// runtime, waited for until the run's deadline. An answer that is there when
// the wait looks wins over the deadline; a question the deadline ends is
// dropped, never awaited.

#include "zemlar-workload/infer/engine.hpp"
#include "zemlar-workload/infer_entry.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zemlar_workload {

class MachineInstance;

// What a run's inference state is made from.
struct EngineConfig {
    std::shared_ptr<InferenceEngine> engine;
    std::shared_ptr<const ClockSource> clock; // the minute window's; none: the computer's monotonic clock
    std::optional<uint64_t> token_budget;     // a job's; none: 65,536
};

namespace infer {

inline constexpr std::string_view kInferLog = "obrixnet::infer";
inline constexpr std::string_view kNoModel = "infer_unavailable: this device holds no model";
inline constexpr std::string_view kBudgetSpent = "infer_deadline: the run's time budget is spent";
inline constexpr std::string_view kEngineLate = "infer_deadline: the engine did not answer within the run's time budget";
inline constexpr uint32_t kStepCap = 256;
inline constexpr size_t kTextCap = 131'072;
inline constexpr size_t kImageCap = 8;
inline constexpr size_t kImageBytesCap = 10'485'760;
inline constexpr uint64_t kMachineSessions = 2;
inline constexpr uint64_t kMachineMinuteTokens = 2'000;

// A job's state: no minute window, two sessions at once, the configuration's token budget.
[[nodiscard]] std::shared_ptr<InferState> job_state(EngineConfig config, MonotonicInstant deadline);
// A machine's: two sessions at once, 2,000 tokens a minute, no token budget.
[[nodiscard]] std::shared_ptr<InferState> machine_state(EngineConfig config, MonotonicInstant deadline);
// Gives the machine a model, or takes it away (none). A machine that has one
// keeps its counters and sessions; only the engine is replaced.
void set_inference(MachineInstance& machine, std::optional<EngineConfig> config);

namespace detail {
[[nodiscard]] std::string wait_refusal(WaitEnd end);
// The deadline a wait can be armed with: at most 30 years ahead.
[[nodiscard]] WaitDeadline wait_limit(MonotonicInstant deadline);
} // namespace detail

// The engine's answer to `ask(engine, completer)`, or the refusal of a wait
// that gave none. At or past `deadline` the engine is not asked.
template <class A, class Ask>
[[nodiscard]] std::expected<A, std::string> ask_engine(MonotonicInstant deadline,
                                                       std::shared_ptr<InferenceEngine> engine, Ask ask) {
    if (!engine) return std::unexpected(std::string(kNoModel));
    if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(std::string(kBudgetSpent));
    auto pending = Pending<A>::spawn(
        [engine = std::move(engine), ask = std::move(ask)](Completer<A>& answer) mutable { ask(*engine, std::move(answer)); });
    auto got = pending.wait_until(detail::wait_limit(deadline));
    if (!got) return std::unexpected(detail::wait_refusal(got.error()));
    return std::move(*got);
}

// The same for a question that may fail, its failure worded for the guest.
template <class T, class Ask>
[[nodiscard]] std::expected<T, std::string> within_deadline(MonotonicInstant deadline,
                                                            std::shared_ptr<InferenceEngine> engine, Ask ask) {
    auto got = ask_engine<EngineAnswer<T>>(deadline, std::move(engine), std::move(ask));
    if (!got) return std::unexpected(std::move(got).error());
    if (!*got) return std::unexpected(got->error().refusal_text());
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(**got);
    }
}

// The sizes of `items` added up: the bytes of texts, of images.
template <class List> [[nodiscard]] size_t total_size(const List& items) {
    size_t n = 0;
    for (const auto& item : items)
        n += item.size();
    return n;
}

// Counts one inference call of the run, or refuses the 10,001st.
[[nodiscard]] std::expected<void, std::string> count_call(InferState& state);

// Tokens still to be had this minute; none when the run's own window is not consulted.
[[nodiscard]] std::optional<uint64_t> minute_tokens_left(InferState& state);

// `[static]session.open`: the session's id.
[[nodiscard]] std::expected<uint32_t, std::string> open(RunHost& run, std::string_view digest, const GenParams& params);
// `[method]session.prompt` and `[method]session.prompt-media`.
[[nodiscard]] std::expected<void, std::string> prompt(RunHost& run, uint32_t session, std::string_view input);
[[nodiscard]] std::expected<void, std::string> prompt_media(RunHost& run, uint32_t session, std::string_view input,
                                                            Images images);
// `[method]session.next-tokens`.
[[nodiscard]] std::expected<Tokens, std::string> next_tokens(RunHost& run, uint32_t session, uint32_t max);
// The drop of a session's handle; never fails.
void release(RunHost& run, uint32_t session);
// Closes `engine_session` from a task of the runtime with no deadline; the
// task keeps the engine until the close has answered.
void release_in_background(std::shared_ptr<InferenceEngine> engine, uint64_t engine_session);

} // namespace infer
} // namespace zemlar_workload
