#pragma once
// The forge client every kilnor call reads and none changes.

#include <chrono>
#include <string>

namespace tallowin::plugins::kilnor {

struct KilnorApi {
    std::string base_url; // the kilnor surface without trailing "/", then "/api"
    std::string token;    // the signed-in session's bearer token
    std::chrono::milliseconds timeout{25'000};
    // Calls that start work at the forge (an agent run, a merge) wait longer.
    std::chrono::milliseconds long_timeout{120'000};
};

} // namespace tallowin::plugins::kilnor
