#include "zemlar-workload/infer_entry.hpp"

#include "zemlar-workload/infer/session.hpp"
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

} // namespace

std::expected<void, std::string> InferState::admit_open(std::string_view digest) {
    if (infer_calls >= kCallCap)
        return std::unexpected(fmt::format("infer_call_cap: at most {} inference calls per run", kCallCap));
    ++infer_calls;
    if (auto ok = infer::check_model_digest(digest); !ok) return ok;
    if (!per_minute_tokens && sessions_opened >= kChurnCap)
        return std::unexpected(fmt::format("infer_session_churn: at most {} sessions may be opened per run", kChurnCap));
    if (sessions_open >= session_limit)
        return std::unexpected(
            fmt::format("infer_session_limit: at most {} sessions at once; finish or close one first", session_limit));
    return {};
}

uint32_t InferState::open_session(std::string_view digest, const GenParams& params) {
    auto admitted = admit_open(digest);
    if (sessions_opened < std::numeric_limits<uint32_t>::max()) ++sessions_opened;
    if (!admitted) {
        pending_refusal = std::move(admitted).error();
        return 0;
    }
    usage.note_model(digest);
    return add_session(InferSession{.digest = std::string(digest), .params = params});
}

uint32_t InferState::add_session(InferSession entry) {
    ++sessions_open;
    const uint32_t number = next_session;
    next_session = next_session == std::numeric_limits<uint32_t>::max() ? 1 : next_session + 1;
    sessions.insert_or_assign(number, std::move(entry));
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
    if (!run.infer) return 0;
    if (auto ticket = Grant::admit_call(run.grant, RungKind::Infer, 0); !ticket) {
        run.infer->pending_refusal = std::move(ticket).error();
        return 0;
    }
    return run.infer->open_session(digest, GenParams{});
}

std::expected<void, std::string> prompt_entry(RunHost& run, uint32_t session, std::string_view input) {
    return infer::prompt(run, session, input);
}

} // namespace infer
} // namespace zemlar_workload
