/*
 * Opens one streamed chat call and hands out its answers as events. grpc_chat_stream connects,
 * sends the request and waits for the first answer, so a refusal is returned as its own error
 * instead of surfacing later from next(). That first answer is parked in the shared Call, where
 * next() takes it before reading more. Cancellers hold the same Call weakly.
 */
#include "torvane-sdk/grpc_chat_stream.hpp"

#include "grpc-channel/channel.hpp"

#include <chrono>
#include <mutex>
#include <vector>

namespace torvane_sdk {
namespace {

constexpr const char* kChatStreamMethod = "/torvane.api.v1.ChatService/ChatStream";
// How long a connection may take to come up: the channel's attempt limit and a margin.
constexpr auto kConnectWait = std::chrono::seconds(20);

} // namespace

struct ChatChunkStream::Call {
    // Members are destroyed in reverse order, so the stream goes before the channel it was made
    // from.
    std::shared_ptr<rpc_channel::Channel> channel;
    std::unique_ptr<rpc_channel::Call> stream;
    std::optional<std::string> first; // the answer open() waited for
    bool ended = false;

    // A message, or the status that ended the call.
    std::expected<std::string, rpc_channel::CallStatus> read() {
        std::string message;
        // Once a read has failed, `ended` sends later calls straight to finish() without another
        // read.
        if (!ended && stream->read(message) == rpc_channel::Step::Done) return message;
        ended = true;
        return std::unexpected(stream->finish());
    }
};

ChatChunkStream::ChatChunkStream(std::shared_ptr<Call> call) : call_(std::move(call)) {}
ChatChunkStream::~ChatChunkStream() = default;
ChatChunkStream::ChatChunkStream(ChatChunkStream&&) noexcept = default;
ChatChunkStream& ChatChunkStream::operator=(ChatChunkStream&&) noexcept = default;

namespace {

// The weak pointer keeps a canceller from prolonging the call: after the Call is gone it does
// nothing. It refers to the Call and not to the ChatChunkStream, so it still works after the
// stream object is moved.
std::function<void()> canceller_of(const std::shared_ptr<ChatChunkStream::Call>& call) {
    return [weak = std::weak_ptr<ChatChunkStream::Call>(call)] {
        if (auto held = weak.lock()) held->stream->cancel();
    };
}

} // namespace

std::function<void()> ChatChunkStream::canceller() const { return canceller_of(call_); }

std::optional<TorvaneResult<ChatStreamEvent>> ChatChunkStream::next() {
    // call_ is null in a moved-from stream and once the end has been reported, so both give
    // nothing.
    while (!ended_ && call_) {
        std::expected<std::string, rpc_channel::CallStatus> read;
        if (call_->first) {
            read = std::move(*call_->first);
            // Moving the text out leaves the optional engaged; without the reset the next round
            // would take it again.
            call_->first.reset();
        } else {
            read = call_->read();
        }
        if (!read) {
            ended_ = true;
            // Code 0 is a normal end, and must be caught here because from_status would make an
            // error of it.
            if (read.error().code == 0) return std::nullopt;
            return std::unexpected(from_status({read.error().code, read.error().message}));
        }
        auto message = decode_chat_response(*read);
        if (!message) {
            ended_ = true;
            return std::unexpected(from_status({rpc_channel::status_internal, message.error()}));
        }
        auto event = ChatStreamEvent::from_response(std::move(*message));
        // An answer that maps to no event is skipped, since returning nothing would tell the
        // caller that the stream is over.
        if (!event) continue;
        // The turn is over: nothing after its completion is read.
        if (std::holds_alternative<ChatStreamEvent::Complete>(event->value)) ended_ = true;
        return std::move(*event);
    }
    // Reached on the call after the last event or error; this drops the stream's hold on the Call.
    call_.reset();
    return std::nullopt;
}

TorvaneResult<ChatChunkStream> grpc_chat_stream(std::string_view grpc_url, std::string_view token,
                                                const ChatSendRequest& request,
                                                const std::function<void(std::function<void()>)>& started) {
    auto channel = rpc_channel::make_channel(grpc_url);
    if (!channel) {
        const auto& error = channel.error();
        // Each kind has to return, because the code below dereferences the channel.
        switch (error.kind) {
        case rpc_channel::ChannelError::Kind::Address:
            return std::unexpected(TorvaneError::config("Invalid gRPC endpoint: " + error.reason));
        case rpc_channel::ChannelError::Kind::Cleartext:
            return std::unexpected(TorvaneError::config(error.reason));
        case rpc_channel::ChannelError::Kind::Tls:
        case rpc_channel::ChannelError::Kind::Module:
            return std::unexpected(TorvaneError::http(503, "gRPC connection failed: " + error.reason));
        }
    }
    if (auto down = (*channel)->connect(kConnectWait))
        return std::unexpected(TorvaneError::http(503, "gRPC connection failed: " + *down));
    auto bearer = bearer_metadata(token);
    if (!bearer) return std::unexpected(std::move(bearer).error());

    auto call = std::make_shared<ChatChunkStream::Call>();
    call->channel = std::move(*channel);
    call->stream = call->channel->call({.method = kChatStreamMethod, .metadata = {{"authorization", *bearer}}});
    // Handed out after `stream` is set, which the canceller dereferences, and before start(), so
    // the caller can already cancel while the call is starting or waiting for its first answer.
    if (started) started(canceller_of(call));
    const auto not_ready = [&] {
        rpc_channel::CallStatus status = call->stream->finish();
        // A step can fail although the status reads 0; it is replaced so that the caller's error
        // does not describe a success.
        if (status.code == 0) status = {rpc_channel::status_unknown, "Service was not ready: the call did not start"};
        return std::unexpected(from_status({status.code, status.message}));
    };
    if (call->stream->start() != rpc_channel::Step::Done) return not_ready();
    // The request side stays open until the answers are no longer read.
    if (call->stream->write(encode_chat_request(request), false) != rpc_channel::Step::Done) return not_ready();
    // A call the service refuses ends before its first answer.
    auto first = call->read();
    if (!first) {
        // A clean end without any answer is not a failure: the stream is returned with `first`
        // empty, and next() goes on to read().
        if (first.error().code != 0) return std::unexpected(from_status({first.error().code, first.error().message}));
    } else {
        call->first = std::move(*first);
    }
    return ChatChunkStream(std::move(call));
}

} // namespace torvane_sdk
