#pragma once
// The owner/name of a vibe's repository, which a vibe names only by id.

#include "plugins/kilnor/api.hpp"
#include "plugins/kilnor/vibes/records.hpp"

#include <expected>
#include <string>

namespace tallowin::plugins::kilnor_vibes {

// From the forge's repository list, by the vibe's `repositoryId` in any case.
[[nodiscard]] std::expected<std::string, std::string> repository_of_vibe(const kilnor::KilnorApi& api,
                                                                         const Vibe& vibe);

} // namespace tallowin::plugins::kilnor_vibes
