#include "grpc-channel/unary.hpp"

#include "grpc-channel/channel.hpp"
#include "grpc-channel/queue.hpp"

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/byte_buffer.h>

namespace rpc_channel {

namespace {

// grpc++ reports its own receive limit as resource exhausted, the code a
// server uses for "busy"; only its text tells the two apart.
bool over_the_receive_limit(const grpc::Status& status) {
    return status.error_code() == grpc::StatusCode::RESOURCE_EXHAUSTED &&
           status.error_message().starts_with("Received message larger than max");
}

} // namespace

std::expected<std::string, CallStatus> unary_call(const std::shared_ptr<grpc::Channel>& channel,
                                                  const UnaryRequest& request) {
    grpc::Slice slice(request.message.data(), request.message.size());
    grpc::ByteBuffer out(&slice, 1);

    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + request.deadline);
    for (const auto& [key, value] : request.metadata)
        context.AddMetadata(key, value);
    context.set_compression_algorithm(GRPC_COMPRESS_NONE);
    const std::stop_callback cancel(request.stop, [&context] { context.TryCancel(); });

    grpc::CompletionQueue queue;
    grpc::GenericStub stub(channel);
    auto call = stub.PrepareCall(&context, std::string(request.method), &queue);
    grpc::ByteBuffer reply;
    bool answered = false;
    call->StartCall(nullptr);
    if (next_ok(queue)) {
        call->WriteLast(out, grpc::WriteOptions(), nullptr);
        if (next_ok(queue)) {
            call->Read(&reply, nullptr);
            answered = next_ok(queue);
        }
    }
    grpc::Status status;
    call->Finish(&status, nullptr);
    next_ok(queue);
    shut_down_and_drain(queue);

    if (over_the_receive_limit(status)) return std::unexpected(CallStatus{status_out_of_range, status.error_message()});
    if (!status.ok()) return std::unexpected(CallStatus{static_cast<int>(status.error_code()), status.error_message()});
    if (!answered) return std::unexpected(CallStatus{status_internal, "Missing response message."});
    return bytes_of(reply);
}

} // namespace rpc_channel
