#include "hub/bridge/client.hpp"

#include "hub/bridge/codec.hpp"

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/byte_buffer.h>

#include <vector>

namespace tallowin::hub::bridge {

namespace {

constexpr const char* report_method = "/sh.halvane.rig.v1.AgentBridge/Report";

// One operation at a time on a queue of its own: whether it went through.
bool wait_for(grpc::CompletionQueue& queue) {
    void* tag = nullptr;
    bool ok = false;
    return queue.Next(&tag, &ok) && ok;
}

} // namespace

std::expected<BridgeClient, std::string> connect(std::string_view address, std::string_view token,
                                                 const rpc_channel::ChannelOptions& options) {
    BridgeClient client;
    client.authorization = "Bearer ";
    client.authorization += token;
    if (!rpc_channel::header_value_ok(client.authorization))
        return std::unexpected("the sign-in token has characters a header cannot carry");
    auto channel = rpc_channel::make_channel(address, options);
    if (!channel) {
        std::string text;
        switch (channel.error().kind) {
        case rpc_channel::ChannelError::Kind::Address:
            text = std::string(address) + " is not a usable bridge address: " + channel.error().reason;
            break;
        case rpc_channel::ChannelError::Kind::Cleartext: text = std::move(channel.error().reason); break;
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
    grpc::Slice slice(bytes);
    grpc::ByteBuffer request(&slice, 1);

    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + client.report_deadline);
    context.AddMetadata("authorization", client.authorization);
    context.set_compression_algorithm(GRPC_COMPRESS_NONE);

    grpc::CompletionQueue queue;
    grpc::GenericStub stub(client.channel);
    auto call = stub.PrepareCall(&context, report_method, &queue);
    grpc::ByteBuffer response;
    bool answered = false;
    call->StartCall(nullptr);
    if (wait_for(queue)) {
        call->WriteLast(request, grpc::WriteOptions(), nullptr);
        if (wait_for(queue)) {
            call->Read(&response, nullptr);
            answered = wait_for(queue);
        }
    }
    grpc::Status status;
    call->Finish(&status, nullptr);
    wait_for(queue);
    queue.Shutdown();
    void* tag = nullptr;
    bool ok = false;
    while (queue.Next(&tag, &ok)) {
    }

    if (!status.ok()) return std::unexpected(CallStatus{static_cast<int>(status.error_code()), status.error_message()});
    if (!answered) return std::unexpected(CallStatus{status_internal, "Missing response message."});
    auto ack = decode_report_ack(rpc_channel::bytes_of(response));
    if (!ack) return std::unexpected(CallStatus{status_internal, std::move(ack.error())});
    return *ack;
}

} // namespace tallowin::hub::bridge
