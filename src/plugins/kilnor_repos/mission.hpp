#pragma once
// Mission control: what needs attention across the caller's foundries (or in
// one), and the foundries themselves with the caller's role in each.

#include "plugins/kilnor_repos/dispatch.hpp"

#include "hub/kilnor_repos/records_builds.hpp"

#include <string>
#include <vector>

namespace tallowin::plugins::kilnor_repos {

[[nodiscard]] Answer mission(const KilnorApi& api, const base::json::Value& args);
[[nodiscard]] Answer foundries(const KilnorApi& api, const base::json::Value& args);

// One item as a line; the overall view names the item's foundry.
[[nodiscard]] std::string attention_line(const records::AttentionItem& item, bool overall, const util::Clock& clock);
// The vibes and builds in flight, appended to `out`.
void in_flight_lines(std::string& out, const std::vector<records::MissionVibe>& vibes,
                     const std::vector<records::MissionBuild>& builds, const util::Clock& clock);

} // namespace tallowin::plugins::kilnor_repos
