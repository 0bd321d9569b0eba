#pragma once
// The `infer` calls that belong to no one session: embeddings, the model
// list and the vision question. The last two never fail towards the guest:
// whatever goes wrong, they answer [] or false and say why in the log.

#include "zemlar-workload/infer/engine.hpp"

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zemlar_workload {

struct RunHost;

namespace infer {

inline constexpr size_t kEmbedTexts = 64;
inline constexpr size_t kEmbedBytes = 262'144;

// `[static]session.embed`.
[[nodiscard]] std::expected<Embeddings, std::string> embed(RunHost& run, std::string_view digest,
                                                           std::vector<std::string> texts);
// `list-models`: the engine's entries as it gave them.
[[nodiscard]] std::vector<ModelInfo> list_models(RunHost& run);
// `supports-vision`.
[[nodiscard]] bool supports_vision(RunHost& run, std::string_view digest);

} // namespace infer
} // namespace zemlar_workload
