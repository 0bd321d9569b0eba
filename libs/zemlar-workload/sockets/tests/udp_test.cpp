// The system's own UDP sockets: binding, send permits, a flow per
// destination in a cache of eight, sizes, refusals, receiving and charging.
#include "../../egress/tests/test_links.hpp"
#include "sockets_rig.hpp"

#include "zemlar-workload/egress/flow.hpp"
#include "zemlar-workload/egress/streams.hpp"
#include "zemlar-workload/sockets/udp.hpp"

#include "testing/wait.hpp"

#include <gtest/gtest.h>

namespace zemlar_workload {
namespace {

using sockets::IpAddressFamily;
using sockets::IpSocketAddress;
using sockets::NetErrorCode;
using sockets::UdpSocket;
using testing::MemoryLink;
using testing_support::eventually;
using wasm::wasi::OutgoingDatagram;

OutgoingDatagram udp_datagram(size_t bytes, std::optional<IpSocketAddress> to) {
    // The payload is filler; the tests tell datagrams apart by length, and a `to` of nullopt makes
    // one without a destination.
    return {.data = std::vector<uint8_t>(bytes, uint8_t('d')), .remote = to};
}

// Adds UDP helpers to the shared sockets rig and inherits its constructors, so a test can still
// choose its granted ports and budget.
struct UdpRig : testing::SocketsRunRig {
    using SocketsRunRig::SocketsRunRig;

    // Binds to the any-address with port 0, which leaves the port to the host. The helper returns
    // a value, so it cannot use ASSERT and checks for a failed creation by hand before
    // dereferencing.
    std::shared_ptr<UdpSocket> bound() {
        auto s = UdpSocket::create(run, IpAddressFamily::Ipv4);
        EXPECT_TRUE(s);
        if (!s) return nullptr;
        EXPECT_TRUE((*s)->start_bind(testing::socket_address("0.0.0.0", 0)));
        EXPECT_TRUE((*s)->finish_bind());
        return *s;
    }
    // The socket is a local here and is gone when this returns; the streams keep working because
    // they share their own state. A test that needs the socket as well calls `bound` and `stream`
    // itself.
    UdpSocket::Streams streams(std::optional<IpSocketAddress> remote = std::nullopt) {
        auto s = bound();
        if (!s) return {};
        auto opened = s->stream(remote);
        EXPECT_TRUE(opened) << (opened ? "" : wasm::wasi::describe(opened.error()));
        return opened.value_or(UdpSocket::Streams{});
    }
    // The link the next opening is handed.
    std::shared_ptr<MemoryLink> next_link(std::optional<uint32_t> largest = 1200) {
        // `largest` is the datagram limit the link reports, which a test lowers to meet
        // DatagramTooLarge with small payloads. The link must be played before the send that
        // starts the opening.
        auto link = std::make_shared<MemoryLink>(largest, "udp");
        carrier->play_link(LinkAnswer(link));
        return link;
    }
    // The first datagram to `to` starts its flow's opening and is not sent;
    // once the stream is ready again the flow is in the cache.
    static void open_flow(sockets::OutgoingDatagrams& out, const IpSocketAddress& to) {
        // `value_or(0)` turns an error into a failed comparison instead of a throw. ASSERT ends
        // this helper but not the calling test, which goes on with its next line.
        ASSERT_EQ(out.check_send().value_or(0), sockets::kSendPermit);
        const OutgoingDatagram first[] = {udp_datagram(8, to)};
        EXPECT_EQ(out.send(first).value(), 0u);
        // `ready` also moves the finished flow into the cache, so this wait is what completes the
        // opening, not just a pause.
        ASSERT_TRUE(eventually([&] { return out.ready(); }));
    }
    // Sends one datagram of `bytes` after a check-send; the answer.
    static std::expected<uint64_t, NetErrorCode> send_one(sockets::OutgoingDatagrams& out, size_t bytes,
                                                          std::optional<IpSocketAddress> to) {
        // Asks for a fresh permit for its one datagram, so it cannot trap on a permit spent
        // earlier. It also expects that no opening is running, since the permit would then be 0.
        EXPECT_EQ(out.check_send().value_or(0), sockets::kSendPermit);
        const OutgoingDatagram one[] = {udp_datagram(bytes, to)};
        // The outer `value()` strips the layer that carries a trap; what is returned is the count
        // or the network error.
        return out.send(one).value();
    }
};

TEST(SocketsUdp, BindingGivesTheHostsAddressAndStreamsNeedABoundSocket) {
    UdpRig rig;
    auto s = UdpSocket::create(rig.run, IpAddressFamily::Ipv4).value();
    EXPECT_EQ(s->stream(std::nullopt).error(), NetErrorCode::InvalidState);
    EXPECT_EQ(s->local_address().error(), NetErrorCode::InvalidState);
    // Neither a chosen port nor an address of the other family changes the bind state, which is
    // why the proper bind below still starts.
    EXPECT_EQ(s->start_bind(testing::socket_address("0.0.0.0", 8080)).error(), NetErrorCode::AddressNotBindable);
    EXPECT_EQ(s->start_bind(testing::socket_address("::", 0)).error(), NetErrorCode::InvalidArgument);
    ASSERT_TRUE(s->start_bind(testing::socket_address("0.0.0.0", 0)));
    // Between start and finish a second bind is a conflict and a stream is refused; once bound,
    // the same bind call answers InvalidState instead.
    EXPECT_EQ(s->start_bind(testing::socket_address("0.0.0.0", 0)).error(), NetErrorCode::ConcurrencyConflict);
    EXPECT_EQ(s->stream(std::nullopt).error(), NetErrorCode::InvalidState);
    ASSERT_TRUE(s->finish_bind());
    EXPECT_EQ(s->finish_bind().error(), NetErrorCode::NotInProgress);
    EXPECT_EQ(s->start_bind(testing::socket_address("0.0.0.0", 0)).error(), NetErrorCode::InvalidState);
    EXPECT_EQ(wasm::wasi::to_string(s->local_address().value()), "192.0.0.2:49152");
    ASSERT_TRUE(s->stream(std::nullopt));
    // A stream without a remote leaves the socket with no remote address to report.
    EXPECT_EQ(s->remote_address().error(), NetErrorCode::InvalidState);

    // TCP and UDP share the run's ports and its count of sockets.
    auto other = rig.bound();
    // Ports are handed out in sequence: the first socket got 49152 and still holds it, so this one
    // gets 49153.
    EXPECT_EQ(wasm::wasi::to_string(other->local_address().value()), "192.0.0.2:49153");
    EXPECT_EQ(rig.run->open_sockets, 2u);

    // Zero is refused for both options, and a refused value is not stored; 77 is then accepted and
    // read back.
    EXPECT_EQ(sockets::set_option(s->options.hop_limit, uint8_t(0)).error(), NetErrorCode::InvalidArgument);
    EXPECT_EQ(sockets::set_option(s->options.receive_buffer, uint64_t(0)).error(), NetErrorCode::InvalidArgument);
    ASSERT_TRUE(sockets::set_option(s->options.hop_limit, uint8_t(77)));
    EXPECT_EQ(s->options.hop_limit, 77);
}

TEST(SocketsUdp, CheckSendPermitsSixteenAndASendBeyondThePermitTraps) {
    UdpRig rig;
    auto streams = rig.streams();
    sockets::OutgoingDatagrams& out = *streams.outgoing;
    EXPECT_EQ(out.check_send().value(), 16u);
    // The first of the sixteen already fails, with nothing sent before it, so the batch answers
    // with the error and not with a count.
    const std::vector<OutgoingDatagram> sixteen(16, udp_datagram(4, std::nullopt));
    // An unconnected stream takes no datagram without a destination.
    EXPECT_EQ(out.send(sixteen).value().error(), NetErrorCode::InvalidArgument);
    const OutgoingDatagram one[] = {udp_datagram(4, std::nullopt)};
    // The failed batch still used up its permit: 16 granted less 16 offered leaves 0, and one more
    // datagram is over it. This is a trap, not a network error, so it shows in the outer result.
    auto trapped = out.send(one);
    ASSERT_FALSE(trapped);
    EXPECT_NE(trapped.error().text().find("a send carried more datagrams than check-send allowed"), std::string::npos)
        << trapped.error().text();
    // An empty batch fits a permit of 0 and answers 0 rather than trapping.
    EXPECT_EQ(out.send({}).value().value(), 0u);
}

TEST(SocketsUdp, TheFirstDatagramToADestinationOpensItsFlowAndIsNotSent) {
    UdpRig rig({.ports = {443, 444}, .egress = {}});
    rig.resolve();
    {
        // While the opening runs the stream permits nothing.
        rig.carrier->play_link(std::nullopt);
        // The inner scope drops this stream with its opening still pending, so the part below
        // starts with a new state and an empty cache.
        auto waiting = rig.streams();
        EXPECT_EQ(UdpRig::send_one(*waiting.outgoing, 8, rig.pinned()).value(), 0u);
        EXPECT_EQ(waiting.outgoing->check_send().value(), 0u);
        EXPECT_FALSE(waiting.outgoing->ready());
        // The connect reaches the carrier in the background. Waiting for it here lets this opening
        // meet the pending answer, before another link is played for the next one.
        ASSERT_TRUE(eventually([&] { return rig.carrier->connects().size() == 1; }));
    }

    auto streams = rig.streams();
    sockets::OutgoingDatagrams& out = *streams.outgoing;
    auto link = rig.next_link();
    UdpRig::open_flow(out, rig.pinned());
    // The 8-byte datagram that started the opening is not kept and sent later; the caller has to
    // offer it again.
    EXPECT_TRUE(link->datagrams_sent().empty());
    EXPECT_EQ(UdpRig::send_one(out, 5, rig.pinned()).value(), 1u);
    ASSERT_EQ(link->datagrams_sent().size(), 1u);
    EXPECT_EQ(link->datagrams_sent()[0].size(), 5u);

    // A batch stops at the first destination without a flow, answering the count before it.
    rig.carrier->play_link(std::nullopt);
    ASSERT_EQ(out.check_send().value(), 16u);
    // The first goes out on the cached flow, the second starts an opening and ends the batch. The
    // third is not tried although its flow is cached, so the link has seen two datagrams: the
    // 5-byte one and one of 3 bytes.
    const OutgoingDatagram batch[] = {udp_datagram(3, rig.pinned()), udp_datagram(3, rig.pinned(444)),
                                      udp_datagram(3, rig.pinned())};
    EXPECT_EQ(out.send(batch).value().value(), 1u);
    EXPECT_EQ(out.check_send().value(), 0u);
    EXPECT_FALSE(out.ready());
    EXPECT_EQ(link->datagrams_sent().size(), 2u);
}

TEST(SocketsUdp, ANinthDestinationEvictsTheLeastRecentlyUsedFlow) {
    const std::vector<uint16_t> ports{1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009};
    UdpRig rig({.ports = ports, .egress = {}});
    rig.resolve();
    auto streams = rig.streams();
    sockets::OutgoingDatagrams& out = *streams.outgoing;
    std::vector<std::shared_ptr<MemoryLink>> links;
    // Fills the cache exactly. The flows enter in order of port and get the use stamps 1 to 8.
    for (size_t i = 0; i < 8; ++i) {
        links.push_back(rig.next_link());
        UdpRig::open_flow(out, rig.pinned(ports[i]));
    }
    // The first is used again, so the second is the one used least recently.
    EXPECT_EQ(UdpRig::send_one(out, 4, rig.pinned(ports[0])).value(), 1u);
    links.push_back(rig.next_link());
    UdpRig::open_flow(out, rig.pinned(ports[8]));
    EXPECT_EQ(UdpRig::send_one(out, 4, rig.pinned(ports[8])).value(), 1u);
    // The link closes when the last hold on its flow goes, and that may take a moment, hence the
    // wait.
    ASSERT_TRUE(eventually([&] { return links[1]->closed_with().has_value(); }));
    // Samples the survivors: the one used again, the new oldest, the last of the first eight and
    // the newcomer.
    for (size_t i : {0u, 2u, 7u, 8u})
        EXPECT_FALSE(links[i]->closed_with()) << ports[i];
    EXPECT_EQ(UdpRig::send_one(out, 4, rig.pinned(ports[0])).value(), 1u);
    // Nine destinations made nine connects, so the send to port 1001 just above reused its flow.
    EXPECT_EQ(rig.carrier->connects().size(), 9u);
    // The evicted destination opens a flow anew.
    rig.carrier->play_link(std::nullopt);
    EXPECT_EQ(UdpRig::send_one(out, 4, rig.pinned(ports[1])).value(), 0u);
    EXPECT_TRUE(eventually([&] { return rig.carrier->connects().size() == 10; }));
}

TEST(SocketsUdp, ADatagramLongerThanTheFlowTakesIsTooLargeAndEndsABatch) {
    UdpRig rig;
    rig.resolve();
    auto streams = rig.streams();
    sockets::OutgoingDatagrams& out = *streams.outgoing;
    auto link = rig.next_link(100);
    UdpRig::open_flow(out, rig.pinned());
    // One byte over the limit of 100, and nothing sent before it, so the error itself is the
    // answer.
    EXPECT_EQ(UdpRig::send_one(out, 101, rig.pinned()).error(), NetErrorCode::DatagramTooLarge);
    ASSERT_EQ(out.check_send().value(), 16u);
    // 100 bytes are exactly at the limit and go out. The second stops the batch, and with one
    // already sent the answer is the count 1, not the error. The last would have fitted but is not
    // reached.
    const OutgoingDatagram batch[] = {udp_datagram(100, rig.pinned()), udp_datagram(101, rig.pinned()),
                                      udp_datagram(1, rig.pinned())};
    EXPECT_EQ(out.send(batch).value().value(), 1u);
    EXPECT_EQ(link->datagrams_sent().size(), 1u);
}

TEST(SocketsUdp, DestinationsThatAreNotGrantedOrNotTheFixedRemoteAreRefused) {
    UdpRig rig;
    rig.resolve();
    struct Case {
        // Nullopt stands for a datagram without a destination.
        std::optional<IpSocketAddress> to;
        NetErrorCode code;
    };
    auto loose = rig.streams();
    // One stream serves all six cases. Each is refused before an opening starts, so the next
    // check-send again permits sixteen. The family and port are checked ahead of the grant, which
    // is why the IPv6 address and port 0 are InvalidArgument and not AccessDenied.
    for (const Case& c : {Case{std::nullopt, NetErrorCode::InvalidArgument},
                          Case{testing::socket_address("10.0.0.1", 443), NetErrorCode::AccessDenied},
                          Case{testing::socket_address("198.51.100.9", 443), NetErrorCode::AccessDenied},
                          Case{rig.pinned(53), NetErrorCode::AccessDenied}, // no site at that port
                          Case{testing::socket_address("::1", 443), NetErrorCode::InvalidArgument},
                          Case{testing::socket_address("203.0.113.7", 0), NetErrorCode::InvalidArgument}})
        EXPECT_EQ(UdpRig::send_one(*loose.outgoing, 4, c.to).error(), c.code)
            << (c.to ? wasm::wasi::to_string(*c.to) : "no remote");

    rig.carrier->play_link(std::nullopt);
    // Naming a remote starts its flow at `stream`, without waiting for a first datagram.
    auto fixed = rig.streams(rig.pinned());
    EXPECT_EQ(fixed.outgoing->check_send().value(), 0u); // its flow is still opening
    EXPECT_EQ(fixed.outgoing->send({}).value().value(), 0u);
    EXPECT_EQ(rig.run->open_sockets, 0u); // streams outlive their sockets and are not counted
}

TEST(SocketsUdp, AFixedRemoteWhoseFlowWasRefusedSaysSo) {
    UdpRig rig;
    rig.resolve();
    // The refusal comes from the carrier after admission has passed, so `stream` itself succeeds
    // and the error surfaces on the streams.
    rig.carrier->play_link(LinkAnswer(std::unexpected(EgressError{EgressErrorKind::Refused, "not today"})));
    auto s = rig.bound();
    auto streams = s->stream(rig.pinned());
    ASSERT_TRUE(streams);
    EXPECT_EQ(wasm::wasi::to_string(s->remote_address().value()), "203.0.113.7:443");
    // A failed opening of the fixed remote makes the incoming stream ready, or a waiting reader
    // would not learn of it.
    ASSERT_TRUE(eventually([&] { return streams->incoming->ready(); }));
    EXPECT_EQ(streams->incoming->receive(10).error(), NetErrorCode::AccessDenied);
    EXPECT_EQ(streams->incoming->receive(10).value().size(), 0u); // said once

    // A refused admission answers at `stream` and leaves the socket as it was.
    EXPECT_EQ(s->stream(testing::socket_address("198.51.100.9", 443)).error(), NetErrorCode::AccessDenied);
}

TEST(SocketsUdp, AReceiveTakesAtMostSixtyFourDatagramsEachWithItsFlowsAddress) {
    UdpRig rig({.ports = {443, 444}, .egress = {}});
    rig.resolve();
    auto streams = rig.streams();
    std::vector<std::shared_ptr<MemoryLink>> links;
    // The order of opening is the order in which `receive` visits the flows, so the addresses
    // checked below depend on it.
    for (uint16_t port : {443, 444}) {
        links.push_back(rig.next_link());
        UdpRig::open_flow(*streams.outgoing, rig.pinned(port));
    }
    for (const auto& link : links)
        for (int i = 0; i < 40; ++i)
            link->far_datagram(std::vector<uint8_t>(3, uint8_t(i)));
    // Arrival is in the background, so all 80 must be queued before the first receive; otherwise
    // the split into 64 and 16 would vary. The queues are read under their own mutex.
    ASSERT_TRUE(eventually([&] {
        size_t queued = 0;
        for (const auto& flow : rig.door->live_flows()) {
            std::lock_guard lock(flow->datagrams->mutex);
            queued += flow->datagrams->datagrams.size();
        }
        return queued == 80;
    }));
    EXPECT_TRUE(streams.incoming->ready());
    // A maximum of 0 takes nothing from the queues: all 80 are still there for the next two calls.
    EXPECT_TRUE(streams.incoming->receive(0).value().empty());
    auto first = streams.incoming->receive(1000).value();
    // 1000 is cut to 64: all 40 from port 443, indices 0 to 39, then 24 from port 444. The 16 left
    // over come with the second call.
    ASSERT_EQ(first.size(), 64u);
    EXPECT_EQ(first.front().remote.port, 443);
    EXPECT_EQ(first[39].remote.port, 443);
    EXPECT_EQ(first[40].remote.port, 444);
    EXPECT_EQ(wasm::wasi::to_string(first[40].remote), "203.0.113.7:444");
    // The last of the first flow carries the value 39, so its datagrams kept their order.
    EXPECT_EQ(first[39].data, std::vector<uint8_t>(3, 39));
    EXPECT_EQ(streams.incoming->receive(1000).value().size(), 16u);
    EXPECT_FALSE(streams.incoming->ready());
}

TEST(SocketsUdp, ADatagramCostsItsLengthAndFortyEightBytesBothWays) {
    UdpRig rig;
    rig.resolve();
    auto streams = rig.streams();
    auto link = rig.next_link();
    UdpRig::open_flow(*streams.outgoing, rig.pinned());
    // Read after the flow is open, so whatever the opening cost stays out of the differences.
    const uint64_t before = rig.egress_today();
    EXPECT_EQ(UdpRig::send_one(*streams.outgoing, 100, rig.pinned()).value(), 1u);
    // 100 bytes of payload and 48 of overhead make 148; the same again for the datagram received
    // brings the total to 296.
    EXPECT_EQ(rig.egress_today() - before, 148u);
    link->far_datagram(std::vector<uint8_t>(100, 7));
    ASSERT_TRUE(eventually([&] { return streams.incoming->ready(); }));
    ASSERT_EQ(streams.incoming->receive(4).value().size(), 1u);
    EXPECT_EQ(rig.egress_today() - before, 296u);
    const auto flows = rig.door->live_flows();
    ASSERT_EQ(flows.size(), 1u);
    // The flow's own counters take the payload without the 48 bytes, unlike the budget.
    EXPECT_EQ(flows[0]->bytes_out.load(), 100u); // the datagram that opened the flow was not sent
    EXPECT_EQ(flows[0]->bytes_in.load(), 100u);
}

TEST(SocketsUdp, TheDoorsAllowanceGovernsCheckSend) {
    {
        // The allowance must exceed the overhead of one datagram. 48 is not more than 48, so the
        // permit is 0; this is a shortage for now and not an error.
        UdpRig rig({.ports = {443}, .egress = Budget{.units_out_per_minute = 48}});
        auto streams = rig.streams();
        EXPECT_EQ(streams.outgoing->check_send().value(), 0u);
        EXPECT_FALSE(streams.outgoing->ready());
    }
    {
        UdpRig rig({.ports = {443}, .egress = Budget{.units_per_day = 100}});
        auto streams = rig.streams();
        EXPECT_EQ(streams.outgoing->check_send().value(), 16u);
        // Books the whole day's budget, which turns the shortage into a standing refusal:
        // check-send now answers with an error, and the stream counts as ready so that a waiter
        // wakes up to see it.
        rig.meter->book(RungKind::Egress, 100);
        EXPECT_EQ(streams.outgoing->check_send().error(), NetErrorCode::ConnectionAborted);
        EXPECT_TRUE(streams.outgoing->ready());
    }
}

} // namespace
} // namespace zemlar_workload
