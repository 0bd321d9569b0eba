#include "hub/bridge/watch.hpp"

#include "hub/bridge/codec.hpp"

namespace tallowin::hub::bridge {

namespace {

constexpr const char* watch_method = "/sh.halvane.rig.v1.AgentBridge/Watch";

} // namespace

// Registers the running call for the call's lifetime.
class WatchCallScope {
public:
    WatchCallScope(WatchCancel& cancel, rpc_channel::Call& call) : cancel_(cancel) {
        const std::lock_guard lock(cancel_.mutex_);
        cancel_.call_ = &call;
        if (cancel_.cancelled_) call.cancel();
    }
    ~WatchCallScope() {
        const std::lock_guard lock(cancel_.mutex_);
        cancel_.call_ = nullptr;
    }
    WatchCallScope(const WatchCallScope&) = delete;
    WatchCallScope& operator=(const WatchCallScope&) = delete;

private:
    WatchCancel& cancel_;
};

void WatchCancel::cancel() {
    const std::lock_guard lock(mutex_);
    cancelled_ = true;
    if (call_) call_->cancel();
}

bool WatchCancel::cancelled() const {
    const std::lock_guard lock(mutex_);
    return cancelled_;
}

std::expected<void, CallStatus> watch(const BridgeClient& client, std::string_view instance_id,
                                      std::chrono::milliseconds quiet, WatchCancel& cancel,
                                      const std::function<bool(WatchFrame)>& on_frame) {
    const std::string bytes = encode(WatchRequest{std::string(instance_id)});
    const auto call = client.channel->call(
        {.method = watch_method, .metadata = {{"authorization", client.authorization}}, .quiet = quiet});
    const WatchCallScope scope(cancel, *call);

    std::optional<CallStatus> ended;
    bool stopped = false;
    rpc_channel::Step step = call->start();
    if (step == rpc_channel::Step::Done) step = call->write(bytes, true);
    while (step == rpc_channel::Step::Done) {
        std::string reply;
        step = call->read(reply);
        if (step != rpc_channel::Step::Done) break;
        auto frame = decode_watch_frame(reply);
        if (!frame) {
            ended = CallStatus{status_internal, std::move(frame.error())};
            call->cancel();
            break;
        }
        if (!on_frame(std::move(*frame))) {
            stopped = true;
            call->cancel();
            break;
        }
    }
    if (step == rpc_channel::Step::Quiet) ended = CallStatus{status_deadline_exceeded, "the agent bridge went quiet"};
    const CallStatus status = call->finish();

    if (ended) return std::unexpected(std::move(*ended));
    if (stopped) return {};
    if (cancel.cancelled()) return std::unexpected(CallStatus{status_cancelled, "the watch was stopped"});
    if (status.code != 0) return std::unexpected(status);
    return {};
}

} // namespace tallowin::hub::bridge
