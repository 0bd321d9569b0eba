#pragma once
// The Quorvel's review runs of one vibe.

#include "plugins/kilnor/api.hpp"
#include "plugins/kilnor/code/records.hpp"
#include "rest/rest.hpp"

#include <expected>
#include <string_view>
#include <vector>

namespace tallowin::plugins::kilnor_vibes {

// GET "{base}/vibes/{vibe}/insights/reviews": the runs in the forge's order; a
// blank or null reply is none. One run that does not read fails the reply.
[[nodiscard]] std::expected<std::vector<kilnor_code::ReviewSummary>, SurfaceError>
list_reviews(const kilnor::KilnorApi& api, std::string_view vibe_id);

} // namespace tallowin::plugins::kilnor_vibes
