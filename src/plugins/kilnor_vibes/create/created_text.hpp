#pragma once
// The answers of opening a vibe from a branch: the new vibe, or the open one
// that already carries the branch.

#include "plugins/kilnor/vibes/calls.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tallowin::plugins::kilnor_vibes {

// What one opening is about: where, and what this call already did.
struct Opening {
    std::string_view repo;
    std::string_view web_base;
    bool pushed = false;
    const std::vector<std::string>& notes;
};

// The new vibe as the forge holds it, with the commits that were sent.
[[nodiscard]] std::string vibe_created_text(const Opening& opening, const Vibe& created, const NewVibe& sent);

// The open vibe answered instead of a second one; `head` is what was pushed.
[[nodiscard]] std::string vibe_already_open_text(const Opening& opening, const Vibe& open, std::string_view head);

// An entry of the recent feed as a vibe, everything it lacks left empty.
[[nodiscard]] Vibe vibe_from_recent(const RecentVibe& recent);

} // namespace tallowin::plugins::kilnor_vibes
