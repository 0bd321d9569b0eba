#pragma once
// The forge repository a working folder's git checkout belongs to: the first
// of its remotes that lies in this Meridel's git area.

#include "plugins/kilnor/repo_arg.hpp"

namespace tallowin::plugins::kilnor_repos {

// Asks git (read-only) for the checkout's top folder and its remotes.
[[nodiscard]] base::Result<std::string> checkout_repo(const std::filesystem::path& folder,
                                                      std::string_view meridel_url);

} // namespace tallowin::plugins::kilnor_repos
