/*
 * Waits on and empties a completion queue behind declarations that need no grpc++ header, so
 * callers can include them cheaply.
 */
#include "grpc-channel/queue.hpp"

#include <grpcpp/completion_queue.h>

namespace rpc_channel {

bool next_ok(grpc::CompletionQueue& queue) {
    void* tag = nullptr;
    bool ok = false;
    return queue.Next(&tag, &ok) && ok;
}

void shut_down_and_drain(grpc::CompletionQueue& queue) {
    queue.Shutdown();
    void* tag = nullptr;
    bool ok = false;
    while (queue.Next(&tag, &ok)) {
    }
}

} // namespace rpc_channel
