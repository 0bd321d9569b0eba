#pragma once
// How the vibe plug-in runs git against the forge.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace tallowin::plugins::kilnor_vibes {

// Extra variables for every git run, set last (they may override any other).
using GitEnv = std::vector<std::pair<std::string, std::string>>;

struct GitSettings {
    GitEnv env;
    std::chrono::milliseconds timeout{180'000}; // a push; a fetch gets at most 60 s
};

// What of the signed-in session reaches git: where, and whose token.
struct PatSession {
    std::string origin; // the Meridel's web address
    std::string token;
    std::string human_key;
};

} // namespace tallowin::plugins::kilnor_vibes
