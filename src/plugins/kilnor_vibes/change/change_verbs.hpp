#pragma once
// The vibe verbs that change the forge: each runs only after the operator
// confirms it, and each answers with what the forge now holds.

#include "plugins/kilnor_vibes/verbs.hpp"

#include "plugins/util/when.hpp"

#include <string_view>
#include <vector>

namespace tallowin::plugins::kilnor_vibes {

[[nodiscard]] Answer vibe_merge(const VerbCall& call, const Json& args);
[[nodiscard]] Answer vibe_review(const VerbCall& call, const Json& args);
[[nodiscard]] Answer vibe_close(const VerbCall& call, const Json& args);
[[nodiscard]] Answer vibe_revert(const VerbCall& call, const Json& args);
[[nodiscard]] Answer vibe_update(const VerbCall& call, const Json& args);
[[nodiscard]] Answer vibe_steer(const VerbCall& call, const Json& args);
[[nodiscard]] Answer vibe_resolve_conflicts(const VerbCall& call, const Json& args);
[[nodiscard]] Answer vibe_comment(const VerbCall& call, const Json& args);
[[nodiscard]] Answer vibe_edit_file(const VerbCall& call, const Json& args);
[[nodiscard]] Answer vibe_chain(const VerbCall& call, const Json& args);
[[nodiscard]] Answer vibe_chains(const VerbCall& call, const Json& args);

// Up to 8 chains with 10 steps each, ages on `clock`; "no {label}" for none.
[[nodiscard]] std::string chains_text(std::string_view label, const std::vector<Chain>& chains,
                                      const util::Clock& clock);

} // namespace tallowin::plugins::kilnor_vibes
