#pragma once
// A new repository on the forge: every argument checked before the one
// request, PRIVATE unless asked.

#include "plugins/kilnor_repos/dispatch.hpp"

namespace tallowin::plugins::kilnor_repos {

[[nodiscard]] Answer repo_create(const KilnorApi& api, const base::json::Value& args);

} // namespace tallowin::plugins::kilnor_repos
