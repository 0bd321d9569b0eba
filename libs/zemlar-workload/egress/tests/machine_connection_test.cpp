// A booted machine's guest holds a TCP connection to a granted name across
// console exchanges: an echo server on loopback stands in for the site the
// hub pinned, and the bytes it sends back wake the machine.
#include "loopback_carrier.hpp"

#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/pool.hpp"
#include "zemlar-workload/run_host.hpp"
#include "zemlar-workload/tests/components.hpp"
#include "zemlar-workload/wake.hpp"

#include "base/rt_asio.hpp"
#include "testing/wait.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace zemlar_workload {
namespace {

// The guest has to export all three functions. kConnectorBody holds only boot and exchange, so the
// test joins testing::kHandleOnly to it before building the component.
constexpr std::string_view kConnectorWorld = R"(
world connector {
    import obrix:net/egress@0.1.0;
    use obrix:net/http@0.1.0.{request, response};
    use obrix:net/console@0.1.0.{frame};
    export boot: func(cols: u16, rows: u16) -> result<_, string>;
    export handle: func(req: request) -> result<response, string>;
    export exchange: func(input: list<u8>, since: u64, cols: u16, rows: u16) -> result<frame, string>;
}
)";

// The last i32 of each import is the address the host writes its result to; the guest passes 600
// each time. A non-zero byte at 600 means an error, with the text's address at 604 and its length
// at 608. On success 604 holds the new handle for open and open-stream, and 604 and 608 give the
// address and length of the bytes for read.
const std::string kConnectorImports = R"(
  (import "obrix:net/egress@0.1.0" "[static]connection.open" (func $open (param i32 i32 i32 i32 i32 i32)))
  (import "obrix:net/egress@0.1.0" "[method]connection.open-stream" (func $open_stream (param i32 i32 i32)))
  (import "obrix:net/egress@0.1.0" "[method]connection.write" (func $write (param i32 i32 i32 i32 i32 i32)))
  (import "obrix:net/egress@0.1.0" "[method]connection.read" (func $read (param i32 i32 i32 i32)))
)";

// "o" opens a TCP connection to api.example.com and its stream; "w<bytes>"
// writes the bytes; "r" shows what came back. A refusal is shown as it is.
const std::string kConnectorBody = R"(
  (global $conn (mut i32) (i32.const 0))
  (global $stream (mut i32) (i32.const 0))
  (data (i32.const 500) "api.example.com")
  (data (i32.const 520) "tcp")
  (data (i32.const 700) "opened")
  (data (i32.const 710) "sent")
  (func $frame (param $ptr i32) (param $len i32) (result i32)
    (i32.store8 (i32.const 32) (i32.const 0))
    (i32.store (i32.const 40) (local.get $ptr))
    (i32.store (i32.const 44) (local.get $len))
    (i64.store (i32.const 48) (i64.const 0))
    (i64.store (i32.const 56) (i64.const -1))
    (i32.const 32))
  (func $refused (result i32) (call $frame (i32.load (i32.const 604)) (i32.load (i32.const 608))))
  (func (export "boot") (param i32 i32) (result i32)
    (i32.store8 (i32.const 16) (i32.const 0))
    (i32.const 16))
  (func (export "exchange") (param $in i32) (param $len i32) (param i64 i32 i32) (result i32)
    (local $c i32)
    (local.set $c (i32.load8_u (local.get $in)))
    (if (i32.eq (local.get $c) (i32.const 111)) (then
      (call $open (i32.const 500) (i32.const 15) (i32.const 443) (i32.const 520) (i32.const 3) (i32.const 600))
      (if (i32.load8_u (i32.const 600)) (then (return (call $refused))))
      (global.set $conn (i32.load (i32.const 604)))
      (call $open_stream (global.get $conn) (i32.const 1) (i32.const 600))
      (if (i32.load8_u (i32.const 600)) (then (return (call $refused))))
      (global.set $stream (i32.load (i32.const 604)))
      (return (call $frame (i32.const 700) (i32.const 6)))))
    (if (i32.eq (local.get $c) (i32.const 119)) (then
      (call $write (global.get $conn) (global.get $stream) (i32.add (local.get $in) (i32.const 1))
                   (i32.sub (local.get $len) (i32.const 1)) (i32.const 0) (i32.const 600))
      (if (i32.load8_u (i32.const 600)) (then (return (call $refused))))
      (return (call $frame (i32.const 710) (i32.const 4)))))
    (call $read (global.get $conn) (global.get $stream) (i32.const 100) (i32.const 600))
    (if (i32.load8_u (i32.const 600)) (then (return (call $refused))))
    (call $frame (i32.load (i32.const 604)) (i32.load (i32.const 608))))
)";

// Sends back every byte it gets on the one connection it takes; keeps what it saw.
class LoopbackEchoServer {
  public:
    // Port 0 lets the system choose a free port, which port() then reports. The acceptor is
    // already listening before the thread starts, so a connect that comes ahead of accept waits in
    // the backlog instead of being refused.
    LoopbackEchoServer() : acceptor_(io_, {asio::ip::address_v4::loopback(), 0}) {
        thread_ = std::jthread([this] {
            std::error_code ec;
            asio::ip::tcp::socket peer(io_);
            acceptor_.accept(peer, ec);
            std::array<uint8_t, 4096> buf{};
            // A failed accept skips the loop, a peer that closes ends it through the error from
            // read_some, and a failed write ends it at this check.
            while (!ec) {
                const size_t n = peer.read_some(asio::buffer(buf), ec);
                if (ec) break;
                {
                    // The bytes are recorded before they are sent back, so whoever has read an
                    // echo can rely on seen() holding it already. The lock ends before the write,
                    // so seen() never waits for the socket.
                    std::lock_guard lock(mutex_);
                    seen_.append(buf.begin(), buf.begin() + ptrdiff_t(n));
                }
                asio::write(peer, asio::buffer(buf.data(), n), ec);
            }
        });
    }
    ~LoopbackEchoServer() {
        std::error_code ec;
        acceptor_.close(ec);
    }
    [[nodiscard]] uint16_t port() const { return acceptor_.local_endpoint().port(); }
    [[nodiscard]] std::string seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    mutable std::mutex mutex_;
    std::string seen_;
    // Declared last so that it is destroyed, and thereby joined, first: the thread uses the socket
    // context, the acceptor, the mutex and the string above.
    std::jthread thread_;
};

// Folds a failed call into the text, so that a mismatch in EXPECT_EQ prints the reason. A refusal
// from the host doesn't get the "<failed: " mark, because the guest returns it as an ordinary
// frame.
std::string connector_console_text(const ExportOutcome<ConsoleFrame>& out) {
    if (!out.result) return "<failed: " + out.result.error().text() + ">";
    return {out.result->output.begin(), out.result->output.end()};
}

std::vector<uint8_t> connector_typed(std::string_view text) { return {text.begin(), text.end()}; }

TEST(MachineConnections, AGuestHoldsATcpConnectionAcrossExchangesAndIsWokenByItsAnswer) {
    LoopbackEchoServer echo;
    auto workload = WorkloadEngine::build(EngineOptions::driver(2), base::rt::runtime());
    ASSERT_TRUE(workload) << workload.error().text();
    const auto image = testing::component(
        "connector", testing::core(kConnectorBody + testing::kHandleOnly, kConnectorImports), kConnectorWorld);
    WorkloadPool pool(*workload, {.deadline_ms = 20'000}, (*workload)->run_slots);

    Grant grant;
    grant.is_signed = true;
    grant.grid.mode = "open";
    grant.rungs = {Rung{"egress", {}}};
    // Name, port and kind match what the guest asks for in its "o" branch: api.example.com, 443
    // and tcp. The address has to be kPinnedAddress, since the test carrier looks for it in the
    // target before it connects to loopback.
    grant.sites = {{"api.example.com", 443, {"tcp"}, {std::string(testing::kPinnedAddress)}, 0}};
    auto meter = std::make_shared<HostRecord>();
    auto carrier = std::make_shared<testing::TestCarrier>();
    // Set before the guest opens anything; the 0 leaves UDP without a loopback server.
    carrier->set_loopback_ports(echo.port(), 0);
    BootContext context;
    context.grant = GrantContext{.grant = std::make_shared<const Grant>(grant), .meter = meter, .flags_taken_at = {}};
    context.meter = meter;
    context.egress = carrier;
    auto booted = pool.instantiate(image, nullptr, context, 80, 24);
    ASSERT_TRUE(booted);
    MachineInstance& machine = *booted;
    ASSERT_TRUE(machine.wake);
    auto woken = std::make_shared<WakeHandle>();
    // The handle is in place before the first exchange, so that no answer can come in ahead of it.
    machine.wake->set(woken);

    // The guest keeps the connection and stream handles in wasm globals, so the exchanges below
    // have to go to this same instance.
    EXPECT_EQ(connector_console_text(machine.exchange(connector_typed("o"), 0, 0, 0)), "opened");
    // The second round has to show "pong" alone: "pingpong" would mean that the first read had
    // left its bytes behind.
    for (std::string_view word : {"ping", "pong"}) {
        EXPECT_EQ(connector_console_text(machine.exchange(connector_typed("w" + std::string(word)), 0, 0, 0)), "sent");
        ASSERT_TRUE(testing_support::eventually([&] { return woken->pending(); })) << word;
        EXPECT_EQ(connector_console_text(machine.exchange(connector_typed("r"), 0, 0, 0)), word);
    }
    // No wait is needed here, because both echoes have been read and the server records before it
    // answers.
    EXPECT_EQ(echo.seen(), "pingpong");
    const auto connects = carrier->connects();
    // Two words went out but only one connect was made, so the connection was held and not opened
    // anew for each exchange. The ASSERT also guards the index below.
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].transport, "tcp");
    const auto events = machine.host().trace->drain(1024);
    EXPECT_TRUE(
        std::any_of(events.begin(), events.end(), [](const TraceEvent& e) { return e.kind == "egress.open"; }));
}

} // namespace
} // namespace zemlar_workload
