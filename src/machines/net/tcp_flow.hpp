#pragma once
// A machine's TCP connection to a listed site: overlapping attempts over the
// pinned addresses, one stream both ways, a close line with its byte counts.

#include "machines/net/flow_plan.hpp"

#include "zemlar-workload/egress/carrier.hpp"

namespace tallowin::machines {

inline constexpr std::chrono::seconds kLongestTcpConnect{10};
inline constexpr std::chrono::milliseconds kTcpAttemptGap{250};
inline constexpr std::size_t kMostTcpRead = 65536;

// Connects on the runtime's threads; the answer is the connection or the
// sentence why none was made, both logged through the plan's log.
[[nodiscard]] zemlar_workload::PendingLink open_tcp_flow(FlowPlan plan);

} // namespace tallowin::machines
