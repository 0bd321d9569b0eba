/*
 * Holds the shared state between a connection's host calls and its background tasks, and takes it
 * apart again. StreamEntry::make gives each half that exists a buffer and starts its task;
 * received bytes leave through take_front, while queued ones are taken by the writer task.
 * Teardown stops the tasks first and then empties the buffers, so that a late network answer can't
 * refill them.
 */
#include "zemlar-workload/egress/streams.hpp"

#include "zemlar-workload/egress/tasks.hpp"
#include "zemlar-workload/wake.hpp"

#include <algorithm>
#include <chrono>

namespace zemlar_workload {

ConnectionShared::ConnectionShared(std::shared_ptr<EgressBufferPool> pool, std::shared_ptr<WakeSlot> w, bool streams)
    : wake(std::move(w)), holder(std::move(pool)), streams_allowed(streams) {}

std::optional<std::string> ConnectionShared::ended() {
    std::lock_guard lock(mutex);
    return close_error;
}

void ConnectionShared::end_with(std::string text) {
    {
        std::lock_guard lock(mutex);
        if (!close_error) close_error = std::move(text);
    }
    // Sent after the lock is released, so a woken machine doesn't run straight into the held
    // mutex.
    signal();
}

void ConnectionShared::discard_queues() {
    std::lock_guard lock(mutex);
    datagrams.clear();
    accept_queue.clear();
    // The parked callback owns the accept task, which owns this object; clearing it breaks that
    // cycle.
    accept_room = nullptr;
    holder.give(0, UINT64_MAX);
}

void ConnectionShared::touch() {
    last_activity.store(std::chrono::steady_clock::now().time_since_epoch().count());
}

void ConnectionShared::signal() const {
    if (wake) wake->wake();
}

// With chunks of 5 and 3 bytes and n = 6, the loop takes 5 and then 1, leaving front_taken at 1
// and buffered at 2. Pool credit isn't returned here.
std::vector<uint8_t> RecvBuffer::take_front(uint64_t n) {
    // A whole first chunk that is all that is asked for moves out uncopied.
    if (!chunks.empty() && front_taken == 0 && chunks.front().size() <= n &&
        (chunks.size() == 1 || chunks.front().size() == n)) {
        std::vector<uint8_t> out = std::move(chunks.front());
        chunks.pop_front();
        buffered -= out.size();
        return out;
    }
    std::vector<uint8_t> out;
    out.reserve(size_t(std::min(n, buffered)));
    while (out.size() < n && !chunks.empty()) {
        std::vector<uint8_t>& front = chunks.front();
        const size_t take = std::min<size_t>(size_t(n) - out.size(), front.size() - front_taken);
        out.insert(out.end(), front.begin() + ptrdiff_t(front_taken), front.begin() + ptrdiff_t(front_taken + take));
        front_taken += take;
        if (front_taken == front.size()) {
            chunks.pop_front();
            front_taken = 0;
        }
    }
    buffered -= out.size();
    return out;
}

void RecvBuffer::discard() {
    std::lock_guard lock(mutex);
    chunks.clear();
    front_taken = 0;
    buffered = 0;
    // The callback holds the reader task, and the task holds this buffer, so a parked reader would
    // otherwise keep both alive.
    room = nullptr;
    holder.give(0, UINT64_MAX);
}

void SendQueue::discard() {
    {
        std::lock_guard lock(mutex);
        // Must come before unsent is zeroed, as it is the count of bytes to return.
        holder.give(1, unsent);
        chunks.clear();
        unsent = 0;
        finished = true;
    }
    // A chunk still in flight gives its bytes back when the network is done with it.
    drained.notify_all();
}

StreamEntry StreamEntry::make(EgressStreamHalves halves, bool opened_here,
                              const std::shared_ptr<EgressBufferPool>& pool, const std::shared_ptr<WakeSlot>& wake) {
    StreamEntry entry;
    entry.opened_here = opened_here;
    if (halves.recv) {
        entry.recv = std::make_shared<RecvBuffer>(pool);
        entry.reader = egress::start_reader(entry.recv, std::move(halves.recv), wake);
    }
    if (halves.send) {
        entry.send = std::make_shared<SendQueue>(pool);
        entry.writer = egress::start_writer(entry.send, std::move(halves.send));
    }
    // A one-way stream has nothing to finish on its missing side.
    entry.read_finished = !entry.recv;
    entry.write_finished = !entry.send;
    return entry;
}

// A moved-from entry has null pointers here, hence the checks.
StreamEntry::~StreamEntry() {
    if (reader) reader->stop();
    if (recv) recv->discard();
}

void StreamEntry::discard() {
    if (reader) reader->stop();
    if (writer) writer->stop();
    if (recv) recv->discard();
    if (send) send->discard();
}

} // namespace zemlar_workload
