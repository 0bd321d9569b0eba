#pragma once
// The check that keeps a branch to one open vibe: the repository's own list,
// or, when that is too slow or too big, the forge's recent feed.

#include "plugins/kilnor/vibes/records.hpp"
#include "rest/rest.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tallowin::plugins::kilnor_vibes {

// The first vibe, in the forge's order, still open on `branch`.
[[nodiscard]] const Vibe* open_vibe_on_branch(const std::vector<Vibe>& vibes, std::string_view branch);

// The same over the feed, which mixes repositories.
[[nodiscard]] const RecentVibe* open_recent_vibe_on_branch(const std::vector<RecentVibe>& feed, std::string_view repo,
                                                           std::string_view branch);

// Neither the list nor the feed could be read: why no vibe is opened, and
// the head already pushed when there is one.
struct UncheckedBranch {
    std::string_view pushed_head; // empty when nothing was pushed
    std::string_view branch;
    std::string_view repo;
};
[[nodiscard]] std::string duplicate_check_failure(const UncheckedBranch& at, SurfaceError list_failure,
                                                  SurfaceError feed_failure);

} // namespace tallowin::plugins::kilnor_vibes
