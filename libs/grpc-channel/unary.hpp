#pragma once
// One unary gRPC call: request bytes out, reply bytes back.

#include "grpc-channel/channel.hpp"

#include <chrono>
#include <expected>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rpc_channel {

struct UnaryRequest {
    std::string_view method; // "/package.Service/Method"
    std::string_view message;
    std::chrono::milliseconds deadline;
    std::vector<std::pair<std::string, std::string>> metadata;
    // Once asked, the call ends at once as cancelled (status 1).
    std::stop_token stop;
};

// The reply message's bytes, or how the call ended. A reply without a message
// is status 13; a reply over the channel's limit is status 11, never the
// server's own status 8.
[[nodiscard]] std::expected<std::string, CallStatus> unary_call(const std::shared_ptr<Channel>& channel,
                                                                const UnaryRequest& request);

} // namespace rpc_channel
