#pragma once
// Opening vibes: from the operator's branch, pushed first when the forge is
// behind it, or written by the repository's agent from an intent.

#include "plugins/kilnor_vibes/verbs.hpp"

namespace tallowin::plugins::kilnor_vibes {

[[nodiscard]] Answer vibe_create(const VerbCall& call, const Json& args);
[[nodiscard]] Answer vibe_author(const VerbCall& call, const Json& args);

} // namespace tallowin::plugins::kilnor_vibes
