#pragma once
// What a keeper request and a vault run share on their way out: reading a
// refused fabric admission, and the nearest of the deadlines they answer by.

#include "zemlar-workload/wait.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zemlar_workload::linked_call {

// A refused admission of the `fabric` rung: the budget's own words, or the
// detail of a denial (empty for "fabric_refused", which the caller words).
struct FabricRefusal {
    bool over_budget = false;
    std::string detail;
};
[[nodiscard]] FabricRefusal read_fabric_refusal(const std::string& text);

// A request's random id; all zero where the random source fails.
[[nodiscard]] std::array<uint8_t, 16> fresh_request_id();

// `now` plus `longest`, or the nearer of the two deadlines where present.
[[nodiscard]] WaitDeadline nearest(WaitDeadline now, WaitDeadline::duration longest, std::optional<WaitDeadline> a,
                                   std::optional<WaitDeadline> b);

} // namespace zemlar_workload::linked_call
