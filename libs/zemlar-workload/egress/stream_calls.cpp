// The calls that move data on an open connection. Each looks at one lock at
// a time and never waits while holding one; a wait is bounded by the call's
// wait budget.
#include "zemlar-workload/egress/connection.hpp"
#include "zemlar-workload/egress/state.hpp"
#include "zemlar-workload/egress/tasks.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/run_host.hpp"
#include "zemlar-workload/saturating.hpp"
#include "zemlar-workload/wait.hpp"

#include "base/rt.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <future>

namespace zemlar_workload::egress {

namespace {

using namespace std::chrono_literals;

// How long one look at a wait's condition sleeps: a notification between the
// look and the wait is missed for at most this long.
constexpr std::chrono::milliseconds kStreamWaitSlice{10};

// Callers run check_connection first and return on a refusal; at() throws for an id that isn't in
// the table.
EgressConnection& connection_entry(RunHost& run, uint32_t id) { return *run.machine->egress->connections.at(id); }

// Ids wrap around without handing out 0 or one still in use. After 4294967295 the counter becomes
// 0 and is set to 1, and the loop steps over streams that are still in the table.
uint32_t take_stream_id(EgressConnection& entry) {
    uint32_t id = entry.next_stream++;
    while (id == 0 || entry.streams.contains(id))
        id = entry.next_stream++;
    if (entry.next_stream == 0) entry.next_stream = 1;
    return id;
}

// Erases the streams that are done, and gives the slots of accepted ones back to the connection.
// References into an erased entry dangle afterwards, so callers finish with their StreamEntry
// before calling this.
void prune_finished(EgressConnection& entry) {
    uint64_t accepted_gone = 0;
    for (auto it = entry.streams.begin(); it != entry.streams.end();) {
        if (!it->second.done()) {
            ++it;
            continue;
        }
        // Read before the erase, which destroys the entry. Streams opened here don't count in
        // live_accepted; open_stream counts those from the table.
        if (!it->second.opened_here) ++accepted_gone;
        it = entry.streams.erase(it);
    }
    if (accepted_gone == 0) return;
    std::function<void()> room;
    {
        std::lock_guard lock(entry.shared->mutex);
        entry.shared->live_accepted -= std::min(entry.shared->live_accepted, accepted_gone);
        room = std::move(entry.shared->accept_room);
        // A moved-from std::function is in an unspecified state, so it is cleared explicitly to
        // keep the callback from being posted twice.
        entry.shared->accept_room = nullptr;
    }
    if (room) base::rt::runtime().post(std::move(room));
}

std::string stream_not_open(uint32_t stream) {
    return fmt::format("egress_io: stream {} is not open on this connection", stream);
}

// The budget's refusal a read answers after what is already waiting.
std::optional<std::string> read_budget_state(const RunHost& run) {
    if (auto day = Grant::check_day(run.grant, RungKind::Egress)) return day;
    return Grant::peek_budget(run.grant, RungKind::Egress);
}

// Received bytes are recorded after the fact and can't be refused here; without a grant there is
// no booking.
void book_bytes_in(RunHost& run, uint64_t n) {
    if (run.grant.has_grant() && n > 0) run.grant.meter->book(RungKind::Egress, n);
}

// Until `ready` holds or `deadline` passes, looking again after each
// notification of `wait(slice)`; false on the deadline or the thread's stop.
template <class Ready, class Wait> bool wait_for_room(MonotonicInstant deadline, Ready ready, Wait wait) {
    // The condition is tested before the deadline, so a call with no time left still gets one try.
    // `ready` may have a side effect, such as taking pool memory, because the loop returns as soon
    // as it succeeds.
    for (;;) {
        if (ready()) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline || wasm::wasi::stop_raised()) return false;
        // Rounded up so that the last fraction still sleeps: 0.3 ms left gives a 1 ms wait, where
        // rounding down would give 0 and spin.
        wait(std::min(kStreamWaitSlice, std::chrono::ceil<std::chrono::milliseconds>(deadline - now)));
    }
}

} // namespace

// Asks the link for a stream and blocks until it answers or the wait budget runs out. The id is
// taken and the entry added after the halves have arrived, so a failed open leaves nothing in the
// table.
std::expected<uint32_t, std::string> open_stream(RunHost& run, uint32_t id, bool bidi) {
    if (auto refused = check_connection(run, id, Need::Streams)) return std::unexpected(std::move(*refused));
    const std::chrono::nanoseconds budget = wait_budget(run);
    EgressConnection& entry = connection_entry(run, id);
    if (auto ended = entry.closed_text()) return std::unexpected(std::move(*ended));
    // Pruned before counting, so finished streams don't hold up a new one.
    prune_finished(entry);
    const auto here =
        std::count_if(entry.streams.begin(), entry.streams.end(), [](const auto& s) { return s.second.opened_here; });
    if (uint64_t(here) >= kStreamsOpenedHere)
        return std::unexpected(
            fmt::format("egress_budget: {} streams at once on one connection; finish one first", kStreamsOpenedHere));
    if (budget <= 0ns)
        return std::unexpected(std::string("egress_timeout: this call has no time left to open a stream"));
    // Shared with the callback, because the answer may come after this call has timed out. The
    // promise is then still there to be set, and the late halves are dropped with it.
    auto promise = std::make_shared<std::promise<std::expected<EgressStreamHalves, EgressError>>>();
    auto opened = promise->get_future();
    entry.link->open_stream(bidi, [promise](auto answer) { promise->set_value(std::move(answer)); });
    if (!wait_on(opened, std::chrono::steady_clock::now() + budget))
        return std::unexpected(fmt::format("egress_timeout: {} isn't taking a new stream yet; try again", entry.name));
    auto halves = opened.get();
    if (!halves) return std::unexpected(halves.error().message());
    const EgressHost& host = *run.machine->egress;
    const uint32_t stream = take_stream_id(entry);
    entry.streams.emplace(stream, StreamEntry::make(std::move(*halves), true, host.pool, host.wake));
    return stream;
}

// Queues the bytes for the stream's writer and does not wait for them to be sent. The order is:
// minute's figure, room in the queue, pool memory, grant charge, then the queue itself. Waiting
// comes before charging, so a timeout costs the grant nothing. An empty write skips the budget and
// the pool and can still carry `fin`.
std::expected<void, std::string> write(RunHost& run, uint32_t id, uint32_t stream, std::vector<uint8_t> bytes,
                                       bool fin) {
    if (auto refused = check_connection(run, id, Need::Streams)) return std::unexpected(std::move(*refused));
    if (bytes.size() > kMaxWrite)
        return std::unexpected(fmt::format("egress_too_large: one write may carry {} bytes", kMaxWrite));
    EgressConnection& entry = connection_entry(run, id);
    if (auto ended = entry.closed_text()) return std::unexpected(std::move(*ended));
    auto found = entry.streams.find(stream);
    if (found == entry.streams.end()) return std::unexpected(stream_not_open(stream));
    StreamEntry& s = found->second;
    if (!s.send)
        return std::unexpected(fmt::format("egress_io: stream {} was opened by the far end to send only", stream));
    const std::string finished = fmt::format("egress_io: stream {} is already finished", stream);
    if (s.write_finished) return std::unexpected(finished);
    SendQueue& queue = *s.send;
    {
        std::lock_guard lock(queue.mutex);
        if (queue.error) return std::unexpected(*queue.error);
    }
    EgressHost& host = *run.machine->egress;
    const uint64_t n = bytes.size();
    if (n > 0)
        if (auto refused = host.check_bytes_out(run.grant, n)) return std::unexpected(std::move(*refused));
    // One deadline covers both waits below; time spent on the queue is gone for the pool.
    const MonotonicInstant deadline = std::chrono::steady_clock::now() + wait_budget(run);
    const std::string not_taking = fmt::format("egress_timeout: {} isn't taking data yet; try again", entry.name);

    std::optional<std::string> ended;
    const bool room = wait_for_room(
        deadline,
        [&] {
            std::lock_guard lock(queue.mutex);
            if (queue.error)
                ended = queue.error;
            else if (queue.finished)
                ended = finished;
            // An empty queue accepts a write whatever the window says, so one larger than
            // kStreamWindow can't wait forever. Otherwise the queued bytes and the new ones must
            // fit the window together.
            return ended || queue.unsent == 0 || queue.unsent + n <= kStreamWindow;
        },
        [&](std::chrono::milliseconds slice) { queue.drained.wait_for(slice); });
    // Tested before `room`, since an ended stream also makes the wait succeed.
    if (ended) return std::unexpected(std::move(*ended));
    if (!room) return std::unexpected(not_taking);
    // The take is all or nothing, so a wait that runs out leaves no memory to return. Counter 1 of
    // the holder is the sending side; read gives back on counter 0.
    if (n > 0 && !wait_for_room(
                     deadline, [&] { return queue.holder.take(1, n); },
                     [&](std::chrono::milliseconds slice) { host.pool->wait_freed(slice); }))
        return std::unexpected(not_taking);
    if (n > 0)
        if (auto charged = Grant::charge_amount(run.grant, RungKind::Egress, n); !charged) {
            // The memory was taken just above and no chunk will carry it, so it must go back here.
            queue.holder.give(1, n);
            return std::unexpected(std::move(charged).error());
        }
    {
        // The last bytes and the request to finish go in under one lock, so the writer can't see
        // the finish without the data before it.
        std::lock_guard lock(queue.mutex);
        if (n > 0) {
            queue.chunks.push_back(std::move(bytes));
            queue.unsent += n;
        }
        if (fin) queue.fin_requested = true;
    }
    // Comes after the unlock, when the chunk and the finish request are already in the queue.
    s.writer->kick();
    if (fin) s.write_finished = true;
    entry.bytes_out = saturating_add(entry.bytes_out, n);
    // May erase this stream, so `s` and `queue` must not be used past this point.
    prune_finished(entry);
    if (n > 0) host.book_bytes_out(n);
    return {};
}

// Takes what is buffered without waiting. An empty result with false means nothing is there yet,
// while true marks the end of the stream. The connection's end is asked about after the buffer has
// yielded nothing, so data that arrived before it can still be read.
std::expected<std::pair<std::vector<uint8_t>, bool>, std::string> read(RunHost& run, uint32_t id, uint32_t stream,
                                                                       uint32_t max) {
    if (auto refused = check_connection(run, id, Need::Streams)) return std::unexpected(std::move(*refused));
    const std::optional<std::string> refused = read_budget_state(run);
    const std::optional<uint64_t> limit = Grant::remaining(run.grant, RungKind::Egress);
    EgressConnection& entry = connection_entry(run, id);
    auto found = entry.streams.find(stream);
    if (found == entry.streams.end()) return std::unexpected(stream_not_open(stream));
    StreamEntry& s = found->second;
    if (!s.recv) return std::unexpected(fmt::format("egress_io: stream {} only sends", stream));
    uint64_t take = 0;
    // A max of 0 asks for one byte. With 500 bytes left in the grant and a max of 4096, at most
    // 500 are taken. Under a budget refusal `take` stays 0, and the refusal is reported further
    // down, after the stream's own error or end and the connection's end.
    if (!refused) take = std::min<uint64_t>({max == 0 ? 1 : max, kMaxRead, limit.value_or(UINT64_MAX)});

    RecvBuffer& buffer = *s.recv;
    std::vector<uint8_t> bytes;
    bool fin = false;
    std::optional<std::string> error;
    std::function<void()> room;
    {
        std::lock_guard lock(buffer.mutex);
        bytes = buffer.take_front(take);
        if (!bytes.empty()) {
            // This takes the pool's lock while the buffer's is held. Pool code must therefore not
            // lock a buffer while holding its own mutex, or the two could deadlock.
            buffer.holder.give(0, bytes.size());
            room = std::move(buffer.room);
            buffer.room = nullptr;
        }
        // Held back until the buffer is empty: with 300 bytes buffered and 200 taken, the finish
        // waits for a later read. The read that takes the last bytes can report it along with
        // them.
        fin = buffer.fin_seen && buffer.buffered == 0;
        error = buffer.error;
    }
    // Posted after the unlock, so the job can lock the buffer itself.
    if (room) base::rt::runtime().post(std::move(room));
    if (bytes.empty()) {
        // An error surfaces once no bytes come out, so data received before it is delivered first.
        // A finish already seen outranks it.
        if (error && !fin) {
            s.read_finished = true;
            prune_finished(entry);
            return std::unexpected(std::move(*error));
        }
        if (!fin) {
            if (auto ended = entry.shared->ended()) return std::unexpected(std::move(*ended));
            if (refused) return std::unexpected(*refused);
            return std::pair{std::vector<uint8_t>{}, false};
        }
    }
    if (fin) s.read_finished = true;
    entry.bytes_in = saturating_add(entry.bytes_in, bytes.size());
    // Follows the setting of read_finished, so a stream that is now done leaves the table in this
    // same call; `s` is not used after it.
    prune_finished(entry);
    book_bytes_in(run, bytes.size());
    return std::pair{std::move(bytes), fin};
}

// Hands out the oldest stream the far end opened, or nothing if none waits. Queued streams are
// still given out after the connection has ended, as the end is looked at once the queue is empty.
std::expected<std::optional<std::pair<uint32_t, bool>>, std::string> accept_stream(RunHost& run, uint32_t id) {
    if (auto refused = check_connection(run, id, Need::Streams)) return std::unexpected(std::move(*refused));
    EgressConnection& entry = connection_entry(run, id);
    std::optional<EgressStreamHalves> next;
    {
        std::lock_guard lock(entry.shared->mutex);
        if (!entry.shared->accept_queue.empty()) {
            next = std::move(entry.shared->accept_queue.front());
            entry.shared->accept_queue.pop_front();
            // Raised under the same lock as the removal from the queue; prune_finished lowers it
            // when the stream is done.
            ++entry.shared->live_accepted;
        }
    }
    if (!next) {
        if (auto ended = entry.shared->ended()) return std::unexpected(std::move(*ended));
        return std::nullopt;
    }
    // Read before `next` is moved into the table entry.
    const bool bidi = next->bidi;
    const EgressHost& host = *run.machine->egress;
    const uint32_t stream = take_stream_id(entry);
    entry.streams.emplace(stream, StreamEntry::make(std::move(*next), false, host.pool, host.wake));
    return std::pair{stream, bidi};
}

std::expected<void, std::string> send_datagram(RunHost& run, uint32_t id, std::span<const uint8_t> bytes) {
    if (auto refused = check_connection(run, id, Need::Datagrams)) return std::unexpected(std::move(*refused));
    EgressConnection& entry = connection_entry(run, id);
    if (auto ended = entry.closed_text()) return std::unexpected(std::move(*ended));
    const std::optional<uint32_t> largest = entry.link->max_datagram();
    if (!largest) return std::unexpected(fmt::format("egress_refused: {} takes no datagrams", entry.name));
    if (bytes.size() > *largest)
        return std::unexpected(
            fmt::format("egress_too_large: a datagram to {} may be {} bytes now", entry.name, *largest));
    // The minute's window and the grant are charged for the overhead of a UDP datagram too, while
    // the connection's bytes_out counts the payload alone.
    const uint64_t counted = bytes.size() + (entry.kind == ConnectionKind::Udp ? kUdpOverhead : 0);
    EgressHost& host = *run.machine->egress;
    if (auto refused = host.check_bytes_out(run.grant, counted)) return std::unexpected(std::move(*refused));
    auto ticket = Grant::charge_amount(run.grant, RungKind::Egress, counted);
    if (!ticket) return std::unexpected(std::move(ticket).error());
    if (auto sent = entry.link->send_datagram(bytes); !sent) {
        // The charge is made before the send, so a failed send settles it at 0 bytes. Nothing has
        // been booked in the minute's window by then.
        Grant::settle(run.grant, *ticket, 0);
        return std::unexpected(sent.error().message());
    }
    entry.bytes_out = saturating_add(entry.bytes_out, bytes.size());
    host.book_bytes_out(counted);
    return {};
}

// A budget refusal returns before the queue is touched, so the datagram stays there for a later
// call. An empty datagram comes back as an empty vector, distinct from nullopt, which means none
// is waiting.
std::expected<std::optional<std::vector<uint8_t>>, std::string> recv_datagram(RunHost& run, uint32_t id) {
    if (auto refused = check_connection(run, id, Need::Datagrams)) return std::unexpected(std::move(*refused));
    if (auto refused = read_budget_state(run)) return std::unexpected(std::move(*refused));
    EgressConnection& entry = connection_entry(run, id);
    std::optional<std::vector<uint8_t>> datagram;
    {
        std::lock_guard lock(entry.shared->mutex);
        if (!entry.shared->datagrams.empty()) {
            datagram = std::move(entry.shared->datagrams.front());
            entry.shared->datagrams.pop_front();
            // The pool's memory is released by payload size, under the connection's lock and then
            // the pool's, the same nesting as in read.
            entry.shared->holder.give(0, datagram->size());
        }
    }
    if (!datagram) {
        if (auto ended = entry.shared->ended()) return std::unexpected(std::move(*ended));
        return std::nullopt;
    }
    entry.bytes_in = saturating_add(entry.bytes_in, datagram->size());
    // Booked with the same overhead as on the way out, so an empty UDP datagram still costs
    // kUdpOverhead.
    book_bytes_in(run, datagram->size() + (entry.kind == ConnectionKind::Udp ? kUdpOverhead : 0));
    return datagram;
}

} // namespace zemlar_workload::egress
