#pragma once
// The agent bridge client: made for a bridge address and the user's hub token,
// it sends one report at a time through the bridge's Report method.

#include "grpc-channel/channel.hpp"
#include "grpc-channel/unary.hpp"
#include "hub/bridge/messages.hpp"

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tallowin::hub::bridge {

using rpc_channel::CallStatus;
using rpc_channel::status_deadline_exceeded;
using rpc_channel::status_internal;
using rpc_channel::status_unavailable;
using rpc_channel::status_unknown;

// Cheap to copy: copies share the channel and its connection.
struct BridgeClient {
    std::shared_ptr<rpc_channel::Channel> channel;
    std::string authorization; // "Bearer <token>", checked; a secret
    std::chrono::milliseconds report_deadline{10'000};
};

// Fails only before any network work: on a token a header cannot carry, an
// address that is not usable, plain http to another computer, or TLS roots
// that cannot be read.
[[nodiscard]] std::expected<BridgeClient, std::string>
connect(std::string_view address, std::string_view token, const rpc_channel::ChannelOptions& options = {});

// Sends one report and waits for the hub's answer, at most the client's deadline.
[[nodiscard]] std::expected<ReportAck, CallStatus> report(const BridgeClient& client, const AgentReport& report);

} // namespace tallowin::hub::bridge
