#pragma once
// The Quorvel's set-up, the IC budget and suggested fixes, as verb handlers.

#include "plugins/kilnor_vibes/verbs.hpp"

namespace tallowin::plugins::kilnor_vibes {

[[nodiscard]] Answer quorvel_settings_verb(const VerbCall& call, const Json& args);
[[nodiscard]] Answer quorvel_configure_verb(const VerbCall& call, const Json& args);
[[nodiscard]] Answer ic_budget_verb(const VerbCall& call, const Json& args);
[[nodiscard]] Answer quorvel_fixes_verb(const VerbCall& call, const Json& args);

} // namespace tallowin::plugins::kilnor_vibes
