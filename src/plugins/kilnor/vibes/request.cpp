#include "plugins/kilnor/vibes/request.hpp"

#include "rest/path_encode.hpp"

namespace tallowin::plugins::kilnor_vibes {

std::string empty_write_reply() {
    return std::string(kEmptyBody) + " — the server may still have done it; check before trying again";
}

std::string repo_path(std::string_view slug) { return util::encode_path(slug); }

std::string id_path(std::string_view id) { return util::encode_segment(id); }

} // namespace tallowin::plugins::kilnor_vibes
