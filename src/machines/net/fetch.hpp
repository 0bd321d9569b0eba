#pragma once
// One HTTPS request of a machine, the blocking half: a curl handle of its own
// that reaches only the pinned addresses, follows no redirect, uses no proxy,
// strips hop-by-hop headers both ways and takes at most 1 MiB of answer.

#include "machines/net/address_class.hpp"

#include "zemlar-workload/egress/carrier.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::machines {

inline constexpr std::size_t kMostFetchAnswer = 1'048'576;
inline constexpr std::string_view kMachineUserAgent = "tallowin/0.15.0 (vortel machine)";

struct FetchJob {
    std::string host;
    std::vector<IpAddress> addresses;
    zemlar_workload::EgressRequest request;
    std::chrono::nanoseconds limit{0};
    std::uint16_t port = 443;
    std::string ca_file;                    // extra trust, for tests
    std::optional<std::uint16_t> dial_port; // for tests: where the connection goes instead of `port`
};

// Whether a header is the connection's own business, never passed on.
[[nodiscard]] bool is_hop_by_hop(std::string_view name);

// Blocks its thread for at most the job's limit.
[[nodiscard]] zemlar_workload::FetchAnswer fetch_exchange(FetchJob job);

} // namespace tallowin::machines
