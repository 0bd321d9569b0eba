/*
 * Answers the `infer` questions that need no session. Each call first checks that the run has
 * inference state, is counted against it, and then asks the shared engine with the run's deadline.
 * `embed` passes its refusals to the caller as text, while `list_models` and `supports_vision` log
 * theirs and fall back to an empty list or false.
 */
#include "zemlar-workload/infer/catalogue.hpp"

#include "zemlar-workload/infer/session.hpp"
#include "zemlar-workload/run_host.hpp"

#include "base/log.hpp"

#include <fmt/format.h>

namespace zemlar_workload {
namespace infer {

std::expected<Embeddings, std::string> embed(RunHost& run, std::string_view digest, std::vector<std::string> texts) {
    if (!run.infer) return std::unexpected(std::string(kNoModel));
    // Asked before `count_call`, so a call the grant refuses is not counted. A malformed digest or
    // too many texts are found only later, and those calls do count.
    if (auto ok = Grant::admit_call(run.grant, RungKind::Infer, 0); !ok) return std::unexpected(std::move(ok).error());
    InferState& state = *run.infer;
    if (auto ok = count_call(state); !ok) return std::unexpected(std::move(ok).error());
    if (auto ok = check_model_digest(digest); !ok) return std::unexpected(std::move(ok).error());
    if (texts.size() > kEmbedTexts)
        return std::unexpected(
            fmt::format("infer_embed_too_many: {} texts, at most {} per call", texts.size(), kEmbedTexts));
    const size_t bytes = total_size(texts);
    // The limit is on the sum over all texts: 64 texts of 4,096 bytes make exactly 262,144 and
    // pass, and one byte more is refused.
    if (bytes > kEmbedBytes)
        return std::unexpected(fmt::format("infer_embed_too_large: {} bytes, at most {} per call", bytes, kEmbedBytes));
    // Reached only once every check has passed, so a refused call leaves no model noted.
    state.usage.note_model(digest);
    return within_deadline<Embeddings>(
        state.deadline, state.engine,
        [d = std::string(digest), t = std::move(texts)](InferenceEngine& e,
                                                        Completer<EngineAnswer<Embeddings>> c) mutable {
            e.embed(std::move(d), std::move(t), std::move(c));
        });
}

std::vector<ModelInfo> list_models(RunHost& run) {
    if (!run.infer) return {};
    InferState& state = *run.infer;
    if (auto ok = count_call(state); !ok) {
        base::log::warn(kInferLog, "list-models refused; refusal={}", ok.error());
        return {};
    }
    auto models = within_deadline<std::vector<ModelInfo>>(
        state.deadline, state.engine, [](InferenceEngine& e, Completer<EngineAnswer<std::vector<ModelInfo>>> c) {
            e.list_models(std::move(c));
        });
    if (!models) {
        base::log::warn(kInferLog, "list-models failed; reporting no models; error={}", models.error());
        return {};
    }
    return std::move(*models);
}

bool supports_vision(RunHost& run, std::string_view digest) {
    if (!run.infer) return false;
    InferState& state = *run.infer;
    auto admitted = count_call(state);
    // Reuses `admitted` so that both refusals share one log line; the digest is not looked at when
    // the call was not counted in.
    if (admitted) admitted = check_model_digest(digest);
    if (!admitted) {
        base::log::warn(kInferLog, "supports-vision refused; refusal={}", admitted.error());
        return false;
    }
    // The engine answers this with a plain bool and no `InferError`, hence `ask_engine` here where
    // the other calls use `within_deadline`.
    auto vision = ask_engine<bool>(state.deadline, state.engine,
                                   [d = std::string(digest)](InferenceEngine& e, Completer<bool> c) mutable {
                                       e.supports_vision(std::move(d), std::move(c));
                                   });
    if (!vision) {
        base::log::warn(kInferLog, "supports-vision did not answer; reporting text-only; error={}", vision.error());
        return false;
    }
    return *vision;
}

} // namespace infer
} // namespace zemlar_workload
