#pragma once
// grpc++ itself, for the code that links it: the gRPC module and the test
// servers. Nothing else includes this header.

#include <grpcpp/completion_queue.h>
#include <grpcpp/support/byte_buffer.h>

#include <string>
#include <vector>

namespace rpc_channel {

// A message's bytes in one piece (empty when they cannot be read).
inline std::string bytes_of(const grpc::ByteBuffer& buffer) {
    std::vector<grpc::Slice> slices;
    std::string out;
    if (!buffer.Dump(&slices).ok()) return out;
    out.reserve(buffer.Length());
    for (const grpc::Slice& slice : slices)
        out.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
    return out;
}

// Waits for the one operation in flight: whether it went through.
inline bool next_ok(grpc::CompletionQueue& queue) {
    void* tag = nullptr;
    bool ok = false;
    return queue.Next(&tag, &ok) && ok;
}

// Shuts the queue and takes every event left on it.
inline void shut_down_and_drain(grpc::CompletionQueue& queue) {
    queue.Shutdown();
    void* tag = nullptr;
    bool ok = false;
    while (queue.Next(&tag, &ok)) {
    }
}

} // namespace rpc_channel
