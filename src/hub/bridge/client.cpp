#include "hub/bridge/client.hpp"

#include "hub/bridge/codec.hpp"

namespace tallowin::hub::bridge {

namespace {

constexpr const char* report_method = "/sh.halvane.rig.v1.AgentBridge/Report";

} // namespace

std::expected<BridgeClient, std::string> connect(std::string_view address, std::string_view token,
                                                 const rpc_channel::ChannelOptions& options) {
    BridgeClient client;
    client.authorization = "Bearer ";
    client.authorization += token;
    if (!rpc_channel::grpc_header_value_ok(client.authorization))
        return std::unexpected("the sign-in token has characters a header cannot carry");
    auto channel = rpc_channel::make_channel(address, options);
    if (!channel) {
        std::string text;
        switch (channel.error().kind) {
        case rpc_channel::ChannelError::Kind::Address:
            text = std::string(address) + " is not a usable bridge address: " + channel.error().reason;
            break;
        case rpc_channel::ChannelError::Kind::Cleartext:
        case rpc_channel::ChannelError::Kind::Module: text = std::move(channel.error().reason); break;
        case rpc_channel::ChannelError::Kind::Tls:
            text = "TLS for " + std::string(address) + ": " + channel.error().reason;
            break;
        }
        return std::unexpected(std::move(text));
    }
    client.channel = std::move(*channel);
    return client;
}

std::expected<ReportAck, CallStatus> report(const BridgeClient& client, const AgentReport& report) {
    const std::string bytes = encode(report);
    auto reply = rpc_channel::unary_call(client.channel, {.method = report_method,
                                                          .message = bytes,
                                                          .deadline = client.report_deadline,
                                                          .metadata = {{"authorization", client.authorization}}});
    if (!reply) return std::unexpected(std::move(reply.error()));
    auto ack = decode_report_ack(*reply);
    if (!ack) return std::unexpected(CallStatus{status_internal, std::move(ack.error())});
    return *ack;
}

} // namespace tallowin::hub::bridge
