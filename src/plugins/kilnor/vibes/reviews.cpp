#include "plugins/kilnor/vibes/reviews.hpp"

#include "plugins/kilnor/code/reply.hpp"
#include "rest/path_encode.hpp"

namespace tallowin::plugins::kilnor_vibes {

std::expected<std::vector<kilnor_code::ReviewSummary>, SurfaceError> list_reviews(const kilnor::KilnorApi& api,
                                                                                  std::string_view vibe_id) {
    // A UUID encodes to itself; anything else cannot change the request.
    return util::required(kilnor_code::get_json<std::vector<kilnor_code::ReviewSummary>>(
        api.base_url + "/vibes/" + util::encode_segment(vibe_id) + "/insights/reviews", api.token, api.timeout));
}

} // namespace tallowin::plugins::kilnor_vibes
