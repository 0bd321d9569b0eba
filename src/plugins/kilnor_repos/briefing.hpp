#pragma once
// The overview the forge generates from a repository's contents, as text
// under a heading, clipped to what one answer holds.

#include "plugins/kilnor_repos/dispatch.hpp"

namespace tallowin::plugins::kilnor_repos {

[[nodiscard]] Answer briefing(const KilnorApi& api, const base::json::Value& args);

} // namespace tallowin::plugins::kilnor_repos
