// The system's own TCP sockets: local addresses, the socket limit, the
// order of calls, connects admitted as egress flows and the flow's streams.
#include "../../egress/tests/test_links.hpp"
#include "sockets_rig.hpp"

#include "zemlar-workload/egress/flow.hpp"
#include "zemlar-workload/sockets/tcp.hpp"

#include "wasm/wasi/deadline.hpp"

#include "testing/wait.hpp"

#include <gtest/gtest.h>

namespace zemlar_workload {
namespace {

using namespace std::chrono_literals;
using sockets::IpAddressFamily;
using sockets::IpSocketAddress;
using sockets::NetErrorCode;
using sockets::TcpSocket;
using sockets::TcpSocketState;

IpSocketAddress tcp_case_address(std::string_view text, uint16_t port) { return testing::socket_address(text, port); }

struct TcpSocketRig : testing::SocketsRunRig {
    std::shared_ptr<TcpSocket> socket() {
        auto s = TcpSocket::create(run, IpAddressFamily::Ipv4);
        EXPECT_TRUE(s);
        return s.value_or(nullptr);
    }
};

TEST(SocketsHostLocal, PortsAndAddressesFollowTheRunsCounter) {
    sockets::SocketsHost host;
    host.machine = "ann";
    EXPECT_EQ(sockets::assign_local(host, IpAddressFamily::Ipv4).port, 49152);
    EXPECT_EQ(sockets::assign_local(host, IpAddressFamily::Ipv6).port, 49153);
    host.next_port = 65535;
    EXPECT_EQ(sockets::assign_local(host, IpAddressFamily::Ipv4).port, 65535);
    EXPECT_EQ(sockets::assign_local(host, IpAddressFamily::Ipv4).port, 49152);

    EXPECT_EQ(sockets::address_text(sockets::assign_local(host, IpAddressFamily::Ipv4).address), "192.0.0.2");
    EXPECT_EQ(sockets::address_text(sockets::machine_ipv6("ann")), "fd6f:6272:6978:0:4991:5e0d:7d4b:402e");
    EXPECT_EQ(sockets::address_text(sockets::machine_ipv6("")), "fd6f:6272:6978:0:b8df:f17a:6c82:b33a");
}

TEST(SocketsHostLocal, ConnectAllowanceIsTheDeadlineLessAMarginAtMostTenSeconds) {
    const auto now = std::chrono::steady_clock::now();
    EXPECT_EQ(sockets::connect_allowance(std::nullopt, now), 10s);
    EXPECT_EQ(sockets::connect_allowance(now + 40ms, now), 0ns);
    EXPECT_EQ(sockets::connect_allowance(now - 1s, now), 0ns);
    EXPECT_EQ(sockets::connect_allowance(now + 1s, now), 950ms);
    EXPECT_EQ(sockets::connect_allowance(now + 60s, now), 10s);
}

TEST(SocketsTcp, TheSeventeenthSocketIsRefusedUntilOneIsDropped) {
    TcpSocketRig rig;
    std::vector<std::shared_ptr<TcpSocket>> held;
    for (int i = 0; i < 16; ++i) held.push_back(rig.socket());
    EXPECT_EQ(TcpSocket::create(rig.run, IpAddressFamily::Ipv4).error(), NetErrorCode::NewSocketLimit);
    held.pop_back();
    EXPECT_TRUE(TcpSocket::create(rig.run, IpAddressFamily::Ipv4));
}

TEST(SocketsTcp, BindTakesOnlyTheUnspecifiedAddressAndGetsTheHostsOwn) {
    TcpSocketRig rig;
    struct Case {
        std::string_view address;
        uint16_t port;
        NetErrorCode code;
    };
    for (const Case& c : {Case{"127.0.0.1", 0, NetErrorCode::AddressNotBindable},
                          Case{"0.0.0.0", 8080, NetErrorCode::AddressNotBindable},
                          Case{"::", 0, NetErrorCode::InvalidArgument}}) {
        auto s = rig.socket();
        auto bound = s->start_bind(tcp_case_address(c.address, c.port));
        ASSERT_FALSE(bound) << c.address;
        EXPECT_EQ(bound.error(), c.code) << c.address;
    }
    auto s = rig.socket();
    EXPECT_EQ(s->local_address().error(), NetErrorCode::InvalidState);
    ASSERT_TRUE(s->start_bind(tcp_case_address("0.0.0.0", 0)));
    EXPECT_EQ(s->start_connect(rig.pinned()).error(), NetErrorCode::ConcurrencyConflict);
    EXPECT_EQ(wasm::wasi::to_string(s->local_address().value()), "192.0.0.2:49152");
    ASSERT_TRUE(s->finish_bind());
    EXPECT_EQ(s->finish_bind().error(), NetErrorCode::NotInProgress);
    EXPECT_EQ(s->shutdown(true, true).error(), NetErrorCode::InvalidState);
}

TEST(SocketsTcp, AConnectToAnUnpinnedAddressIsRefusedAndLeavesTheSocketAsItWas) {
    TcpSocketRig rig;
    rig.resolve();
    auto s = rig.socket();
    EXPECT_EQ(s->start_connect(tcp_case_address("198.51.100.9", 443)).error(), NetErrorCode::AccessDenied);
    EXPECT_EQ(s->state(), TcpSocketState::Unbound);
    EXPECT_EQ(s->start_connect(tcp_case_address("0.0.0.0", 443)).error(), NetErrorCode::InvalidArgument);

    rig.carrier->play_link(std::nullopt); // the opening never ends
    ASSERT_TRUE(s->start_connect(rig.pinned()));
    EXPECT_EQ(s->finish_connect().error(), NetErrorCode::WouldBlock);
    EXPECT_FALSE(s->ready());
    EXPECT_EQ(s->remote_address().error(), NetErrorCode::InvalidState);
    EXPECT_EQ(s->start_connect(rig.pinned()).error(), NetErrorCode::ConcurrencyConflict);
}

TEST(SocketsTcp, AConnectWithTooLittleTimeLeftStartsNothing) {
    TcpSocketRig rig;
    rig.resolve();
    auto s = rig.socket();
    wasm::wasi::DeadlineScope scope(wasm::wasi::DeadlineSlot::Call, wasm::wasi::Clock::now() + 40ms);
    EXPECT_EQ(s->start_connect(rig.pinned()).error(), NetErrorCode::Timeout);
    EXPECT_EQ(s->state(), TcpSocketState::Unbound);
    EXPECT_TRUE(rig.carrier->connects().empty());
}

TEST(SocketsTcp, AConnectedSocketsStreamsCarryBytesBothWays) {
    TcpSocketRig rig;
    auto link = std::make_shared<testing::MemoryLink>(std::nullopt, "tcp");
    rig.carrier->play_link(LinkAnswer(link));
    rig.resolve();
    auto s = rig.socket();
    ASSERT_TRUE(s->start_connect(rig.pinned()));
    ASSERT_TRUE(testing_support::eventually([&] { return s->ready(); }));
    auto streams = s->finish_connect();
    ASSERT_TRUE(streams);
    EXPECT_EQ(s->finish_connect().error(), NetErrorCode::NotInProgress);
    EXPECT_EQ(wasm::wasi::to_string(s->local_address().value()), "192.0.0.2:49152");
    EXPECT_EQ(wasm::wasi::to_string(s->remote_address().value()), "203.0.113.7:443");
    EXPECT_EQ(s->start_connect(rig.pinned()).error(), NetErrorCode::InvalidState);

    const std::string_view word = "ping";
    ASSERT_GE(streams->output->check_write().value_or(0), word.size());
    ASSERT_TRUE(streams->output->write(std::vector<uint8_t>(word.begin(), word.end())));
    ASSERT_TRUE(testing_support::eventually([&] { return !link->opened().empty(); }));
    const auto far = link->opened().front();
    const auto sent = far.to_far->drain(word.size());
    EXPECT_EQ(std::string(sent.begin(), sent.end()), word);
    const std::string_view answer = "pong";
    far.to_machine->push(std::vector<uint8_t>(answer.begin(), answer.end()));
    std::string back;
    ASSERT_TRUE(testing_support::eventually([&] {
        auto got = streams->input->read(64);
        if (got) back.append(got->begin(), got->end());
        return back.size() >= answer.size();
    }));
    EXPECT_EQ(back, answer);
    EXPECT_TRUE(s->shutdown(false, true));
}

TEST(SocketsTcp, AFailedOpeningAnswersItsCodeAndTheSocketStaysFailed) {
    struct Case {
        EgressErrorKind kind;
        NetErrorCode code;
    };
    for (const Case& c : {Case{EgressErrorKind::Unreachable, NetErrorCode::RemoteUnreachable},
                          Case{EgressErrorKind::Tls, NetErrorCode::ConnectionAborted},
                          Case{EgressErrorKind::Io, NetErrorCode::ConnectionAborted}}) {
        TcpSocketRig rig;
        rig.carrier->play_link(LinkAnswer(std::unexpected(EgressError{c.kind, "no way through"})));
        rig.resolve();
        auto s = rig.socket();
        ASSERT_TRUE(s->start_connect(rig.pinned()));
        ASSERT_TRUE(testing_support::eventually([&] { return s->ready(); }));
        EXPECT_EQ(s->finish_connect().error(), c.code) << wasm::wasi::describe(c.code);
        EXPECT_EQ(s->state(), TcpSocketState::Failed);
        EXPECT_EQ(s->start_connect(rig.pinned()).error(), NetErrorCode::InvalidState);
    }
}

} // namespace
} // namespace zemlar_workload
