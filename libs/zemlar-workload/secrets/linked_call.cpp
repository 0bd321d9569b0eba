/*
 * Small helpers for a request that leaves the machine: they word a refused admission, pick the
 * deadline that comes first and draw a request id.
 */
#include "zemlar-workload/secrets/linked_call.hpp"

#include "base/random.hpp"

#include <algorithm>

namespace zemlar_workload::linked_call {

FabricRefusal read_fabric_refusal(const std::string& text) {
    constexpr std::string_view kBudget = "fabric_budget: ";
    if (text.starts_with(kBudget)) return {.over_budget = true, .detail = text.substr(kBudget.size())};
    if (text.starts_with("fabric_refused")) return {};
    // Drops the word before the first ": ", so "denied: no route" becomes "no route"; a text
    // without one is kept whole. The budget prefix is tested earlier, as this cut would lose it.
    const size_t colon = text.find(": ");
    return {.over_budget = false, .detail = colon == std::string::npos ? text : text.substr(colon + 2)};
}

WaitDeadline nearest(WaitDeadline now, WaitDeadline::duration longest, std::optional<WaitDeadline> a,
                     std::optional<WaitDeadline> b) {
    WaitDeadline deadline = now + longest;
    if (a) deadline = std::min(deadline, *a);
    if (b) deadline = std::min(deadline, *b);
    return deadline;
}

std::array<uint8_t, 16> fresh_request_id() {
    std::array<uint8_t, 16> id{};
    if (!base::fill_random(id)) id = {};
    return id;
}

} // namespace zemlar_workload::linked_call
