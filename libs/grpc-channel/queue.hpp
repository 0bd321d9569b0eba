#pragma once
// The two steps every hand-made call on a completion queue of its own takes:
// wait for its one operation, and at the end shut the queue and drain it so
// nothing it still holds outlives it. grpc++ stays in queue.cpp.

namespace grpc {
class CompletionQueue;
}

namespace rpc_channel {

// Waits for the one operation in flight: whether it went through.
bool next_ok(grpc::CompletionQueue& queue);

// Shuts the queue and takes every event left on it.
void shut_down_and_drain(grpc::CompletionQueue& queue);

} // namespace rpc_channel
