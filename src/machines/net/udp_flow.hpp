#pragma once
// A machine's UDP flow to a listed site: a socket connected to the first
// pinned address that takes it, datagrams sent without waiting (a full send
// buffer drops them), one receive at a time, a close line with byte counts.

#include "machines/net/flow_plan.hpp"

#include "zemlar-workload/egress/carrier.hpp"

namespace tallowin::machines {

inline constexpr std::uint32_t kUdpMostV4 = 1472;
inline constexpr std::uint32_t kUdpMostV6 = 1452;

// Opens at once (a UDP connect does not wait); the answer is already there.
[[nodiscard]] zemlar_workload::PendingLink open_udp_flow(FlowPlan plan);

} // namespace tallowin::machines
