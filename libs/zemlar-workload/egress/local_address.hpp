#pragma once
// Addresses a machine never reaches: this computer's own, its local
// networks', and the multicast and broadcast ones.

#include <string_view>

namespace zemlar_workload::egress {

// Loopback, unspecified, private, link-local, shared, multicast and broadcast
// ranges; an IPv4-mapped IPv6 address is judged by its IPv4 part. A text that
// is no address at all counts as local: nothing can be said to be outside.
[[nodiscard]] bool is_local_address(std::string_view address);

} // namespace zemlar_workload::egress
