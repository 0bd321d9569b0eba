#pragma once
// The Quorvel's review of a vibe's head as the AI reads it, written for an
// AI that pays for every review it starts: whether one is running or on its
// way (so it does not pay twice), how to wait, and what it may do next.

#include "plugins/kilnor/code/records.hpp"
#include "plugins/util/when.hpp"

#include <string>
#include <string_view>

namespace tallowin::plugins::kilnor_vibes {

// Reviews are on, the head has no review yet and its analysis is not in.
[[nodiscard]] bool review_on_its_way(const kilnor_code::Insights& insights);

[[nodiscard]] std::string quorvel_report(std::string_view vibe_id, const kilnor_code::Insights& insights,
                                         const util::Clock& clock = util::system_clock());

// One review run on one line: status, call, tokens, steps, stop and age.
[[nodiscard]] std::string review_run_line(const kilnor_code::ReviewSummary& run,
                                          const util::Clock& clock = util::system_clock());

// Commit ids are hex: the same id in either case is the same commit.
[[nodiscard]] bool same_commit(std::string_view a, std::string_view b);
[[nodiscard]] bool is_running(std::string_view status);

} // namespace tallowin::plugins::kilnor_vibes
