/*
 * Admits calls to open inference sessions and to feed them prompts, against both the run's grant
 * and the run's own counters. session_new asks the grant and then lets open_session check the
 * caps, store the session and hand out its number. A refused opening comes back as number 0, with
 * the reason parked in pending_refusal. prompt_entry asks the grant, passes the prompt to the feed
 * held in InferState, and charges the growth of tokens_in afterwards.
 */
#include "zemlar-workload/infer_entry.hpp"

#include "zemlar-workload/run_host.hpp"

#include <fmt/format.h>

#include <limits>

namespace zemlar_workload {

namespace {

constexpr size_t kDigestCap = 64;

bool digest_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == ':' || c == '_';
}

// The order decides what a refusal costs. A call past the cap is turned away before it is counted,
// so infer_calls stops at 10,000, while a bad digest or a full session table still uses up one
// call.
std::expected<void, std::string> admit_open(InferState& state, std::string_view digest) {
    if (state.infer_calls >= InferState::kCallCap)
        return std::unexpected(fmt::format("infer_call_cap: at most {} inference calls per run", InferState::kCallCap));
    ++state.infer_calls;
    if (auto ok = infer::check_model_digest(digest); !ok) return ok;
    // This cap applies only when the run has no per-minute token allowance. sessions_opened still
    // holds the earlier attempts here, so attempt 64 sees 63 and passes, and attempt 65 sees 64
    // and is refused.
    if (!state.per_minute_tokens && state.sessions_opened >= InferState::kChurnCap)
        return std::unexpected(
            fmt::format("infer_session_churn: at most {} sessions may be opened per run", InferState::kChurnCap));
    if (state.sessions_open >= state.session_limit)
        return std::unexpected(fmt::format(
            "infer_session_limit: at most {} sessions at once; finish or close one first", state.session_limit));
    return {};
}

} // namespace

uint32_t InferState::open_session(std::string_view digest, const GenParams& params) {
    auto admitted = admit_open(*this, digest);
    // Counted after admit_open has compared the old value and before the refusal returns, so
    // refused attempts count towards the churn cap as well. Saturating keeps a wrap to 0 from
    // lifting that cap.
    if (sessions_opened < std::numeric_limits<uint32_t>::max()) ++sessions_opened;
    if (!admitted) {
        pending_refusal = std::move(admitted).error();
        return 0;
    }
    ++sessions_open;
    // The model's use goes into the run's usage record with the inference engine.
    const uint32_t number = next_session;
    // Skips 0 on wrap-around, because 0 means a refused session: after 4294967295 comes 1.
    next_session = next_session == std::numeric_limits<uint32_t>::max() ? 1 : next_session + 1;
    sessions.insert_or_assign(number, InferSession{.digest = std::string(digest), .params = params});
    return number;
}

namespace infer {

std::expected<void, std::string> check_model_digest(std::string_view digest) {
    if (digest.empty()) return std::unexpected(std::string("infer_unknown_model: a model digest is required"));
    if (digest.size() > kDigestCap)
        return std::unexpected(fmt::format("infer_unknown_model: a model digest is at most {} bytes, this one is {}",
                                           kDigestCap, digest.size()));
    for (char c : digest)
        if (!digest_byte(c))
            return std::unexpected(
                std::string("infer_unknown_model: a model digest is a content address, not free text"));
    return {};
}

uint32_t session_new(RunHost& run, std::string_view digest) {
    // With no inference state there is nowhere to keep a refusal, so only the 0 is returned;
    // prompt_entry then answers with kNoModel for such a run.
    if (!run.infer) return 0;
    // A grant refusal ends here, before open_session, so it changes neither infer_calls nor
    // sessions_opened.
    if (auto ticket = Grant::admit_call(run.grant, RungKind::Infer, 0); !ticket) {
        run.infer->pending_refusal = std::move(ticket).error();
        return 0;
    }
    return run.infer->open_session(digest, GenParams{});
}

std::expected<void, std::string> prompt_entry(RunHost& run, uint32_t session, std::string_view input) {
    if (!run.infer) return std::unexpected(std::string(kNoModel));
    // An amount of 0 asks the grant without charging tokens, since how many the prompt takes is
    // known only after the feed has run.
    if (auto ok = Grant::charge_amount(run.grant, RungKind::Infer, 0); !ok)
        return std::unexpected(std::move(ok).error());
    InferState& state = *run.infer;
    const Rung* rung = run.grant.has_grant() ? run.grant.grant->rung(RungKind::Infer) : nullptr;
    // The run is metered only when its grant has an Infer rung whose budget differs from a default
    // Budget. This is set before the feed, which receives the same state.
    state.metered = rung && rung->budget != Budget{};
    const uint64_t before = state.tokens_in;
    std::expected<void, std::string> fed =
        state.feed ? state.feed(state, session, input) : std::unexpected(std::string(kNoModel));
    // What was fed is spent, whether or not the engine went on to refuse.
    Grant::add_usage(run.grant, RungKind::Infer, state.tokens_in > before ? state.tokens_in - before : 0);
    return fed;
}

} // namespace infer
} // namespace zemlar_workload
