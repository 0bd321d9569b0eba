#pragma once
// One unary gRPC call made by hand: request bytes out, reply bytes back, on a
// completion queue of the call's own. grpc++ stays in unary.cpp.

#include <chrono>
#include <expected>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace grpc {
class Channel;
}

namespace rpc_channel {

inline constexpr int status_unknown = 2;
inline constexpr int status_deadline_exceeded = 4;
inline constexpr int status_resource_exhausted = 8;
inline constexpr int status_out_of_range = 11;
inline constexpr int status_internal = 13;
inline constexpr int status_unavailable = 14;

// A finished call's gRPC status code (0 to 16) and message.
struct CallStatus {
    int code = 0;
    std::string message;
    friend bool operator==(const CallStatus&, const CallStatus&) = default;
};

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
[[nodiscard]] std::expected<std::string, CallStatus> unary_call(const std::shared_ptr<grpc::Channel>& channel,
                                                                const UnaryRequest& request);

} // namespace rpc_channel
