#pragma once
// The Quorvel's suggested fixes: applied in one request, dismissed one by one.

#include "plugins/kilnor/vibes/records.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::plugins::kilnor_vibes {

// The forge's answer to an apply.
struct ApplyFixes {
    std::optional<std::string> commit_sha;
    std::vector<std::string> applied;
    std::vector<std::string> stale; // the code moved under them
    std::vector<FixFailure> failed;
    std::string message;
};

[[nodiscard]] std::string applied_fixes_text(std::string_view vibe_id, const ApplyFixes& outcome);

} // namespace tallowin::plugins::kilnor_vibes
