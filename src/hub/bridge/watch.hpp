#pragma once
// The agent bridge's Watch call: one server stream of frames about the other
// computers, read on the caller's thread until it ends, fails, goes quiet or is
// cancelled from another thread.

#include "hub/bridge/client.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <mutex>
#include <string_view>

namespace tallowin::hub::bridge {

inline constexpr int status_cancelled = 1;

// Lets another thread end a running watch; a cancel before the call starts
// makes the call end at once.
class WatchCancel {
public:
    void cancel();
    [[nodiscard]] bool cancelled() const;

private:
    friend class WatchCallScope;
    mutable std::mutex mutex_;
    rpc_channel::Call* call_ = nullptr;
    bool cancelled_ = false;
};

// Hands every decoded frame to `on_frame` (false ends the call, as a clean
// end). Ends clean when the hub closes the stream; otherwise with its status,
// status 4 "the agent bridge went quiet" when no frame came for `quiet`, or
// status 1 once cancelled. A frame that cannot be decoded ends the call with
// status 13 and the decoder's sentence.
[[nodiscard]] std::expected<void, CallStatus> watch(const BridgeClient& client, std::string_view instance_id,
                                                    std::chrono::milliseconds quiet, WatchCancel& cancel,
                                                    const std::function<bool(WatchFrame)>& on_frame);

} // namespace tallowin::hub::bridge
