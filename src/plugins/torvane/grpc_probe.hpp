#pragma once
// Whether the agent service's gRPC address answers at all, so that an ask
// to a service without gRPC goes straight to server-sent events instead of
// waiting on a connection that never opens.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tallowin::plugins::torvane {

struct ProbeTarget {
    std::string host;
    std::uint16_t port = 0;
    friend bool operator==(const ProbeTarget&, const ProbeTarget&) = default;
};

// The host and port a gRPC address is reached at; none for an address that
// cannot answer (an unknown scheme, a bad port, an unbracketed IPv6 host).
[[nodiscard]] std::optional<ProbeTarget> probe_target(std::string_view address);

// True when a TCP connection to one of the first four addresses the host
// resolves to opens within `limit` each.
[[nodiscard]] bool grpc_answers(std::string_view address, std::chrono::milliseconds limit);

} // namespace tallowin::plugins::torvane
