#pragma once
// Vibe lists: the status filter the AI asks for, the narrowing of a
// repository's full list or of the recent feed, and their texts.

#include "plugins/kilnor/vibes/records.hpp"
#include "plugins/util/when.hpp"

#include "base/error.hpp"
#include "base/json.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::plugins::kilnor_vibes {

struct StatusFilter {
    std::vector<std::string> statuses; // upper case; empty: every status
    std::string label;                 // "live", "merged/closed", or empty for all
};

// The `status` argument, a list or one comma-separated text.
[[nodiscard]] base::Result<StatusFilter> status_filter(const base::json::Value& args);

// Who is asking, to tell their vibes.
struct Asker {
    std::string user_id;
    std::string human_key;
};

[[nodiscard]] std::vector<const RecentVibe*> feed_mine(const std::vector<RecentVibe>& feed, bool mine,
                                                       const Asker& asker);
[[nodiscard]] std::vector<const RecentVibe*> feed_of_repository(const std::vector<RecentVibe>& feed,
                                                                std::string_view repo, bool mine, const Asker& asker);
[[nodiscard]] std::vector<const Vibe*> repo_vibes_matching(const std::vector<Vibe>& vibes,
                                                           const std::vector<std::string>& statuses, bool mine,
                                                           const Asker& asker);

struct ListShape {
    std::size_t limit = 20;
    std::string label;
    bool mine = false;
    util::Clock clock = util::system_clock();
};

[[nodiscard]] std::string feed_list_text(const std::vector<const RecentVibe*>& entries, const ListShape& shape,
                                         const std::optional<std::string>& note);
[[nodiscard]] std::string repo_list_text(std::string_view repo, const std::vector<const Vibe*>& vibes,
                                         std::size_t total, const ListShape& shape);

} // namespace tallowin::plugins::kilnor_vibes
