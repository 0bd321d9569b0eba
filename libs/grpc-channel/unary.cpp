#include "grpc-channel/unary.hpp"

namespace rpc_channel {

namespace {

// grpc++ reports its own receive limit as resource exhausted, the code a
// server uses for "busy"; only its text tells the two apart.
bool over_the_receive_limit(const CallStatus& status) {
    return status.code == status_resource_exhausted && status.message.starts_with("Received message larger than max");
}

} // namespace

std::expected<std::string, CallStatus> unary_call(const std::shared_ptr<Channel>& channel,
                                                  const UnaryRequest& request) {
    const auto call = channel->call(
        {.method = std::string(request.method), .metadata = request.metadata, .deadline = request.deadline});
    const std::stop_callback cancel(request.stop, [&call] { call->cancel(); });
    std::string reply;
    const bool answered = call->start() == Step::Done && call->write(request.message, true) == Step::Done &&
                          call->read(reply) == Step::Done;
    CallStatus status = call->finish();

    if (over_the_receive_limit(status))
        return std::unexpected(CallStatus{status_out_of_range, std::move(status.message)});
    if (status.code != 0) return std::unexpected(std::move(status));
    if (!answered) return std::unexpected(CallStatus{status_internal, "Missing response message."});
    return reply;
}

} // namespace rpc_channel
