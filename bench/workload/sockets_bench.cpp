// What the system's own sockets cost beside plain containers. Both sides of
// each pair run in the same process, so compare the pairs:
// - 10,000 UDP datagrams of 512 bytes through `send` and `receive` of a
//   fixed-remote stream whose flow's link hands every datagram straight
//   back (permits, the door's charges, the flow's datagram task on the
//   runtime) beside the same datagrams pushed through a
//   std::deque<std::vector<uint8_t>> under a std::mutex to a second thread
//   and back, as the flow's task takes them; aim: at most 3×.
// - `create-tcp-socket` and its drop beside one std::make_shared of an
//   object of the same size; aim: at most 3×.

#include "zemlar-workload/egress/carrier.hpp"
#include "zemlar-workload/egress/names.hpp"
#include "zemlar-workload/egress/state.hpp"
#include "zemlar-workload/grant.hpp"
#include "zemlar-workload/sockets/tcp.hpp"
#include "zemlar-workload/sockets/udp.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

using namespace zemlar_workload;
using namespace std::chrono_literals;

constexpr size_t kDatagrams = 10'000;
constexpr size_t kDatagramBytes = 512;

// A UDP flow whose far end sends every datagram back at once.
struct LoopedDatagrams final : EgressLink {
    std::mutex mutex;
    std::deque<std::vector<uint8_t>> waiting;
    LinkDone<std::vector<uint8_t>> reader;

    std::optional<std::string> protocol() const override { return "udp"; }
    std::optional<uint32_t> max_datagram() const override { return 1200; }
    void open_stream(bool, LinkDone<EgressStreamHalves>) override {}
    void accept(LinkDone<EgressStreamHalves>) override {}
    std::expected<void, EgressError> send_datagram(std::span<const uint8_t> bytes) override {
        LinkDone<std::vector<uint8_t>> ready;
        {
            std::lock_guard lock(mutex);
            if (!reader) {
                waiting.emplace_back(bytes.begin(), bytes.end());
                return {};
            }
            ready = std::exchange(reader, nullptr);
        }
        ready(std::vector<uint8_t>(bytes.begin(), bytes.end()));
        return {};
    }
    void recv_datagram(LinkDone<std::vector<uint8_t>> done) override {
        std::vector<uint8_t> next;
        {
            std::lock_guard lock(mutex);
            if (waiting.empty()) {
                reader = std::move(done);
                return;
            }
            next = std::move(waiting.front());
            waiting.pop_front();
        }
        done(std::move(next));
    }
    void close(uint32_t, std::string_view, const LinkCloseFacts&) override {}
};

struct LoopedDatagramCarrier final : EgressCarrier {
    EgressAllowance standing() const override { return {EgressAllowance::State::Available, 0s}; }
    PendingFetch fetch(EgressTarget, EgressRequest, FetchContext) override {
        return ready_fetch(std::unexpected(EgressError{}));
    }
    void report_refusal(const EgressRefusalReport&) override {}
    PendingLink connect_quic(EgressTarget, std::string, ConnectContext) override {
        return ready_link(std::unexpected(EgressError{}));
    }
    PendingLink connect_udp(EgressTarget, ConnectContext) override {
        return ready_link(std::make_shared<LoopedDatagrams>());
    }
};

// A run of a machine whose grant pins api.example.com for tcp and udp.
struct SocketsBenchRun {
    SocketsBenchRun() {
        Grant g;
        g.is_signed = true;
        g.grid.mode = "open";
        g.rungs = {Rung{"egress", {}}};
        g.sites = {{"api.example.com", 443, {"tcp", "udp"}, {"203.0.113.7"}, 0}};
        auto grant = GrantContext{.grant = std::make_shared<const Grant>(std::move(g)),
                                  .meter = std::make_shared<HostRecord>(),
                                  .flags_taken_at = {}};
        door = EgressHost::for_run(host, std::move(grant), false, nullptr);
        run = std::make_shared<sockets::SocketsHost>(sockets::SocketsHost::create(
            door, sites::parse_run_sites("tcp=api.example.com:443 udp=api.example.com:443").value(), true, "m", nullptr,
            "bench"));
    }
    std::shared_ptr<EgressHost> host = std::make_shared<EgressHost>(std::make_shared<LoopedDatagramCarrier>());
    std::shared_ptr<RunEgress> door;
    std::shared_ptr<sockets::SocketsHost> run;
};

void udp_send_and_receive(benchmark::State& state) {
    SocketsBenchRun bench;
    if (!sockets::resolve_addresses(*bench.run, "api.example.com")) return state.SkipWithError("no answer");
    auto socket = sockets::UdpSocket::create(bench.run, sockets::IpAddressFamily::Ipv4);
    if (!socket || !(*socket)->start_bind({}) || !(*socket)->finish_bind()) return state.SkipWithError("not bound");
    const sockets::IpSocketAddress pinned{
        .address = sockets::parse_address("203.0.113.7").value(), .port = 443, .flow_info = 0, .scope_id = 0};
    auto streams = (*socket)->stream(pinned);
    if (!streams) return state.SkipWithError("no streams");
    const auto opening_until = std::chrono::steady_clock::now() + 30s;
    while (!streams->outgoing->ready())
        if (std::chrono::steady_clock::now() > opening_until) return state.SkipWithError("the flow never opened");

    const std::vector<wasm::wasi::OutgoingDatagram> batch(
        sockets::kSendPermit, {.data = std::vector<uint8_t>(kDatagramBytes, 'u'), .remote = std::nullopt});
    for (auto _ : state) {
        size_t received = 0;
        for (size_t sent = 0; sent < kDatagrams;) {
            {
                // The minute's outbound figure would refuse after 8 MiB; that is not what is measured.
                std::lock_guard lock(bench.host->out->lock);
                bench.host->out->window = OutWindow{};
            }
            const uint64_t permit = streams->outgoing->check_send().value_or(0);
            const size_t n = std::min<size_t>({size_t(permit), batch.size(), kDatagrams - sent});
            auto taken = streams->outgoing->send(std::span(batch).first(n));
            if (!taken || !*taken) return state.SkipWithError("the send was refused");
            sent += size_t(**taken);
            while (received < sent) {
                auto got = streams->incoming->receive(sockets::kReceiveBatch);
                if (!got) return state.SkipWithError("the receive was refused");
                received += got->size();
                benchmark::DoNotOptimize(got->data());
            }
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kDatagrams));
}
BENCHMARK(udp_send_and_receive)->Unit(benchmark::kMillisecond)->UseRealTime();

// The yardstick loops the datagrams through a second thread as the flow's
// task does: out through one deque, back through another.
void deque_of_datagrams(benchmark::State& state) {
    struct Queue {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<std::vector<uint8_t>> items;
        void push(std::vector<uint8_t> item) {
            {
                std::lock_guard lock(mutex);
                items.push_back(std::move(item));
            }
            changed.notify_one();
        }
        std::vector<uint8_t> pop() {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return !items.empty(); });
            std::vector<uint8_t> item = std::move(items.front());
            items.pop_front();
            return item;
        }
    };
    Queue out;
    Queue back;
    std::jthread echo([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            std::vector<uint8_t> item = out.pop();
            if (item.empty()) return;
            back.push(std::move(item));
        }
    });
    const std::vector<uint8_t> datagram(kDatagramBytes, 'u');
    for (auto _ : state) {
        for (size_t sent = 0; sent < kDatagrams; sent += sockets::kSendPermit) {
            for (size_t i = 0; i < sockets::kSendPermit; ++i)
                out.push(datagram);
            for (size_t i = 0; i < sockets::kSendPermit; ++i)
                benchmark::DoNotOptimize(back.pop().data());
        }
    }
    out.push({}); // the echo thread's end
    state.SetItemsProcessed(int64_t(state.iterations() * kDatagrams));
}
BENCHMARK(deque_of_datagrams)->Unit(benchmark::kMillisecond)->UseRealTime();

void create_and_drop_tcp_socket(benchmark::State& state) {
    SocketsBenchRun bench;
    for (auto _ : state) {
        auto socket = sockets::TcpSocket::create(bench.run, sockets::IpAddressFamily::Ipv4);
        benchmark::DoNotOptimize(socket);
    }
}
BENCHMARK(create_and_drop_tcp_socket);

void make_shared_of_a_socket_size(benchmark::State& state) {
    for (auto _ : state) {
        auto made = std::make_shared<std::array<std::byte, sizeof(sockets::TcpSocket)>>();
        benchmark::DoNotOptimize(made);
    }
}
BENCHMARK(make_shared_of_a_socket_size);

} // namespace

BENCHMARK_MAIN();
