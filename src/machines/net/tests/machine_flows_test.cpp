// A machine's TCP connections and UDP flows over real loopback sockets: echo
// servers at the far end, a listener with a full accept queue for a site
// that does not answer, and the machine's log lines as the log receives them.

#include "machines/net/local_egress.hpp"
#include "machines/net/machine_net_log.hpp"
#include "machines/net/tcp_flow.hpp"
#include "machines/net/udp_flow.hpp"

#include "machines/net/tests/io_thread.hpp"
#include "machines/net/tests/net_log_lines.hpp"
#include "testing/wait.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

namespace tallowin::machines {
namespace {

namespace zw = zemlar_workload;
using namespace std::chrono_literals;
using asio::ip::tcp;
using asio::ip::udp;
using FlowTestClock = std::chrono::steady_clock;

constexpr auto kFlowCeiling = 30s;

IpAddress flow_ip(std::string_view text) {
    auto parsed = platform::parse_ip(text);
    if (!parsed) throw std::runtime_error("not an address: " + std::string(text));
    return *parsed;
}

using FlowLogLines = net_tests::NetLogLines;

// Serves sockets on a thread of its own until it goes.
using FlowIoThread = net_tests::IoThread;

// Sends back what it reads and ends its side when the client ends its own.
class FlowTcpEcho {
  public:
    explicit FlowTcpEcho(const char* address, std::uint16_t port = 0)
        : m_acceptor(m_io.io(), tcp::endpoint(asio::ip::make_address(address), port)) {
        accept();
    }
    ~FlowTcpEcho() { m_io.stop(); }
    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }

  private:
    struct Conn : std::enable_shared_from_this<Conn> {
        explicit Conn(tcp::socket s) : socket(std::move(s)) {}
        void pump() {
            socket.async_read_some(asio::buffer(buffer), [self = shared_from_this()](std::error_code ec, std::size_t n) {
                if (ec) {
                    std::error_code ignored;
                    self->socket.shutdown(tcp::socket::shutdown_send, ignored);
                    return;
                }
                asio::async_write(self->socket, asio::buffer(self->buffer.data(), n),
                                  [self](std::error_code wec, std::size_t) {
                                      if (!wec) self->pump();
                                  });
            });
        }
        tcp::socket socket;
        std::array<char, 65536> buffer{};
    };
    void accept() {
        m_acceptor.async_accept([this](std::error_code ec, tcp::socket socket) {
            if (ec) return;
            std::make_shared<Conn>(std::move(socket))->pump();
            accept();
        });
    }
    FlowIoThread m_io;
    tcp::acceptor m_acceptor;
};

// A listener whose accept queue is full: a connect to it gets no answer.
class FlowSilentListener {
  public:
    FlowSilentListener(const char* address, std::uint16_t port) : m_acceptor(m_io) {
        const tcp::endpoint at(asio::ip::make_address(address), port);
        m_acceptor.open(at.protocol());
        m_acceptor.bind(at);
        m_acceptor.listen(0);
        for (int i = 0; i < 2; ++i) {
            // The connect starts here; the context never runs, so nothing waits for it.
            m_fillers.emplace_back(m_io);
            m_fillers.back().async_connect(at, [](std::error_code) {});
        }
        // The first filler is queued; the next connect waits for an answer that never comes.
        std::this_thread::sleep_for(50ms);
    }

  private:
    asio::io_context m_io;
    tcp::acceptor m_acceptor;
    std::vector<tcp::socket> m_fillers;
};

// A free port on every loopback address (nothing listens on 127.0.0.1 either).
std::uint16_t flow_free_port() {
    asio::io_context io;
    tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return probe.local_endpoint().port();
}

template <class T> std::expected<T, zw::EgressError> flow_wait(const std::function<void(zw::LinkDone<T>)>& start) {
    auto promise = std::make_shared<std::promise<std::expected<T, zw::EgressError>>>();
    auto answer = promise->get_future();
    start([promise](std::expected<T, zw::EgressError> got) { promise->set_value(std::move(got)); });
    if (answer.wait_for(kFlowCeiling) != std::future_status::ready)
        return std::unexpected(zw::EgressError{zw::EgressErrorKind::Timeout, "the test waited 30 s"});
    return answer.get();
}

zw::LinkAnswer flow_link(zw::PendingLink pending) {
    if (pending.wait_for(kFlowCeiling) != std::future_status::ready)
        return std::unexpected(zw::EgressError{zw::EgressErrorKind::Timeout, "the test waited 30 s"});
    return pending.get();
}

std::string flow_error(const zw::LinkAnswer& answer) { return answer ? "<open>" : answer.error().message(); }

FlowPlan flow_plan_to(std::vector<const char*> addresses, std::uint16_t port, std::shared_ptr<MachineNetLog> log,
                      std::chrono::nanoseconds allowance = 10s) {
    FlowPlan plan{.name = "x", .port = port, .addresses = {}, .log = std::move(log), .allowance = allowance,
                  .abandoned = std::make_shared<std::atomic<bool>>(false)};
    for (const char* a : addresses) plan.addresses.push_back(flow_ip(a));
    return plan;
}

std::vector<std::uint8_t> flow_bytes(std::size_t n, std::uint8_t fill = 'a') { return std::vector<std::uint8_t>(n, fill); }

TEST(MachineTcpFlows, AttemptsOverlapEvery250MsAndTheFirstToConnectWins) {
    FlowLogLines log;
    auto net_log = std::make_shared<MachineNetLog>("m");
    FlowTcpEcho echo("127.0.0.3");
    const std::uint16_t port = echo.port();
    FlowSilentListener silent_a("127.0.0.2", port);
    FlowSilentListener silent_b("127.0.0.4", port);
    const auto start = FlowTestClock::now();
    auto link = flow_link(open_tcp_flow(flow_plan_to({"127.0.0.2", "127.0.0.4", "127.0.0.3"}, port, net_log)));
    const auto took = FlowTestClock::now() - start;
    ASSERT_TRUE(link) << flow_error(link);
    // The third address's attempt starts two gaps after the first.
    EXPECT_GE(took, 490ms);
    EXPECT_EQ(log.taken("m :: tcp "), std::vector<std::string>{fmt::format("m :: tcp x:{} open (127.0.0.3:{})", port, port)});
}

TEST(MachineTcpFlows, AConnectThatFailsSaysWhetherEveryAttemptWasRefused) {
    const std::uint16_t closed = flow_free_port();
    FlowSilentListener silent("127.0.0.2", closed);
    struct Case {
        const char* what;
        std::vector<const char*> addresses;
        std::chrono::nanoseconds allowance;
        std::string sentence;
    };
    const std::vector<Case> cases = {
        {"all refuse", {"127.0.0.5", "127.0.0.6"}, 10s,
         fmt::format("egress_unreachable: x refused the connection on port {}", closed)},
        {"one refuses, one silent", {"127.0.0.5", "127.0.0.2"}, 1s,
         fmt::format("egress_unreachable: x didn't answer on port {}", closed)},
        {"no address at all", {}, 10s, fmt::format("egress_unreachable: x didn't answer on port {}", closed)},
    };
    for (const Case& c : cases) {
        FlowLogLines log;
        auto link = flow_link(open_tcp_flow(flow_plan_to(c.addresses, closed, std::make_shared<MachineNetLog>("m"), c.allowance)));
        EXPECT_EQ(flow_error(link), c.sentence) << c.what;
        EXPECT_EQ(log.taken("m :: tcp "), std::vector<std::string>{fmt::format("m :: tcp x:{} failed: {}", closed, c.sentence)})
            << c.what;
    }
}

TEST(MachineTcpFlows, SilentSitesGiveUpAfterTenSecondsAndAnAbandonedConnectEndsWithoutALine) {
    const std::uint16_t port = flow_free_port();
    FlowSilentListener silent_a("127.0.0.2", port);
    FlowSilentListener silent_b("127.0.0.3", port);
    FlowLogLines log;
    auto net_log = std::make_shared<MachineNetLog>("m");

    auto abandoned = flow_plan_to({"127.0.0.2", "127.0.0.3"}, port, net_log);
    const auto flag = abandoned.abandoned;
    auto pending = open_tcp_flow(std::move(abandoned));
    std::this_thread::sleep_for(300ms);
    flag->store(true);
    ASSERT_EQ(pending.wait_for(kFlowCeiling), std::future_status::ready);
    EXPECT_TRUE(log.taken("m :: tcp ").empty());

    const auto start = FlowTestClock::now();
    auto link = flow_link(open_tcp_flow(flow_plan_to({"127.0.0.2", "127.0.0.3"}, port, net_log, 30s)));
    const auto took = FlowTestClock::now() - start;
    EXPECT_EQ(flow_error(link), fmt::format("egress_unreachable: x didn't answer on port {}", port));
    EXPECT_GE(took, 10s);
    EXPECT_LT(took, 20s);
}

class MachineTcpStream : public testing::Test {
  protected:
    void SetUp() override {
        auto link = flow_link(open_tcp_flow(flow_plan_to({"127.0.0.1"}, echo.port(), net_log)));
        ASSERT_TRUE(link) << flow_error(link);
        flow = std::move(*link);
    }
    zw::EgressStreamHalves stream() {
        auto halves = flow_wait<zw::EgressStreamHalves>([&](auto done) { flow->open_stream(true, std::move(done)); });
        if (!halves) throw std::runtime_error(halves.error().message());
        return std::move(*halves);
    }
    static std::expected<zw::EgressRecvHalf::Chunk, zw::EgressError> read(zw::EgressRecvHalf& half, std::size_t max) {
        return flow_wait<zw::EgressRecvHalf::Chunk>([&](auto done) { half.read(max, std::move(done)); });
    }
    static std::expected<std::monostate, zw::EgressError> write(zw::EgressSendHalf& half, std::vector<std::uint8_t> b) {
        return flow_wait<std::monostate>([&](auto done) { half.write(std::move(b), std::move(done)); });
    }
    std::string close_line() {
        auto lines = log.taken(fmt::format("m :: tcp x:{} c", echo.port()));
        return lines.size() == 1 ? lines[0] : fmt::format("<{} close lines>", lines.size());
    }

    FlowLogLines log;
    FlowTcpEcho echo{"127.0.0.1"};
    std::shared_ptr<MachineNetLog> net_log = std::make_shared<MachineNetLog>("m");
    std::shared_ptr<zw::EgressLink> flow;
};

TEST_F(MachineTcpStream, OneStreamBothWays) {
    const auto half = flow_wait<zw::EgressStreamHalves>([&](auto done) { flow->open_stream(false, std::move(done)); });
    ASSERT_FALSE(half);
    EXPECT_EQ(half.error().message(), "egress_refused: a TCP connection is one stream that goes both ways");
    zw::EgressStreamHalves halves = stream();
    ASSERT_TRUE(halves.send && halves.recv);
    const auto second = flow_wait<zw::EgressStreamHalves>([&](auto done) { flow->open_stream(true, std::move(done)); });
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "egress_refused: a TCP connection has one stream, and it is open already");
    EXPECT_EQ(flow->send_datagram(flow_bytes(3)).error().message(),
              "egress_refused: a TCP connection carries no datagrams");
    EXPECT_EQ(flow->protocol(), "tcp");
    EXPECT_FALSE(flow->max_datagram());
}

TEST_F(MachineTcpStream, ReadsTakeAtMost64KiBAndThePeersEndIsNoError) {
    zw::EgressStreamHalves halves = stream();
    const auto none = read(*halves.recv, 0);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->bytes.empty());
    EXPECT_FALSE(none->end);

    ASSERT_TRUE(write(*halves.send, flow_bytes(200'000)));
    std::size_t got = 0;
    while (got < 200'000) {
        const auto chunk = read(*halves.recv, 1'000'000);
        ASSERT_TRUE(chunk) << chunk.error().message();
        ASSERT_FALSE(chunk->end);
        EXPECT_LE(chunk->bytes.size(), kMostTcpRead);
        got += chunk->bytes.size();
    }
    EXPECT_EQ(got, 200'000u);
    ASSERT_TRUE(flow_wait<std::monostate>([&](auto done) { halves.send->finish(std::move(done)); }));
    const auto end = read(*halves.recv, 10);
    ASSERT_TRUE(end) << end.error().message();
    EXPECT_TRUE(end->end);
    flow->close(0, "done", {});
    const std::string line = close_line();
    EXPECT_TRUE(line.starts_with(fmt::format("m :: tcp x:{} closed (200000 B out, 200000 B in, ", echo.port())) &&
                line.ends_with(" ms)"))
        << line;
}

TEST_F(MachineTcpStream, ACloseEndsAWaitingReadAndIsLoggedOnce) {
    zw::EgressStreamHalves halves = stream();
    ASSERT_TRUE(write(*halves.send, flow_bytes(5)));
    ASSERT_TRUE(read(*halves.recv, 100));
    auto promise = std::make_shared<std::promise<std::expected<zw::EgressRecvHalf::Chunk, zw::EgressError>>>();
    auto waiting = promise->get_future();
    halves.recv->read(100, [promise](auto got) { promise->set_value(std::move(got)); });
    flow->close(0, "done", {});
    flow->close(0, "again", {});
    ASSERT_EQ(waiting.wait_for(kFlowCeiling), std::future_status::ready);
    const auto ended = waiting.get();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().message(), "egress_io: the connection to x ended");
    const auto after = flow_wait<zw::EgressStreamHalves>([&](auto done) { flow->open_stream(true, std::move(done)); });
    EXPECT_EQ(after.error().message(), "egress_io: the connection to x ended");
    const auto write_after = write(*halves.send, flow_bytes(1));
    EXPECT_EQ(write_after.error().message(), "egress_io: the connection to x ended");
    flow.reset();
    EXPECT_TRUE(close_line().starts_with(fmt::format("m :: tcp x:{} closed (5 B out, 5 B in, ", echo.port())))
        << close_line();
}

TEST_F(MachineTcpStream, DroppingAnOpenFlowCutsItOff) {
    flow.reset();
    EXPECT_TRUE(close_line().starts_with(fmt::format("m :: tcp x:{} cut off (0 B out, 0 B in, ", echo.port())))
        << close_line();
}

TEST(MachineTcpFlows, TheSiteCheckComesFirstAndItsRefusalIsLogged) {
    FlowLogLines log;
    LocalEgress egress(std::make_shared<MachineNetLog>("m"), std::make_shared<SiteRefusals>());
    auto link = flow_link(egress.connect_tcp({"x", {"10.0.0.1"}, 80}, {}));
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().kind, zw::EgressErrorKind::Refused);
    EXPECT_EQ(log.taken("m :: tcp "), std::vector<std::string>{"m :: tcp x:80 failed: " + link.error().message()});
}

// Sends every datagram back to where it came from.
class FlowUdpEcho {
  public:
    FlowUdpEcho() : m_socket(m_io.io(), udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) { receive(); }
    ~FlowUdpEcho() { m_io.stop(); }
    std::uint16_t port() const { return m_socket.local_endpoint().port(); }

  private:
    void receive() {
        m_socket.async_receive_from(asio::buffer(m_buffer), m_from, [this](std::error_code ec, std::size_t n) {
            if (ec) return;
            std::error_code ignored;
            m_socket.send_to(asio::buffer(m_buffer.data(), n), m_from, 0, ignored);
            receive();
        });
    }
    FlowIoThread m_io;
    udp::socket m_socket;
    udp::endpoint m_from;
    std::array<char, 65536> m_buffer{};
};

TEST(MachineUdpFlows, DatagramsUpToTheLimitGoAndComeBack) {
    FlowLogLines log;
    FlowUdpEcho echo;
    auto link = flow_link(open_udp_flow(flow_plan_to({"fe80::1", "127.0.0.1"}, echo.port(), std::make_shared<MachineNetLog>("m"))));
    ASSERT_TRUE(link) << flow_error(link);
    zw::EgressLink& flow = **link;
    EXPECT_EQ(log.taken("m :: udp "),
              std::vector<std::string>{fmt::format("m :: udp x:{} open (127.0.0.1:{}, 1472 B a datagram)", echo.port(), echo.port())});
    EXPECT_EQ(flow.max_datagram(), 1472u);
    EXPECT_TRUE(flow.send_datagram(flow_bytes(1472)));
    const auto back = flow_wait<std::vector<std::uint8_t>>([&](auto done) { flow.recv_datagram(std::move(done)); });
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->size(), 1472u);
    EXPECT_EQ(flow.send_datagram(flow_bytes(1473)).error().message(),
              "egress_too_large: a datagram to x may be 1472 bytes now");
    EXPECT_TRUE(flow.send_datagram({}));
    const auto empty = flow_wait<std::vector<std::uint8_t>>([&](auto done) { flow.recv_datagram(std::move(done)); });
    ASSERT_TRUE(empty) << empty.error().message();
    EXPECT_TRUE(empty->empty());
    const auto stream = flow_wait<zw::EgressStreamHalves>([&](auto done) { flow.open_stream(true, std::move(done)); });
    EXPECT_EQ(stream.error().message(), "egress_refused: a UDP flow carries no streams");
}

TEST(MachineUdpFlows, AClosedPortAndAClosedFlowEndInWords) {
    FlowLogLines log;
    const std::uint16_t closed = flow_free_port();
    auto link = flow_link(open_udp_flow(flow_plan_to({"127.0.0.1"}, closed, std::make_shared<MachineNetLog>("m"))));
    ASSERT_TRUE(link) << flow_error(link);
    zw::EgressLink& flow = **link;
    EXPECT_TRUE(flow.send_datagram(flow_bytes(10)));
    const auto refused = flow_wait<std::vector<std::uint8_t>>([&](auto done) { flow.recv_datagram(std::move(done)); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), fmt::format("egress_unreachable: x is not taking datagrams on port {}", closed));

    auto promise = std::make_shared<std::promise<std::expected<std::vector<std::uint8_t>, zw::EgressError>>>();
    auto waiting = promise->get_future();
    flow.recv_datagram([promise](auto got) { promise->set_value(std::move(got)); });
    flow.close(0, "done", {});
    flow.close(0, "again", {});
    ASSERT_EQ(waiting.wait_for(kFlowCeiling), std::future_status::ready);
    EXPECT_EQ(waiting.get().error().message(), "egress_io: the UDP flow to x ended");
    EXPECT_EQ(flow.send_datagram(flow_bytes(1)).error().message(), "egress_io: the UDP flow to x ended");
    link->reset();
    const auto closes = log.taken(fmt::format("m :: udp x:{} closed (10 B out, 0 B in, ", closed));
    EXPECT_EQ(closes.size(), 1u);
    EXPECT_EQ(log.taken(fmt::format("m :: udp x:{} c", closed)).size(), 1u);
}

TEST(MachineUdpFlows, NoAddressThatTakesTheFlowIsOneSentence) {
    FlowLogLines log;
    auto none = flow_link(open_udp_flow(flow_plan_to({}, 53, std::make_shared<MachineNetLog>("m"))));
    EXPECT_EQ(flow_error(none), "egress_unreachable: x has no address to try");
    auto unusable = flow_link(open_udp_flow(flow_plan_to({"fe80::1"}, 53, std::make_shared<MachineNetLog>("m"))));
    EXPECT_TRUE(flow_error(unusable).starts_with("egress_unreachable: x can't be reached over UDP from this computer: "))
        << flow_error(unusable);
    EXPECT_EQ(log.taken("m :: udp x:53 failed: ").size(), 2u);
}

} // namespace
} // namespace tallowin::machines
