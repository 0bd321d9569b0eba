/*
 * Fills in the address, token and two time limits that kilnor calls use, taken from a hub session.
 */
#include "plugins/kilnor/api.hpp"

#include "hub/client.hpp"
#include "hub/net.hpp"

namespace tallowin::plugins::kilnor {

KilnorApi KilnorApi::from_session(const hub::HubClient* client, const hub::HubSession& session,
                                  std::chrono::milliseconds timeout, std::chrono::milliseconds long_timeout) {
    return {api_base(hub::surface_base_url(client, session, "kilnor")), session.token, timeout, long_timeout};
}

std::string api_base(std::string surface_url) {
    // Removes every trailing slash, so "x//" gives "x/api" and not "x///api".
    while (surface_url.ends_with('/'))
        surface_url.pop_back();
    return surface_url + "/api";
}

} // namespace tallowin::plugins::kilnor
