#pragma once
// The entry of `infer` sessions: the constructor, which has no error channel
// and so keeps its refusal for the session's first feed, the opening of a
// session in the run's inference state, and the entry of a prompt, which
// asks the grant first and charges the prompt's tokens afterwards. The
// sessions' work is the inference engine's.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zemlar_workload {

// What every model call answers on a computer that holds no model.
inline constexpr std::string_view kNoModel = "infer_unavailable: this device holds no model";

struct RunHost;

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
};

struct InferState;
// Feeds session `number` its prompt once, raising `tokens_in` by what it fed.
using PromptFeed =
    std::function<std::expected<void, std::string>(InferState&, uint32_t number, std::string_view input)>;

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
    std::optional<uint64_t> per_minute_tokens; // the grant's allowance, when there is one
    uint64_t tokens_in = 0;
    bool metered = false;
    PromptFeed feed; // the engine's

    // The new session's number, or 0 with `pending_refusal` set.
    uint32_t open_session(std::string_view digest, const GenParams& params);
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
