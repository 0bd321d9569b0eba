#pragma once
// Whether anything listens at a TCP address: a connection opened and closed.

#include "platform/net_lookup.hpp"

#include <chrono>
#include <cstdint>

namespace tallowin::platform {

// True when a connection to (address, port) opens within `limit`; it is closed at once.
[[nodiscard]] bool tcp_connects(const IpBytes& address, std::uint16_t port, std::chrono::milliseconds limit);

} // namespace tallowin::platform
