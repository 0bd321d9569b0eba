#pragma once
// The forge client every kilnor call reads and none changes.

#include <chrono>
#include <string>

namespace tallowin::hub {
class HubClient;
struct HubSession;
} // namespace tallowin::hub

namespace tallowin::plugins::kilnor {

struct KilnorApi {
    // The "kilnor" surface of the session's Meridel, "/api" after it.
    [[nodiscard]] static KilnorApi from_session(const hub::HubClient* client, const hub::HubSession& session,
                                                std::chrono::milliseconds timeout,
                                                std::chrono::milliseconds long_timeout);

    std::string base_url; // the kilnor surface without trailing "/", then "/api"
    std::string token;    // the signed-in session's bearer token
    std::chrono::milliseconds timeout{25'000};
    // Calls that start work at the forge (an agent run, a merge) wait longer.
    std::chrono::milliseconds long_timeout{120'000};
};

// A surface URL without its trailing "/", then "/api".
[[nodiscard]] std::string api_base(std::string surface_url);

} // namespace tallowin::plugins::kilnor
