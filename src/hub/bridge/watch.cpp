#include "hub/bridge/watch.hpp"

#include "grpc-channel/channel.hpp"
#include "grpc-channel/queue.hpp"
#include "hub/bridge/codec.hpp"

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/byte_buffer.h>

namespace tallowin::hub::bridge {

namespace {

constexpr const char* watch_method = "/sh.halvane.rig.v1.AgentBridge/Watch";

enum class WatchStep { Done, Failed, Quiet };

// One operation at a time; a quiet deadline cancels the call and still waits
// for the operation to come back, so nothing outlives the queue.
WatchStep wait_watch_step(grpc::CompletionQueue& queue, grpc::ClientContext& context, std::chrono::milliseconds quiet) {
    void* tag = nullptr;
    bool ok = false;
    const auto status = queue.AsyncNext(&tag, &ok, std::chrono::system_clock::now() + quiet);
    if (status == grpc::CompletionQueue::GOT_EVENT) return ok ? WatchStep::Done : WatchStep::Failed;
    if (status == grpc::CompletionQueue::SHUTDOWN) return WatchStep::Failed;
    context.TryCancel();
    (void)rpc_channel::next_ok(queue);
    return WatchStep::Quiet;
}

} // namespace

// Registers the running call's context for the call's lifetime.
class WatchCallScope {
public:
    WatchCallScope(WatchCancel& cancel, grpc::ClientContext& context) : cancel_(cancel) {
        const std::lock_guard lock(cancel_.mutex_);
        cancel_.context_ = &context;
        if (cancel_.cancelled_) context.TryCancel();
    }
    ~WatchCallScope() {
        const std::lock_guard lock(cancel_.mutex_);
        cancel_.context_ = nullptr;
    }
    WatchCallScope(const WatchCallScope&) = delete;
    WatchCallScope& operator=(const WatchCallScope&) = delete;

private:
    WatchCancel& cancel_;
};

void WatchCancel::cancel() {
    const std::lock_guard lock(mutex_);
    cancelled_ = true;
    if (context_) context_->TryCancel();
}

bool WatchCancel::cancelled() const {
    const std::lock_guard lock(mutex_);
    return cancelled_;
}

std::expected<void, CallStatus> watch(const BridgeClient& client, std::string_view instance_id,
                                      std::chrono::milliseconds quiet, WatchCancel& cancel,
                                      const std::function<bool(WatchFrame)>& on_frame) {
    const std::string bytes = encode(WatchRequest{std::string(instance_id)});
    grpc::Slice slice(bytes.data(), bytes.size());
    grpc::ByteBuffer out(&slice, 1);

    grpc::ClientContext context;
    context.AddMetadata("authorization", client.authorization);
    context.set_compression_algorithm(GRPC_COMPRESS_NONE);
    const WatchCallScope scope(cancel, context);

    grpc::CompletionQueue queue;
    grpc::GenericStub stub(client.channel);
    auto call = stub.PrepareCall(&context, watch_method, &queue);
    std::optional<CallStatus> ended;
    bool stopped = false;
    call->StartCall(nullptr);
    WatchStep step = wait_watch_step(queue, context, quiet);
    if (step == WatchStep::Done) {
        call->WriteLast(out, grpc::WriteOptions(), nullptr);
        step = wait_watch_step(queue, context, quiet);
    }
    while (step == WatchStep::Done) {
        grpc::ByteBuffer reply;
        call->Read(&reply, nullptr);
        step = wait_watch_step(queue, context, quiet);
        if (step != WatchStep::Done) break;
        auto frame = decode_watch_frame(rpc_channel::bytes_of(reply));
        if (!frame) {
            ended = CallStatus{status_internal, std::move(frame.error())};
            context.TryCancel();
            break;
        }
        if (!on_frame(std::move(*frame))) {
            stopped = true;
            context.TryCancel();
            break;
        }
    }
    if (step == WatchStep::Quiet) ended = CallStatus{status_deadline_exceeded, "the agent bridge went quiet"};
    grpc::Status status;
    call->Finish(&status, nullptr);
    (void)rpc_channel::next_ok(queue);
    rpc_channel::shut_down_and_drain(queue);

    if (ended) return std::unexpected(std::move(*ended));
    if (stopped) return {};
    if (cancel.cancelled()) return std::unexpected(CallStatus{status_cancelled, "the watch was stopped"});
    if (!status.ok()) return std::unexpected(CallStatus{static_cast<int>(status.error_code()), status.error_message()});
    return {};
}

} // namespace tallowin::hub::bridge
