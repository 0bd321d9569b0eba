// What a connection's stream adds to moving bytes between two threads. Both
// run in the same process, so compare the pairs:
// - 64 MiB written and read back in 256 KiB calls through a stream whose far
//   end sends every byte straight back (host calls, pool credit, the writer
//   and reader tasks on the runtime) beside the same bytes through a
//   std::deque under a std::mutex between two threads; aim: at most 3×.
// - one take and give of EgressBufferPool beside one uncontended
//   std::mutex lock; aim: at most 2×.
// - the same 64 MiB through an egress flow's output and input streams over
//   the looped link, beside the same deque; aim: at most 3×.
// - a lookup and a flow admission with a full 1,024-entry address table
//   beside a linear scan of 1,024 addresses; aim: at most 2×.

#include "zemlar-workload/egress/connection.hpp"
#include "zemlar-workload/egress/flow.hpp"
#include "zemlar-workload/egress/flow_streams.hpp"
#include "zemlar-workload/egress/names.hpp"
#include "zemlar-workload/egress/pool.hpp"
#include "zemlar-workload/egress/state.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/run_host.hpp"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

using namespace zemlar_workload;
using namespace std::chrono_literals;

// One pass of the 64 MiB loops makes 256 calls of 256 KiB. The total is an exact multiple of the
// call size, so the counters that step by whole calls end right on it.
constexpr size_t kBenchCall = 256 * 1024;
constexpr size_t kBenchTotal = 64ull << 20;

// A stream whose far end hands every written chunk back as received bytes,
// cut to what each read asks for.
struct LoopedStream final : EgressSendHalf, EgressRecvHalf {
    // Guards chunks, reader and reader_max. It is released before a callback runs, because a
    // callback that called read or write again would lock a mutex its own thread still holds.
    std::mutex mutex;
    std::deque<std::vector<uint8_t>> chunks;
    // The read that is waiting for bytes, with its size limit in reader_max; empty when none
    // waits. There is room for one, so a new read takes the place of the last.
    LinkDone<Chunk> reader;
    size_t reader_max = 0;

    // Queues the data, then answers a waiting read from the front of the queue, and reports the
    // write as done last. With no read waiting, the data stays queued and the write is still done
    // at once.
    void write(std::vector<uint8_t> data, LinkDone<std::monostate> done) override {
        LinkDone<Chunk> ready;
        Chunk chunk;
        {
            std::lock_guard lock(mutex);
            chunks.push_back(std::move(data));
            ready = take_locked(chunk);
        }
        if (ready) ready(std::move(chunk));
        done(std::monostate{});
    }
    // Reports success and leaves the queue alone. The read side gets no end mark, so chunks
    // already written can still be read.
    void finish(LinkDone<std::monostate> done) override { done(std::monostate{}); }
    void read(size_t max, LinkDone<Chunk> done) override {
        LinkDone<Chunk> ready;
        Chunk chunk;
        {
            std::lock_guard lock(mutex);
            // The read is parked first even when bytes are queued, so take_locked serves both
            // orders: read before write and write before read.
            reader = std::move(done);
            reader_max = max;
            ready = take_locked(chunk);
        }
        if (ready) ready(std::move(chunk));
    }
    // The caller must hold the mutex. Fills chunk and hands back the callback to run once the lock
    // is gone, or an empty one when no read waits or nothing is queued; chunk is then untouched.
    LinkDone<Chunk> take_locked(Chunk& chunk) {
        if (!reader || chunks.empty()) return nullptr;
        std::vector<uint8_t>& front = chunks.front();
        if (front.size() <= reader_max) {
            // A chunk that fits the read is moved out whole, without copying its bytes.
            chunk.bytes = std::move(front);
            chunks.pop_front();
        } else {
            // A larger chunk is split. With 256 KiB in front and a read of at most 64 KiB, the
            // first 64 KiB are copied out and 192 KiB stay in front for the next read, which keeps
            // the byte order.
            chunk.bytes.assign(front.begin(), front.begin() + ptrdiff_t(reader_max));
            front.erase(front.begin(), front.begin() + ptrdiff_t(reader_max));
        }
        // Taking the callback also clears reader, so one read is never answered twice.
        return std::exchange(reader, nullptr);
    }
};

// A link with a single stream. Both halves given by open_stream are the same object, which is what
// makes written bytes come back on the receiving side. accept and the datagram receive never
// answer.
struct LoopedLink final : EgressLink {
    std::shared_ptr<LoopedStream> stream = std::make_shared<LoopedStream>();
    std::optional<std::string> protocol() const override { return "bench"; }
    std::optional<uint32_t> max_datagram() const override { return std::nullopt; }
    void open_stream(bool, LinkDone<EgressStreamHalves> done) override {
        done(EgressStreamHalves{.send = stream, .recv = stream, .bidi = true});
    }
    void accept(LinkDone<EgressStreamHalves>) override {}
    std::expected<void, EgressError> send_datagram(std::span<const uint8_t>) override { return {}; }
    void recv_datagram(LinkDone<std::vector<uint8_t>>) override {}
    void close(uint32_t, std::string_view, const LinkCloseFacts&) override {}
};

// Each connect, QUIC or TCP, gets a new link with its own queue, ready at once, so no network time
// enters the figures. A plain fetch gets an error.
struct LoopedCarrier final : EgressCarrier {
    EgressAllowance standing() const override { return {EgressAllowance::State::Available, 0s}; }
    PendingFetch fetch(EgressTarget, EgressRequest, FetchContext) override {
        return ready_fetch(std::unexpected(EgressError{}));
    }
    void report_refusal(const EgressRefusalReport&) override {}
    PendingLink connect_quic(EgressTarget, std::string, ConnectContext) override {
        return ready_link(std::make_shared<LoopedLink>());
    }
    PendingLink connect_tcp(EgressTarget, ConnectContext) override { return ready_link(std::make_shared<LoopedLink>()); }
};

// api.example.com granted for `kinds`, pinned at one public address.
Grant looped_grant(std::vector<std::string> kinds) {
    Grant g;
    g.is_signed = true;
    g.grid.mode = "open";
    g.rungs = {Rung{"egress", {}}};
    g.sites = {{"api.example.com", 443, std::move(kinds), {"203.0.113.7"}, 0}};
    return g;
}

// A run's socket state over the looped carrier.
struct FlowBenchRun {
    // The members below are initialised before this body runs, so host is already there when door
    // is made from it; door in turn must exist before the sockets state is created.
    FlowBenchRun() {
        auto grant = GrantContext{.grant = std::make_shared<const Grant>(looped_grant({"tcp"})),
                                  .meter = std::make_shared<HostRecord>(),
                                  .flags_taken_at = {}};
        door = EgressHost::for_run(host, std::move(grant), false, nullptr);
        run = sockets::SocketsHost::create(door, sites::parse_run_sites("tcp=api.example.com:443").value(), true, "m",
                                           nullptr, "bench");
    }
    std::shared_ptr<EgressHost> host = std::make_shared<EgressHost>(std::make_shared<LoopedCarrier>());
    std::shared_ptr<RunEgress> door;
    sockets::SocketsHost run;
    // The same address and port as the site in looped_grant, so the flow asked for is the one the
    // grant names.
    const sockets::IpSocketAddress pinned{
        .address = sockets::parse_address("203.0.113.7").value(), .port = 443, .flow_info = 0, .scope_id = 0};
};

void looped_flow(benchmark::State& state) {
    FlowBenchRun bench;
    // The name is looked up before the admission, which is given an address and not a name.
    // Everything up to the loop is set-up and is not timed.
    if (!sockets::resolve_addresses(bench.run, "api.example.com")) return state.SkipWithError("no answer");
    auto ticket = sockets::admit_flow(bench.run, bench.pinned, sockets::Transport::Tcp);
    if (!ticket) return state.SkipWithError("not admitted");
    auto slot = std::make_shared<ConnectSlot>();
    EgressFlow::open_task(std::move(*ticket), 10s, bench.host->wake, bench.door, slot);
    // The flow arrives through the slot. The 30 s wait is longer than the 10 s handed to
    // open_task.
    slot->wait_for(30s);
    auto result = slot->take();
    auto* flow = std::get_if<std::shared_ptr<EgressFlow>>(&result);
    if (!flow) return state.SkipWithError("no flow");
    // Both streams share one hold on the flow.
    auto hold = std::make_shared<FlowHold>(*flow);
    FlowOutput out(hold);
    FlowInput in(hold);
    const std::vector<uint8_t> call(kBenchCall, 'b');
    for (auto _ : state) {
        for (size_t sent = 0; sent < kBenchTotal; sent += kBenchCall) {
            {
                // The minute's outbound figure would refuse after 8 MiB; that is not what is measured.
                std::lock_guard lock(bench.host->out->lock);
                // At 256 KiB a call, 32 calls come to 8 MiB and one pass makes 256, so the window
                // is renewed before each call.
                bench.host->out->window = OutWindow{};
            }
            for (size_t put = 0; put < kBenchCall;) {
                // A failed check counts as a permit of 0. The write then gets an empty span, and
                // either refuses, which ends the bench, or leaves put where it was for another
                // try. The minimum keeps the span inside call.
                const uint64_t permit = std::min<uint64_t>(out.check_write().value_or(0), kBenchCall - put);
                if (!out.write(std::span(call).subspan(put, size_t(permit))))
                    return state.SkipWithError("the write was refused");
                put += size_t(permit);
            }
            for (size_t got = 0; got < kBenchCall;) {
                // A read may bring less than was asked for, so the loop goes on until the whole
                // call is back. Asking for just the remainder makes got end exactly on kBenchCall.
                auto read = in.read(kBenchCall - got);
                if (!read) return state.SkipWithError("the read was refused");
                got += read->size();
            }
        }
    }
    // Counts 64 MiB a pass although the bytes go out and come back. The deque bench counts the
    // same way, so the two rates compare.
    state.SetBytesProcessed(int64_t(state.iterations() * kBenchTotal));
}
// Real time, because part of the work runs on other threads and this thread's CPU time would leave
// it out.
BENCHMARK(looped_flow)->Unit(benchmark::kMillisecond)->UseRealTime();

void resolve_and_admit_full_table(benchmark::State& state) {
    FlowBenchRun bench;
    // The last two bytes carry the index, so the addresses are all different: entry 1,023 is
    // 198.51.3.255.
    for (uint32_t i = 0; i < sockets::AddressTable::kMaxEntries; ++i)
        bench.run.addresses.record({.family = sockets::IpAddressFamily::Ipv4,
                                    .v4 = {198, 51, uint8_t(i >> 8), uint8_t(i)},
                                    .v6 = {}},
                                   "many.example.com");
    for (auto _ : state) {
        benchmark::DoNotOptimize(sockets::resolve_addresses(bench.run, "api.example.com"));
        // The admission's result is dropped at the end of the statement, so this loop does not
        // collect tickets.
        benchmark::DoNotOptimize(sockets::admit_flow(bench.run, bench.pinned, sockets::Transport::Tcp));
    }
}
BENCHMARK(resolve_and_admit_full_table);

void linear_scan_of_addresses(benchmark::State& state) {
    std::vector<sockets::IpAddress> addresses;
    for (uint32_t i = 0; i < sockets::AddressTable::kMaxEntries; ++i)
        addresses.push_back(
            {.family = sockets::IpAddressFamily::Ipv4, .v4 = {198, 51, uint8_t(i >> 8), uint8_t(i)}, .v6 = {}});
    // The last address is the longest search: each scan compares all the entries before it finds a
    // match.
    const sockets::IpAddress wanted = addresses.back();
    for (auto _ : state)
        benchmark::DoNotOptimize(std::find(addresses.begin(), addresses.end(), wanted));
}
BENCHMARK(linear_scan_of_addresses);

void looped_stream(benchmark::State& state) {
    Grant g = looped_grant({"stream"});
    RunHost run;
    run.machine = std::make_shared<MachineParts>();
    run.machine->egress = std::make_shared<EgressHost>(std::make_shared<LoopedCarrier>());
    run.grant = GrantContext{.grant = std::make_shared<const Grant>(std::move(g)),
                             .meter = std::make_shared<HostRecord>(),
                             .flags_taken_at = {}};
    // The connection and its stream are opened once, outside the timing. A refusal makes value()
    // throw, so the loop never runs without them.
    const uint32_t id = egress::open_connection(run, "api.example.com", 443, "bench").value();
    const uint32_t stream = egress::open_stream(run, id, true).value();
    const std::vector<uint8_t> call(kBenchCall, 'b');
    for (auto _ : state) {
        for (size_t sent = 0; sent < kBenchTotal; sent += kBenchCall) {
            // The minute's outbound figure would refuse after 8 MiB; that is not what is measured.
            run.machine->egress->out->window = OutWindow{};
            // The whole 256 KiB goes in one call here, while the flow bench splits it by permit.
            // It is read back before the next write, so one call's bytes are under way at a time.
            if (!egress::write(run, id, stream, call, false)) state.SkipWithError("the write was refused");
            size_t got = 0;
            while (got < kBenchCall) {
                auto read = egress::read(run, id, stream, uint32_t(kBenchCall - got));
                if (!read) state.SkipWithError("the read was refused");
                got += read->first.size();
            }
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kBenchTotal));
}
BENCHMARK(looped_stream)->Unit(benchmark::kMillisecond)->UseRealTime();

void deque_between_threads(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<uint8_t> queue;
    const std::vector<uint8_t> call(kBenchCall, 'b');
    for (auto _ : state) {
        std::jthread writer([&] {
            for (size_t sent = 0; sent < kBenchTotal; sent += kBenchCall) {
                std::unique_lock lock(mutex);
                // The writer waits until less than one call is queued, so the queue stays below
                // 512 KiB: at most 262,143 bytes before the insert and 524,287 after. An empty
                // queue lets the writer go and a filled one the reader, so they cannot both wait
                // for good.
                cv.wait(lock, [&] { return queue.size() < kBenchCall; });
                queue.insert(queue.end(), call.begin(), call.end());
                cv.notify_all();
            }
        });
        std::vector<uint8_t> out(kBenchCall);
        for (size_t got = 0; got < kBenchTotal;) {
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return !queue.empty(); });
            // Takes what is there, up to one call. The rest stays in front for the next turn.
            const size_t n = std::min(queue.size(), out.size());
            std::copy(queue.begin(), queue.begin() + ptrdiff_t(n), out.begin());
            queue.erase(queue.begin(), queue.begin() + ptrdiff_t(n));
            got += n;
            cv.notify_all();
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kBenchTotal));
}
BENCHMARK(deque_between_threads)->Unit(benchmark::kMillisecond)->UseRealTime();

void pool_take_give(benchmark::State& state) {
    auto pool = std::make_shared<EgressBufferPool>();
    EgressBufferPool::Holder holder(pool);
    for (auto _ : state) {
        // What is taken is given back in the same pass, so nothing stays taken from one pass to
        // the next.
        benchmark::DoNotOptimize(holder.take(0, 1024));
        holder.give(0, 1024);
    }
}
BENCHMARK(pool_take_give);

void mutex_lock(benchmark::State& state) {
    std::mutex mutex;
    uint64_t n = 0;
    for (auto _ : state) {
        // The guard ends with the pass, so the figure covers a lock and an unlock. No other thread
        // uses this mutex.
        std::lock_guard lock(mutex);
        benchmark::DoNotOptimize(++n);
    }
}
BENCHMARK(mutex_lock);

} // namespace
BENCHMARK_MAIN();
