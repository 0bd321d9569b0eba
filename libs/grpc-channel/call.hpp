#pragma once
// One gRPC call in flight, made by hand on a completion queue of its own: one
// operation at a time, each waited for before the next. grpc++ stays in the
// gRPC module.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

struct CallOptions {
    std::string method; // "/package.Service/Method"
    std::vector<std::pair<std::string, std::string>> metadata;
    // The whole call's limit; none lets it run until it ends or is cancelled.
    std::optional<std::chrono::milliseconds> deadline;
    // How long one operation may wait; past it the call is cancelled and the
    // operation ends as Quiet. None waits for as long as the call lasts.
    std::optional<std::chrono::milliseconds> quiet;
};

enum class Step { Done, Failed, Quiet };

class Call {
  public:
    Call() = default;
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    // A call started and not finished is cancelled and finished; nothing it
    // holds outlives it.
    virtual ~Call() = default;

    virtual Step start() = 0;
    // `last` half-closes the request side with the message.
    virtual Step write(std::string_view message, bool last) = 0;
    // The next message into `message`; Failed at the end of the stream too.
    virtual Step read(std::string& message) = 0;
    // Ends the call at once as cancelled; safe from any thread.
    virtual void cancel() = 0;
    // Waits for the call's status; later calls give the same one.
    virtual CallStatus finish() = 0;
};

} // namespace rpc_channel
