/*
 * Drives TCP and UDP sockets and address lookup over real loopback traffic, with a SocketPolicy
 * deciding which addresses and names may be used. Binding, listening and connecting are split into
 * a start and a finish call, and block() waits where the operation needs time. Calls made out of
 * order must return a state error and leave the socket usable. Several tests hold a DeadlineScope
 * so that a lost packet or stalled peer ends the wait.
 */
#include "wasm/wasi/sockets.hpp"

#include "echo_server.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace wasm::wasi;
using namespace std::chrono_literals;

namespace {

Bytes socket_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The port is in host byte order, as EchoServer::port() returns it.
IpSocketAddress v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
    return {.address = {.family = IpAddressFamily::Ipv4, .v4 = {a, b, c, d}}, .port = port};
}

// Allows only 127.0.0.1, the way an egress policy would allow one host.
class LoopbackOnly final : public SocketPolicy {
public:
    bool allow_bind(const IpSocketAddress& a, SocketProtocol) override { return is_loopback(a.address); }
    bool allow_connect(const IpSocketAddress& a, SocketProtocol) override { return is_loopback(a.address); }
    // The whole text is compared, so "localhost" is denied even though it usually names the same
    // host.
    bool allow_lookup(std::string_view name) override { return name == "127.0.0.1"; }

private:
    static bool is_loopback(const IpAddress& a) {
        // The family is tested first because the v4 bytes mean nothing in an IPv6 address.
        return a.family == IpAddressFamily::Ipv4 && a.v4 == std::array<uint8_t, 4>{127, 0, 0, 1};
    }
};

} // namespace

TEST(Sockets, DefaultPolicyDeniesConnectBindAndLookup) {
    auto policy = std::make_shared<DenyAllPolicy>();
    // A real listener is running, so a failed connect must come from the policy and not from a
    // closed port.
    test_support::EchoServer echo;
    auto tcp = TcpSocket::create(IpAddressFamily::Ipv4, policy);
    ASSERT_TRUE(tcp);
    EXPECT_EQ((*tcp)->start_connect(v4(127, 0, 0, 1, echo.port())).error(), NetErrorCode::AccessDenied);
    EXPECT_EQ((*tcp)->start_bind(v4(127, 0, 0, 1, 0)).error(), NetErrorCode::AccessDenied);
    auto udp = UdpSocket::create(IpAddressFamily::Ipv4, policy);
    EXPECT_EQ((*udp)->start_bind(v4(0, 0, 0, 0, 0)).error(), NetErrorCode::AccessDenied);
    EXPECT_EQ(ResolveAddressStream::start("localhost", *policy).error(), NetErrorCode::AccessDenied);
    EXPECT_STREQ(describe(NetErrorCode::AccessDenied), "access-denied");
}

TEST(Sockets, AllowedTcpConnectionEchoes) {
    auto policy = std::make_shared<LoopbackOnly>();
    test_support::EchoServer echo;
    auto tcp = *TcpSocket::create(IpAddressFamily::Ipv4, policy);
    // The same socket is used for all three attempts: a denied address and an invalid port 0 must
    // not spoil it for the valid connect that follows.
    EXPECT_EQ(tcp->start_connect(v4(10, 0, 0, 1, echo.port())).error(), NetErrorCode::AccessDenied);
    EXPECT_EQ(tcp->start_connect(v4(127, 0, 0, 1, 0)).error(), NetErrorCode::InvalidArgument);
    ASSERT_TRUE(tcp->start_connect(v4(127, 0, 0, 1, echo.port())));
    DeadlineScope d(DeadlineSlot::Call, Clock::now() + 10s);
    ASSERT_TRUE(block(*tcp));
    auto conn = tcp->finish_connect();
    ASSERT_TRUE(conn) << describe(conn.error());
    EXPECT_EQ(tcp->remote_address()->port, echo.port());
    // The address is allowed, so the error comes from the socket already being connected.
    EXPECT_EQ(tcp->start_connect(v4(127, 0, 0, 1, echo.port())).error(), NetErrorCode::InvalidState);
    ASSERT_TRUE(blocking_write_and_flush(*conn->output, socket_bytes("ping")));
    Bytes got;
    // TCP keeps no message boundaries, so the four bytes may arrive in several pieces.
    while (got.size() < 4) {
        auto part = blocking_read(*conn->input, 16);
        ASSERT_TRUE(part);
        got.insert(got.end(), part->begin(), part->end());
    }
    EXPECT_EQ(got, socket_bytes("ping"));
    // Closing the sending side makes the server's recv return 0. It then closes the connection,
    // which arrives here as the end of the input stream.
    ASSERT_TRUE(tcp->shutdown(ShutdownType::Send));
    EXPECT_EQ(blocking_read(*conn->input, 16).error().kind, StreamError::Kind::Closed);
}

TEST(Sockets, RefusedConnectionReportsItsCode) {
    auto policy = std::make_shared<LoopbackOnly>();
    uint16_t port;
    {
        // The destructor runs at the end of this block and closes the listener, so the port number
        // has to be copied out before that.
        test_support::EchoServer closed_after; // take a port that nobody listens on afterwards
        port = closed_after.port();
    }
    auto tcp = *TcpSocket::create(IpAddressFamily::Ipv4, policy);
    ASSERT_TRUE(tcp->start_connect(v4(127, 0, 0, 1, port)));
    // Waiting succeeds even though the connection failed: ready means the attempt is over, and
    // finish_connect tells how it ended.
    ASSERT_TRUE(block(*tcp));
    EXPECT_EQ(tcp->finish_connect().error(), NetErrorCode::ConnectionRefused);
}

TEST(Sockets, ListenAndAccept) {
    auto policy = std::make_shared<LoopbackOnly>();
    auto server = *TcpSocket::create(IpAddressFamily::Ipv4, policy);
    // The order is bind, then listen. Listening on an unbound socket is a state error, while
    // finishing a bind that was never started is reported as not in progress.
    EXPECT_EQ(server->start_listen().error(), NetErrorCode::InvalidState);
    EXPECT_EQ(server->finish_bind().error(), NetErrorCode::NotInProgress);
    ASSERT_TRUE(server->start_bind(v4(127, 0, 0, 1, 0)));
    ASSERT_TRUE(server->finish_bind());
    ASSERT_TRUE(server->start_listen());
    ASSERT_TRUE(server->finish_listen());
    EXPECT_TRUE(server->is_listening());
    // No client exists yet, so accept must return at once instead of waiting.
    EXPECT_EQ(server->accept().error(), NetErrorCode::WouldBlock);
    // The bind used port 0, so the number the system chose is read back for the client.
    uint16_t port = server->local_address()->port;

    // The client uses plain system calls, so the server side is tested against an independent
    // peer. It closes right after sending; the two bytes remain readable on the accepted
    // connection.
    std::thread client([port] {
        int c = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::send(c, "hi", 2, 0);
        ::close(c);
    });
    DeadlineScope d(DeadlineSlot::Call, Clock::now() + 10s);
    ASSERT_TRUE(block(*server));
    auto accepted = server->accept();
    // Joined before the assertion below, because leaving the test with a joinable std::thread
    // would end the whole process.
    client.join();
    ASSERT_TRUE(accepted);
    EXPECT_EQ(*blocking_read(*accepted->input, 10), socket_bytes("hi"));
    EXPECT_EQ(accepted->socket->remote_address()->address.v4, (std::array<uint8_t, 4>{127, 0, 0, 1}));
}

TEST(Sockets, OptionsCheckTheirArguments) {
    // Options touch no address, so they work even under a policy that denies everything.
    auto tcp = *TcpSocket::create(IpAddressFamily::Ipv4, std::make_shared<DenyAllPolicy>());
    EXPECT_EQ(tcp->set_hop_limit(0).error(), NetErrorCode::InvalidArgument);
    EXPECT_EQ(tcp->set_listen_backlog_size(0).error(), NetErrorCode::InvalidArgument);
    EXPECT_EQ(tcp->set_keep_alive_idle_time(0).error(), NetErrorCode::InvalidArgument);
    ASSERT_TRUE(tcp->set_keep_alive_enabled(true));
    EXPECT_TRUE(*tcp->keep_alive_enabled());
    // This is 30 s in nanoseconds. Linux keeps this option in whole seconds, so a whole number of
    // seconds can be read back exactly.
    ASSERT_TRUE(tcp->set_keep_alive_idle_time(30'000'000'000ull));
    EXPECT_EQ(*tcp->keep_alive_idle_time(), 30'000'000'000ull);
    ASSERT_TRUE(tcp->set_hop_limit(42));
    EXPECT_EQ(*tcp->hop_limit(), 42);
    EXPECT_EQ(tcp->local_address().error(), NetErrorCode::InvalidState);
    EXPECT_EQ(tcp->address_family(), IpAddressFamily::Ipv4);
    // The policy would deny this bind as well, so InvalidArgument shows that the address family is
    // checked first.
    EXPECT_EQ(tcp->start_bind(IpSocketAddress{.address = {.family = IpAddressFamily::Ipv6}}).error(),
              NetErrorCode::InvalidArgument);
}

TEST(Sockets, UdpDatagramsUnderThePolicy) {
    auto policy = std::make_shared<LoopbackOnly>();
    auto a = *UdpSocket::create(IpAddressFamily::Ipv4, policy);
    auto b = *UdpSocket::create(IpAddressFamily::Ipv4, policy);
    EXPECT_EQ(a->stream(std::nullopt).error(), NetErrorCode::InvalidState); // must be bound first
    ASSERT_TRUE(a->start_bind(v4(127, 0, 0, 1, 0)));
    ASSERT_TRUE(a->finish_bind());
    ASSERT_TRUE(b->start_bind(v4(127, 0, 0, 1, 0)));
    ASSERT_TRUE(b->finish_bind());
    IpSocketAddress b_addr = *b->local_address();

    auto sa = a->stream(std::nullopt);
    auto sb = b->stream(std::nullopt);
    ASSERT_TRUE(sa && sb);
    // This is the number of datagrams the next send may carry.
    EXPECT_EQ(*sa->outgoing->check_send(), 64u);
    std::vector<OutgoingDatagram> out{{socket_bytes("one"), b_addr}, {socket_bytes("two"), v4(10, 0, 0, 1, 9)}};
    // Two results are nested: the outer one fails on a trap, and the inner one holds either a
    // count or a network error. A denial after the first datagram is reported as a count of 1, not
    // as an error.
    auto sent = sa->outgoing->send(out);
    ASSERT_TRUE(sent);
    EXPECT_EQ(**sent, 1u); // the second was denied, after one went out
    // Here the very first datagram is denied and nothing was sent, so the error itself is
    // returned.
    std::vector<OutgoingDatagram> denied{{socket_bytes("x"), v4(10, 0, 0, 1, 9)}};
    EXPECT_EQ(sa->outgoing->send(denied)->error(), NetErrorCode::AccessDenied);

    DeadlineScope d(DeadlineSlot::Call, Clock::now() + 10s);
    ASSERT_TRUE(block(*sb->incoming));
    // Up to ten are accepted, but only "one" was sent to this socket.
    auto got = sb->incoming->receive(10);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].data, socket_bytes("one"));
    EXPECT_EQ((*got)[0].remote, *a->local_address());

    // Sending more than check-send allowed is a trap.
    std::vector<OutgoingDatagram> many(65, OutgoingDatagram{socket_bytes("z"), b_addr});
    EXPECT_FALSE(sa->outgoing->send(many));
}

TEST(Sockets, LookupOfALiteralAndAnInvalidName) {
    LoopbackOnly policy;
    // The policy would refuse this name too, so InvalidArgument shows that the syntax is checked
    // before the policy is asked.
    EXPECT_EQ(ResolveAddressStream::start("bad name!", policy).error(), NetErrorCode::InvalidArgument);
    auto s = ResolveAddressStream::start("127.0.0.1", policy);
    ASSERT_TRUE(s);
    ASSERT_TRUE(block(**s));
    auto first = (*s)->next();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((**first).v4, (std::array<uint8_t, 4>{127, 0, 0, 1}));
    // A successful result without an address marks the end of the list; a literal yields exactly
    // one.
    EXPECT_FALSE(*(*s)->next());
}
