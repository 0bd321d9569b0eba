#pragma once
// What a connection's host calls share with its background tasks: the
// queue of streams the far end opened, the datagrams that came, and each
// stream's two halves: bytes received and not read yet, bytes queued and not
// sent yet. Each has its own lock; a host call holds one at a time and never
// across a wait, and the pool's lock may be taken under any of them.

#include "zemlar-workload/egress/carrier.hpp"
#include "zemlar-workload/egress/pool.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zemlar_workload {

class WakeSlot;

namespace egress {
inline constexpr uint64_t kStreamWindow = 256ull << 10; // buffered each way per stream
inline constexpr uint64_t kNetworkRead = 64ull << 10;
inline constexpr uint64_t kMaxWrite = 262'144;
inline constexpr uint64_t kMaxRead = 262'144;
inline constexpr uint32_t kStreamsOpenedHere = 8;
inline constexpr uint32_t kStreamsFromFarEnd = 8;
inline constexpr size_t kDatagramsQueued = 64;
inline constexpr uint64_t kUdpOverhead = 48;
} // namespace egress

struct ConnectionShared {
    ConnectionShared(std::shared_ptr<EgressBufferPool> pool, std::shared_ptr<WakeSlot> wake, bool streams_allowed);

    std::mutex mutex;
    std::deque<EgressStreamHalves> accept_queue;
    uint64_t live_accepted = 0;
    std::deque<std::vector<uint8_t>> datagrams;
    uint64_t dropped_datagrams = 0;
    std::optional<std::string> close_error; // set once
    std::function<void()> accept_room;      // the accept task, parked until room frees
    const std::shared_ptr<WakeSlot> wake;
    EgressBufferPool::Holder holder; // of the queued datagrams
    const bool streams_allowed;
    std::atomic<int64_t> last_activity{0}; // steady-clock nanoseconds of the last datagram either way

    // A datagram went or came now.
    void touch();

    // The close error, read under the lock.
    [[nodiscard]] std::optional<std::string> ended();
    // Sets the close error unless one is set, and wakes the machine.
    void end_with(std::string text);
    // Empties the datagram and accept queues; the datagrams' bytes go back to the pool.
    void discard_queues();
    void signal() const;
};

struct RecvBuffer {
    explicit RecvBuffer(std::shared_ptr<EgressBufferPool> pool) : holder(std::move(pool)) {}

    std::mutex mutex;
    std::deque<std::vector<uint8_t>> chunks;
    size_t front_taken = 0; // of chunks.front()
    uint64_t buffered = 0;
    bool fin_seen = false;
    std::optional<std::string> error;
    std::function<void()> room;      // the reader task, parked while the buffer is full
    EgressBufferPool::Holder holder; // index 0

    // Up to `n` bytes from the front; the caller holds the lock.
    [[nodiscard]] std::vector<uint8_t> take_front(uint64_t n);
    void discard();
};

struct SendQueue {
    explicit SendQueue(std::shared_ptr<EgressBufferPool> pool) : holder(std::move(pool)) {}

    std::mutex mutex;
    std::deque<std::vector<uint8_t>> chunks;
    uint64_t unsent = 0;
    bool fin_requested = false;
    bool finished = false;
    bool writing = false; // the writer task has a chunk or the finish in flight
    std::optional<std::string> error;
    Broadcast drained;               // a chunk left, or the half ended
    EgressBufferPool::Holder holder; // index 1

    void discard();
};

class EgressTask;

struct StreamEntry {
    std::shared_ptr<RecvBuffer> recv; // none: opened here to send only
    std::shared_ptr<EgressTask> reader;
    std::shared_ptr<SendQueue> send; // none: opened by the far end to send only
    std::shared_ptr<EgressTask> writer;
    bool opened_here = false;
    bool read_finished = false;
    bool write_finished = false;

    // The halves' buffers with their tasks started.
    [[nodiscard]] static StreamEntry make(EgressStreamHalves halves, bool opened_here,
                                          const std::shared_ptr<EgressBufferPool>& pool,
                                          const std::shared_ptr<WakeSlot>& wake);
    StreamEntry() = default;
    StreamEntry(StreamEntry&&) noexcept = default;
    StreamEntry& operator=(StreamEntry&&) noexcept = default;
    // Stops the reader and gives back what was received; the writer goes on
    // sending what was queued, then finishes the stream.
    ~StreamEntry();

    [[nodiscard]] bool done() const { return (!recv || read_finished) && (!send || write_finished); }
    // Unsent and unread bytes dropped, both tasks stopped.
    void discard();
};

} // namespace zemlar_workload
