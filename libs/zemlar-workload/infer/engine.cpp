/*
 * Words engine errors as the sentences a guest receives, and supplies the default image answers
 * for engines that serve text only.
 */
#include "zemlar-workload/infer/engine.hpp"

#include <fmt/format.h>

namespace zemlar_workload {

std::string InferError::refusal_text() const {
    switch (kind) {
    case Kind::UnknownModel:
        return fmt::format("infer_unknown_model: {} is not cached on this node", text);
    case Kind::Unavailable:
        return fmt::format("infer_unavailable: {}", text);
    case Kind::ModelSingleSession:
        return fmt::format("infer_model_single_session: {}", text);
    case Kind::Backend:
        return fmt::format("infer_backend: {}", text);
    case Kind::NoVision:
        return fmt::format("infer_no_vision: {}", text);
    }
    // Reached only if `kind` holds a value outside the enumerators; it is then worded as a backend
    // error.
    return fmt::format("infer_backend: {}", text);
}

void InferenceEngine::prompt_media(uint64_t, std::string, Images, Completer<EngineAnswer<uint64_t>> answer) {
    // Completed before returning, so the waiting host gets its refusal at once and not at its
    // deadline.
    answer.complete(std::unexpected(InferError::no_vision("this node's inference backend serves text only")));
}

void InferenceEngine::supports_vision(std::string, Completer<bool> answer) { answer.complete(false); }

} // namespace zemlar_workload
