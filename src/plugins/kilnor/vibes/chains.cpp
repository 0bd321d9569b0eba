/*
 * Creates chains from an ordered list of vibe ids and reads chain lists back, leaving sending and
 * parsing to the helpers of request.hpp.
 */
#include "plugins/kilnor/vibes/calls.hpp"

#include "plugins/kilnor/vibes/request.hpp"

namespace tallowin::plugins::kilnor_vibes {

Outcome<Chain> create_chain(const kilnor::KilnorApi& api, std::string_view title,
                            const std::vector<std::string>& vibe_ids) {
    base::json::Value ids = base::json::Value::array();
    // The array keeps the caller's order, duplicates included.
    for (const std::string& id : vibe_ids)
        ids.push_back(id);
    base::json::Value body = base::json::Value::object();
    body.set("title", title);
    body.set("vibeIds", std::move(ids));
    return kilnor_send_json<Chain>(api, "/vibe-chains", body, api.timeout);
}

Outcome<std::vector<Chain>> get_chain(const kilnor::KilnorApi& api, std::string_view path) {
    // The path goes out as given, so a vibe id in it must already be encoded.
    return kilnor_list<Chain>(api, path);
}

} // namespace tallowin::plugins::kilnor_vibes
