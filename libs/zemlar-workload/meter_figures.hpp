#pragma once
// The figures a rung's budget holds a machine to, and the sentence a call
// gets when one is spent: "mail_budget: 10 calls a minute; resets in 12 s".
// The checks themselves are the meter's (`RateWindow`, `Grant`, grant.hpp).

#include "zemlar-workload/grant.hpp"
#include "zemlar-workload/saturating.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace zemlar_workload {

// Which figure a refusal names.
enum class BudgetPeriod : uint8_t { CallsMinute, UnitsMinute, UnitsDay };

// "mail_budget", "egress_budget", …
[[nodiscard]] std::string_view budget_code(RungKind kind);
// What a call of `kind` is counted as ("programs"), and what its amounts are ("bytes").
[[nodiscard]] std::string_view call_unit(RungKind kind);
[[nodiscard]] std::string_view amount_unit(RungKind kind);

// "<code>: <figure> <unit> a minute|a day; resets in <seconds> s".
[[nodiscard]] std::string budget_refusal(RungKind kind, BudgetPeriod period, uint64_t figure, uint64_t resets_in);

} // namespace zemlar_workload
