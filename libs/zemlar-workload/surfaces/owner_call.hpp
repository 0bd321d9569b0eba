#pragma once
// A request to one of the owner's apps, from the guest's ask to the answer
// it gets: the deadlines, the checks in their fixed order with the refusal
// of each, the `owner` charge and the places on the way.

#include "zemlar-workload/surfaces/carrier.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemlar_workload {

// A prepared request; dropping it gives its place back.
struct OwnerCall {
    GrantContext grant;
    SurfaceRequest request;
    std::vector<std::string> scopes; // what the call acts under
    ChargeTicket admission;
    std::shared_ptr<SurfaceCarrier> carrier;
    std::shared_ptr<OwnerCallSlot> slot;
    uint64_t epoch = 0;
};

struct OwnerCallAsk {
    std::string surface;
    std::string method;
    std::vector<uint8_t> body;
    MonotonicInstant deadline{};
    bool streaming = false;
};

struct StreamDeadline {
    std::chrono::steady_clock::duration first_wait{};
    MonotonicInstant deadline{};
};

namespace surfaces {

// Control characters dropped, at most 300 kept, white space trimmed.
[[nodiscard]] std::string clean_text(std::string_view text);
// "owner_invalid" for a text that is not a /package.Service/Method path.
[[nodiscard]] std::optional<obrixnet::Refusal> method_refusal(std::string_view method);
// An app's failure as the guest's refusal: only known owner codes are kept.
[[nodiscard]] obrixnet::Refusal refusal_from_app_failure(const AppFailure& failure);

// What is left of the export's time once its own reserve is kept back.
[[nodiscard]] std::optional<std::chrono::steady_clock::duration> time_left(std::optional<MonotonicInstant> deadline,
                                                                           MonotonicInstant now);
[[nodiscard]] std::expected<MonotonicInstant, obrixnet::Refusal>
call_deadline(std::optional<std::chrono::steady_clock::duration> left, uint32_t timeout_ms, MonotonicInstant now);
[[nodiscard]] std::expected<StreamDeadline, obrixnet::Refusal>
stream_deadline(std::optional<std::chrono::steady_clock::duration> left, uint32_t timeout_ms, MonotonicInstant now);

// Never waits and touches no network.
[[nodiscard]] std::expected<OwnerCall, obrixnet::Refusal> prepare_owner_call(SurfacesRun& run, OwnerCallAsk ask);
// `outcome`: none when the deadline came first.
[[nodiscard]] std::expected<std::vector<uint8_t>, obrixnet::Refusal>
finish_owner_call(OwnerCall& call, std::optional<CallAnswer> outcome);

} // namespace surfaces
} // namespace zemlar_workload
