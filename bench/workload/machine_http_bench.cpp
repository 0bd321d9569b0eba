// One GET a connection through the page server (a machine answering at once)
// beside a minimal responder that writes a fixed answer, both on 127.0.0.1.

#include "../support/ratio.hpp"
#include "zemlar-workload/machine_http/serve.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include <memory>
#include <thread>

namespace {

using namespace zemlar_workload::machine_http;
using asio::ip::tcp;

// Calls `done` inside `ask`, on the caller's thread and before `ask` returns, so the measurement
// holds the page server's own work and no wait for a machine.
class AtOnce final : public PageMachine {
  public:
    void ask(Request, std::function<void(Answer)> done) override {
        done(Response{200, {{"content-type", "text/plain"}}, {'h', 'e', 'l', 'l', 'o'}});
    }
};

class Loopback {
  public:
    // Port 0 lets the system pick a free port, which is read back before the PageServer that
    // carries it is built. The accept loop is spawned before the thread starts, because `run()`
    // returns at once when the context has no work.
    explicit Loopback(bool through_page_server) : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        port_ = acceptor_.local_endpoint().port();
        server_ = std::make_shared<const zemlar_workload::machine_pages::PageServer>(
            zemlar_workload::machine_pages::PageServer{port_, "tok", "⌘K"});
        asio::co_spawn(io_, accept(through_page_server), asio::detached);
        runner_ = std::thread([this] { io_.run(); });
    }
    ~Loopback() {
        // The accept loop has no end of its own, so `run()` would not return and the join would
        // hang without this stop.
        io_.stop();
        runner_.join();
    }
    [[nodiscard]] tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }
    [[nodiscard]] std::uint16_t port() const { return port_; }

  private:
    // Each connection gets its own coroutine, so accepting goes on while earlier ones are served.
    // All of them run on `runner_` alone.
    asio::awaitable<void> accept(bool through_page_server) {
        for (;;) {
            tcp::socket socket = co_await acceptor_.async_accept(asio::use_awaitable);
            if (through_page_server)
                asio::co_spawn(io_, MachineHttp::serve(std::move(socket), machine_, server_), asio::detached);
            else
                asio::co_spawn(io_, respond(std::move(socket)), asio::detached);
        }
    }
    // Reads up to the blank line and writes the same answer every time.
    static asio::awaitable<void> respond(tcp::socket socket) {
        std::string in;
        const std::string_view blank_line = "\r\n\r\n";
        co_await asio::async_read_until(socket, asio::dynamic_buffer(in), blank_line, asio::use_awaitable);
        // The length of 5 counts the body `hello`, the same five bytes AtOnce answers with;
        // get_each looks for them at the end.
        static constexpr std::string_view kAnswer =
            "HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\ncontent-length: 5\r\nconnection: close\r\n\r\nhello";
        co_await asio::async_write(socket, asio::buffer(kAnswer), asio::use_awaitable);
        // Ends the sending side, which the client needs to see because it reads until end of
        // stream.
        socket.shutdown(tcp::socket::shutdown_send);
    }

    // Declared first and so destroyed last: the acceptor is built on it, and coroutines still
    // suspended after the stop are destroyed with it.
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::shared_ptr<PageMachine> machine_ = std::make_shared<AtOnce>();
    std::shared_ptr<const zemlar_workload::machine_pages::PageServer> server_;
    std::thread runner_;
};

void get_each(benchmark::State& state, bool through_page_server) {
    Loopback loop(through_page_server);
    // Never run: the client uses blocking calls only, on the benchmark's thread.
    asio::io_context client;
    // The port appears in both the host header and the cookie name, and the cookie's value matches
    // the `tok` given to PageServer. With port 40123 the cookie reads `tallowin_page_40123=tok`.
    // The fixed responder ignores both.
    const std::string request = fmt::format("GET / HTTP/1.1\r\nhost: 127.0.0.1:{}\r\ncookie: tallowin_page_{}=tok\r\n\r\n",
                                            loop.port(), loop.port());
    std::string answer;
    for (auto _ : state) {
        tcp::socket socket(client);
        socket.connect(loop.endpoint());
        asio::write(socket, asio::buffer(request));
        // The dynamic buffer appends, so without this an old `hello` could pass the check below
        // when nothing new arrived.
        answer.clear();
        std::error_code ec;
        // With no size given, the read goes on until the server closes. End of stream then arrives
        // as an error in `ec`, which is expected here, so the text is checked instead.
        asio::read(socket, asio::dynamic_buffer(answer), ec);
        if (!answer.ends_with("hello")) state.SkipWithError("the answer did not arrive whole");
        benchmark::DoNotOptimize(answer.data());
    }
}

void BM_PageServerGet(benchmark::State& state) { get_each(state, true); }
void BM_FixedResponderGet(benchmark::State& state) { get_each(state, false); }

// A fixed count makes both sides open 10,000 connections, instead of a number the library picks
// from the timing.
BENCHMARK(BM_PageServerGet)->Iterations(10'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FixedResponderGet)->Iterations(10'000)->Unit(benchmark::kMicrosecond);

} // namespace

// The limit of 2.0 compares times: if the fixed responder takes 50 µs a GET, the page server may
// take up to 100 µs.
int main(int argc, char** argv) {
    // A request rate at least half the fixed responder's.
    return bench_support::run_with_ratios(argc, argv, {{"BM_PageServerGet", "BM_FixedResponderGet", 2.0}});
}
