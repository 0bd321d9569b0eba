#pragma once
// The entry of `infer` sessions: the constructor, which has no error channel
// and so keeps its refusal for the session's first feed, the opening of a
// session in the run's inference state, and the entry of a prompt, which
// asks the grant first and charges the prompt's tokens afterwards. The
// sessions' work is the inference engine's (infer/session.hpp).

#include "zemlar-workload/clocks.hpp"
#include "zemlar-workload/infer/usage.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zemlar_workload {

struct RunHost;
class InferenceEngine;

// The record `gen-params`; these defaults are a constructed session's.
struct GenParams {
    uint32_t max_tokens = 512;
    float temperature = 0.0F;
    float top_p = 1.0F;
    uint32_t top_k = 0;
    float min_p = 0.0F;
    float repeat_penalty = 1.0F;
    uint64_t seed = 0;
    friend bool operator==(const GenParams&, const GenParams&) = default;
};

struct InferSession {
    std::string digest;
    GenParams params;
    std::optional<uint64_t> engine_session; // once the engine has opened it
    uint64_t tokens_out = 0;
    bool prompted = false; // its one feed is spent
    bool finished = false; // next-tokens answers [] from now on
};

// A run's inference state, on a computer that holds a model.
struct InferState {
    static constexpr uint32_t kCallCap = 10'000;
    static constexpr uint32_t kChurnCap = 64;

    std::optional<std::string> pending_refusal; // what the next feed of session 0 reports
    uint32_t infer_calls = 0;                   // every inference call of the run
    uint32_t sessions_opened = 0;               // attempts, refused ones too; saturates
    uint64_t sessions_open = 0;
    uint64_t session_limit = 4;
    uint32_t next_session = 1; // 0 names no session
    std::map<uint32_t, InferSession> sessions;
    std::optional<uint64_t> per_minute_tokens; // the run's own allowance; none: no minute window
    std::deque<std::pair<MonotonicInstant, uint64_t>> minute_log; // tokens spent, by when
    std::shared_ptr<const ClockSource> clock;                     // the minute window's; none: the computer's
    uint64_t tokens_in = 0;
    uint64_t tokens_out = 0;
    uint64_t token_budget = 65'536;
    bool metered = false; // the grant meters tokens a minute or a day, so the window stands aside
    MonotonicInstant deadline = MonotonicInstant::max(); // every engine question is answered before it
    std::shared_ptr<InferenceEngine> engine;
    UsageRecord usage;

    // The opening checks: the call counter, the digest, the churn and the limit.
    [[nodiscard]] std::expected<void, std::string> admit_open(std::string_view digest);

    // The new session's number, or 0 with `pending_refusal` set.
    uint32_t open_session(std::string_view digest, const GenParams& params);
    // Holds `entry` as a live session under the next id, which it answers.
    uint32_t add_session(InferSession entry);
    // A machine's next export call has a time budget of its own; counters and sessions stay.
    void renew_deadline(MonotonicInstant next) { deadline = next; }
};

namespace infer {

// Empty, longer than 64 bytes, or holding a byte other than an ASCII letter,
// digit, "-", ".", ":" or "_": the `infer_unknown_model` sentence.
[[nodiscard]] std::expected<void, std::string> check_model_digest(std::string_view digest);

// The constructor of `infer.session`: the session's number, 0 when refused.
[[nodiscard]] uint32_t session_new(RunHost& run, std::string_view digest);

// `[method]session.prompt`.
[[nodiscard]] std::expected<void, std::string> prompt_entry(RunHost& run, uint32_t session, std::string_view input);

} // namespace infer
} // namespace zemlar_workload
