#pragma once
// Where the hub's agent bridge listens: the configured gRPC address, else one
// derived from the hub's base address by naming the first host label's
// "-grpc" sibling (https://m.example.com → https://m-grpc.example.com).

#include <optional>
#include <string>
#include <string_view>

namespace tallowin::app {

// None unless the base is an https address whose host is a dotted name (not an
// IPv4 address) with no port and no user information.
[[nodiscard]] std::optional<std::string> derive_agent_bridge_address(std::string_view base_url);

// The configured address when there is one (not blank), else the derived one.
[[nodiscard]] std::optional<std::string> agent_bridge_address(const std::optional<std::string>& grpc_url,
                                                              std::string_view base_url);

// What the fleet worker needs to reach the bridge.
struct AgentBridgeAccess {
    std::string token;
    std::string address;
    friend bool operator==(const AgentBridgeAccess&, const AgentBridgeAccess&) = default;
};

} // namespace tallowin::app
