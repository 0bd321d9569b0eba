// A machine's TCP connection and HTTPS request beside the plain ways to do
// the same on loopback, both in this process:
// - 4 MiB echoed through a TcpFlow in 64 KiB writes and reads, beside the
//   same bytes through a plain asio socket to the same echo server (aim:
//   the flow takes at most 1.25 times as long, 0.8 times the throughput);
// - a 1 MiB answer fetched through a machine's LocalEgress, beside a bare
//   libcurl GET of the same URL (aim: at most 1.2 times as long).

#include "machines/net/local_egress.hpp"
#include "machines/net/machine_net_log.hpp"
#include "machines/net/tcp_flow.hpp"

#include "halvane/curl_api.hpp"
#include "testing/http_server.hpp"

#include "../support/ratio.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include <sys/socket.h>

#include <array>
#include <future>
#include <thread>

namespace {

namespace zw = zemlar_workload;
using namespace tallowin::machines;
using asio::ip::tcp;

// One size serves the echo server's buffer, each write and the most a flow read asks for. kEchoed
// has to stay a multiple of it: 4,194,304 / 65,536 is 64 whole pieces, while a remainder would
// send more than the byte count reported at the end.
constexpr std::size_t kPiece = 65536;
constexpr std::size_t kEchoed = std::size_t(4) << 20;
constexpr std::size_t kAnswer = std::size_t(1) << 20;

// Sends back what it reads, one thread per connection.
class BenchEcho {
  public:
    // Port 0 lets the system pick a free port, which port() then reads back from the bound
    // acceptor.
    BenchEcho() : m_acceptor(m_io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        m_thread = std::thread([this] {
            for (;;) {
                std::error_code ec;
                tcp::socket socket = m_acceptor.accept(ec);
                if (ec) return;
                // The thread takes the socket over and is never joined; it ends, closing the
                // socket, once the peer closes and read_some reports end of file.
                std::thread([s = std::move(socket)]() mutable {
                    std::array<char, kPiece> buffer{};
                    for (;;) {
                        std::error_code rec;
                        const std::size_t n = s.read_some(asio::buffer(buffer), rec);
                        if (rec || asio::write(s, asio::buffer(buffer.data(), n), rec) != n) return;
                    }
                }).detach();
            }
        });
    }
    // The accept in the thread is a blocking call, which cancel does not wake because it ends only
    // asynchronous waits. On Linux, shutting the listening socket down makes accept return an
    // error, so the thread leaves its loop and join can finish.
    ~BenchEcho() {
        std::error_code ignored;
        m_acceptor.cancel(ignored);
        ::shutdown(m_acceptor.native_handle(), SHUT_RDWR);
        m_thread.join();
    }
    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }

  private:
    asio::io_context m_io;
    tcp::acceptor m_acceptor;
    std::thread m_thread;
};

// Started on first use and shared by both echo benchmarks, so the two talk to the same server.
BenchEcho& echo() {
    static BenchEcho server;
    return server;
}

// Turns a call that answers through a callback into one that blocks for its result. `start` has to
// see that its callback is called exactly once: if it never is, get() waits for ever.
template <class T> std::expected<T, zw::EgressError> bench_wait(const std::function<void(zw::LinkDone<T>)>& start) {
    std::promise<std::expected<T, zw::EgressError>> promise;
    auto answer = promise.get_future();
    start([&promise](std::expected<T, zw::EgressError> got) { promise.set_value(std::move(got)); });
    return answer.get();
}

void EchoThroughTcpFlow(benchmark::State& state) {
    auto log = std::make_shared<MachineNetLog>("bench");
    FlowPlan plan{.name = "echo", .port = echo().port(), .addresses = {*tallowin::platform::parse_ip("127.0.0.1")},
                  .log = log, .allowance = std::chrono::seconds(10), .abandoned = {}};
    auto link = open_tcp_flow(std::move(plan)).get();
    if (!link) return state.SkipWithError(link.error().message().c_str());
    auto halves = bench_wait<zw::EgressStreamHalves>([&](auto done) { (*link)->open_stream(true, std::move(done)); });
    if (!halves) return state.SkipWithError(halves.error().message().c_str());
    const std::vector<std::uint8_t> piece(kPiece, 'e');
    // Each piece is read back whole before the next is written, so no more than 64 KiB is ever
    // under way; the plain socket below keeps the same rhythm.
    for (auto _ : state) {
        for (std::size_t sent = 0; sent < kEchoed; sent += kPiece) {
            if (!bench_wait<std::monostate>([&](auto done) { halves->send->write(piece, std::move(done)); }))
                return state.SkipWithError("a write failed");
            // A read may bring less than was asked for, say 40,000 bytes and then 25,536, so the
            // counts are added up until the piece is complete.
            for (std::size_t got = 0; got < kPiece;) {
                auto chunk = bench_wait<zw::EgressRecvHalf::Chunk>(
                    [&](auto done) { halves->recv->read(kPiece, std::move(done)); });
                if (!chunk || chunk->end) return state.SkipWithError("a read failed");
                got += chunk->bytes.size();
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kEchoed));
}

void EchoThroughAsioSocket(benchmark::State& state) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), echo().port()));
    // Without this, Nagle's algorithm could hold back the tail of a piece until earlier data is
    // acknowledged, and the yardstick would time that wait.
    socket.set_option(tcp::no_delay(true));
    const std::vector<std::uint8_t> piece(kPiece, 'e');
    std::vector<std::uint8_t> back(kPiece);
    for (auto _ : state) {
        for (std::size_t sent = 0; sent < kEchoed; sent += kPiece) {
            asio::write(socket, asio::buffer(piece));
            // Every read overwrites the start of `back`, as only the count matters. With one piece
            // outstanding, `got` ends at exactly kPiece.
            for (std::size_t got = 0; got < kPiece;) got += socket.read_some(asio::buffer(back));
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kEchoed));
}

testing_support::HttpServer& site() {
    static testing_support::HttpServer server(
        testing_support::HttpServer::Options{.tls = true, .bind_address = "127.0.0.1", .dns_names = {"site.test"}});
    return server;
}

// The body is built anew for each request, a cost that falls on both fetch benchmarks alike.
void serve_answer() {
    site().set_handler([](const testing_support::RecordedRequest&) {
        return testing_support::Response::text(200, std::string(kAnswer, 'a'), "application/octet-stream");
    });
}

void FetchThroughLocalEgress(benchmark::State& state) {
    serve_answer();
    LocalEgressOptions options;
    options.ca_file = site().ca_file();
    options.check = [](const SiteRefusals&, const zw::EgressTarget&) {
        return std::expected<std::vector<IpAddress>, zw::EgressError>(
            std::vector{*tallowin::platform::parse_ip("127.0.0.1")});
    };
    LocalEgress egress(std::make_shared<MachineNetLog>("bench"), std::make_shared<SiteRefusals>(), options);
    for (auto _ : state) {
        auto answer = egress
                          .fetch({"site.test", {"203.0.113.1"}, site().port()},
                                 {.method = "GET", .path = "/", .headers = {}, .body = {}},
                                 {.trace_id = {}, .run_id = {}, .allowance = std::chrono::seconds(20), .free_slots = 1})
                          .get();
        // The length is compared too, so a short answer or an error page is not timed as a quick
        // success.
        if (!answer || answer->body.size() != kAnswer) return state.SkipWithError("the fetch failed");
    }
}

// Counts the bytes and drops them. libcurl aborts the transfer if a write callback returns
// anything but the size it was given.
std::size_t bench_take(char*, std::size_t size, std::size_t n, void* user) {
    *static_cast<std::size_t*>(user) += size * n;
    return size * n;
}

void FetchWithBareCurl(benchmark::State& state) {
    serve_answer();
    if (!halvane::http::load_curl()) return state.SkipWithError("no libcurl");
    const auto& curl = halvane::http::curl_api();
    const std::string url = fmt::format("https://site.test:{}/", site().port());
    // Pins the name to loopback while the URL keeps site.test, the name the certificate is checked
    // against. The port here has to match the URL's, or the entry does not apply.
    const std::string resolve = fmt::format("site.test:{}:127.0.0.1", site().port());
    const std::string ca = site().ca_file();
    for (auto _ : state) {
        // A new handle has no connection to reuse, so every iteration pays for the TCP connect and
        // the TLS handshake.
        CURL* e = curl.easy_init();
        curl_slist* pinned = curl.slist_append(nullptr, resolve.c_str());
        std::size_t got = 0;
        curl.easy_setopt(e, CURLOPT_URL, url.c_str());
        curl.easy_setopt(e, CURLOPT_RESOLVE, pinned);
        curl.easy_setopt(e, CURLOPT_CAINFO, ca.c_str());
        curl.easy_setopt(e, CURLOPT_WRITEFUNCTION, bench_take);
        curl.easy_setopt(e, CURLOPT_WRITEDATA, &got);
        const CURLcode code = curl.easy_perform(e);
        // The handle goes before the list it points to, and both go before the check, so the early
        // return leaks neither.
        curl.easy_cleanup(e);
        curl.slist_free_all(pinned);
        if (code != CURLE_OK || got != kAnswer) return state.SkipWithError("the bare GET failed");
    }
}

// Wall time, because much of the work runs on other threads while this one waits, and its own CPU
// time would leave that out.
BENCHMARK(EchoThroughTcpFlow)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EchoThroughAsioSocket)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FetchThroughLocalEgress)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FetchWithBareCurl)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // The measured name comes first, then its yardstick, then the largest multiple aimed for: with
    // the plain socket at 10 ms, the flow may take 12.5 ms.
    return bench_support::run_with_ratios(argc, argv, {{"EchoThroughTcpFlow", "EchoThroughAsioSocket", 1.25},
                                                       {"FetchThroughLocalEgress", "FetchWithBareCurl", 1.2}});
}
