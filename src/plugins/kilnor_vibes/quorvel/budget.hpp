#pragma once
// Where today's IC token budget stands, and a repository's share of it.

#include "plugins/kilnor/code/records.hpp"
#include "plugins/util/when.hpp"

#include <optional>
#include <string>

namespace tallowin::plugins::kilnor_vibes {

// The reply of a repository's budget request.
struct RepoBudget {
    kilnor_code::RepoSpend repository;
    kilnor_code::BudgetSummary summary;
};

[[nodiscard]] std::string ic_budget_text(const kilnor_code::BudgetSummary& summary,
                                         const std::optional<kilnor_code::RepoSpend>& share,
                                         const util::Clock& clock = util::system_clock());

} // namespace tallowin::plugins::kilnor_vibes
