#include "torvane-sdk/grpc_chat_stream.hpp"

#include "grpc-channel/channel.hpp"
#include "grpc-channel/queue.hpp"

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/byte_buffer.h>

#include <chrono>
#include <mutex>
#include <vector>

namespace torvane_sdk {
namespace {

constexpr const char* kChatStreamMethod = "/torvane.api.v1.ChatService/ChatStream";
// How long a connection may take to come up: the channel's attempt limit and a margin.
constexpr auto kConnectWait = std::chrono::seconds(20);

// Whether the channel came up; the state it ended in otherwise.
std::optional<std::string> connect(grpc::Channel& channel) {
    const auto deadline = std::chrono::system_clock::now() + kConnectWait;
    for (;;) {
        const grpc_connectivity_state state = channel.GetState(true);
        if (state == GRPC_CHANNEL_READY) return std::nullopt;
        if (state == GRPC_CHANNEL_TRANSIENT_FAILURE) return "the address does not accept connections";
        if (state == GRPC_CHANNEL_SHUTDOWN) return "the channel shut down";
        if (!channel.WaitForStateChange(state, deadline)) return "no connection within 20 seconds";
    }
}

} // namespace

struct ChatChunkStream::Call {
    std::shared_ptr<grpc::Channel> channel;
    grpc::ClientContext context;
    grpc::CompletionQueue queue;
    std::unique_ptr<grpc::GenericClientAsyncReaderWriter> stream;
    std::optional<grpc::ByteBuffer> first; // the answer open() waited for
    std::optional<grpc::Status> ended;     // the status the call finished with

    grpc::Status finish() {
        if (!ended) {
            grpc::Status status;
            stream->Finish(&status, nullptr);
            rpc_channel::next_ok(queue);
            ended = status;
        }
        return *ended;
    }
    // A message, or the status that ended the call.
    std::expected<grpc::ByteBuffer, grpc::Status> read() {
        if (ended) return std::unexpected(*ended);
        grpc::ByteBuffer buffer;
        stream->Read(&buffer, nullptr);
        if (rpc_channel::next_ok(queue)) return buffer;
        return std::unexpected(finish());
    }
    ~Call() {
        if (stream && !ended) {
            context.TryCancel();
            (void)finish();
        }
        rpc_channel::shut_down_and_drain(queue);
    }
};

ChatChunkStream::ChatChunkStream(std::shared_ptr<Call> call) : call_(std::move(call)) {}
ChatChunkStream::~ChatChunkStream() = default;
ChatChunkStream::ChatChunkStream(ChatChunkStream&&) noexcept = default;
ChatChunkStream& ChatChunkStream::operator=(ChatChunkStream&&) noexcept = default;

namespace {

std::function<void()> canceller_of(const std::shared_ptr<ChatChunkStream::Call>& call) {
    return [weak = std::weak_ptr<ChatChunkStream::Call>(call)] {
        if (auto held = weak.lock()) held->context.TryCancel();
    };
}

} // namespace

std::function<void()> ChatChunkStream::canceller() const { return canceller_of(call_); }

std::optional<TorvaneResult<ChatStreamEvent>> ChatChunkStream::next() {
    while (!ended_ && call_) {
        std::expected<grpc::ByteBuffer, grpc::Status> read;
        if (call_->first) {
            read = std::move(*call_->first);
            call_->first.reset();
        } else {
            read = call_->read();
        }
        if (!read) {
            ended_ = true;
            if (read.error().ok()) return std::nullopt;
            return std::unexpected(
                from_status({static_cast<int>(read.error().error_code()), read.error().error_message()}));
        }
        auto message = decode_chat_response(rpc_channel::bytes_of(*read));
        if (!message) {
            ended_ = true;
            return std::unexpected(from_status({static_cast<int>(grpc::StatusCode::INTERNAL), message.error()}));
        }
        auto event = ChatStreamEvent::from_response(std::move(*message));
        if (!event) continue;
        // The turn is over: nothing after its completion is read.
        if (std::holds_alternative<ChatStreamEvent::Complete>(event->value)) ended_ = true;
        return std::move(*event);
    }
    call_.reset();
    return std::nullopt;
}

TorvaneResult<ChatChunkStream> grpc_chat_stream(std::string_view grpc_url, std::string_view token,
                                                const ChatSendRequest& request,
                                                const std::function<void(std::function<void()>)>& started) {
    auto channel = rpc_channel::make_channel(grpc_url);
    if (!channel) {
        const auto& error = channel.error();
        switch (error.kind) {
        case rpc_channel::ChannelError::Kind::Address:
            return std::unexpected(TorvaneError::config("Invalid gRPC endpoint: " + error.reason));
        case rpc_channel::ChannelError::Kind::Cleartext:
            return std::unexpected(TorvaneError::config(error.reason));
        case rpc_channel::ChannelError::Kind::Tls:
            return std::unexpected(TorvaneError::http(503, "gRPC connection failed: " + error.reason));
        }
    }
    if (auto down = connect(**channel))
        return std::unexpected(TorvaneError::http(503, "gRPC connection failed: " + *down));
    auto bearer = bearer_metadata(token);
    if (!bearer) return std::unexpected(std::move(bearer).error());

    auto call = std::make_shared<ChatChunkStream::Call>();
    call->channel = std::move(*channel);
    call->context.AddMetadata("authorization", *bearer);
    call->context.set_compression_algorithm(GRPC_COMPRESS_NONE);
    grpc::GenericStub stub(call->channel);
    call->stream = stub.PrepareCall(&call->context, kChatStreamMethod, &call->queue);
    if (started) started(canceller_of(call));
    call->stream->StartCall(nullptr);
    const auto not_ready = [&] {
        grpc::Status status = call->finish();
        if (status.ok())
            status = grpc::Status(grpc::StatusCode::UNKNOWN, "Service was not ready: the call did not start");
        return std::unexpected(from_status({static_cast<int>(status.error_code()), status.error_message()}));
    };
    if (!rpc_channel::next_ok(call->queue)) return not_ready();
    const std::string bytes = encode_chat_request(request);
    grpc::Slice slice(bytes);
    grpc::ByteBuffer message(&slice, 1);
    // The request side stays open until the answers are no longer read.
    call->stream->Write(message, nullptr);
    if (!rpc_channel::next_ok(call->queue)) return not_ready();
    // A call the service refuses ends before its first answer.
    auto first = call->read();
    if (!first) {
        if (!first.error().ok())
            return std::unexpected(
                from_status({static_cast<int>(first.error().error_code()), first.error().error_message()}));
    } else {
        call->first = std::move(*first);
    }
    return ChatChunkStream(std::move(call));
}

} // namespace torvane_sdk
