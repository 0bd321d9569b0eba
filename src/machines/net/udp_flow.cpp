/*
 * Connects a UDP socket to the first address of a plan that takes one and hands it out as an
 * egress link that carries datagrams but no streams. The link and its waiting receives share one
 * core by shared_ptr, so a receive can finish after the link is gone. Starting a receive and
 * cancelling it both go through the core's strand. Closing flips one flag in the core, once;
 * sends, receives and accepts look at that flag first and answer that the flow ended.
 */
#include "machines/net/udp_flow.hpp"

#include "machines/net/flow_address.hpp"
#include "machines/net/machine_net_log.hpp"

#include "platform/net_socket.hpp"
#include "zemlar-workload/clocks.hpp"

#include "base/rt_asio.hpp"

#include <fmt/format.h>

#include <sys/socket.h>

#include <array>
#include <mutex>

namespace tallowin::machines {

namespace zw = zemlar_workload;
using asio::ip::udp;

namespace {

using UdpClock = std::chrono::steady_clock;
// UDP's length field has 16 bits, so no datagram is longer than this and a receive can't cut one
// short.
constexpr std::size_t kUdpReceiveBuffer = 65535;

zw::EgressError udp_ended(std::string_view name) {
    return {zw::EgressErrorKind::Io, fmt::format("the UDP flow to {} ended", name)};
}

zw::EgressError udp_failed(std::string_view name, const std::error_code& ec) {
    return {zw::EgressErrorKind::Io, fmt::format("the UDP flow to {} failed: {}", name, ec.message())};
}

// A connected UDP socket reports an ICMP "port unreachable" as an error of a later send or
// receive, so this can be the answer to an earlier datagram.
bool udp_refused(const std::error_code& ec) {
    return ec == asio::error::connection_refused || ec == asio::error::connection_reset;
}

// A socket of the address's family, bound to any local port and connected.
std::expected<udp::socket, std::error_code> udp_connected(const udp::endpoint& peer,
                                                         const asio::strand<asio::io_context::executor_type>& strand) {
    const bool v6 = peer.address().is_v6();
    udp::socket socket(strand);
    const int fd = platform::open_socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    std::error_code ec;
    socket.assign(v6 ? udp::v6() : udp::v4(), fd, ec);
    // Each step runs only when the ones before it worked, so ec keeps the first failure.
    if (!ec) socket.bind(udp::endpoint(v6 ? udp::v6() : udp::v4(), 0), ec);
    // Connecting sends nothing: it fixes the peer, so that plain send and receive work, datagrams
    // from other senders are filtered out and refusals are reported.
    if (!ec) socket.connect(peer, ec);
    if (!ec) socket.non_blocking(true, ec);
    if (ec) return std::unexpected(ec);
    return socket;
}

// The socket and what a receive that waits needs, so that the flow itself
// can go (and close) while one waits.
struct UdpCore {
    UdpCore(asio::strand<asio::io_context::executor_type> strand_in, udp::socket socket_in, std::string name_in,
            std::uint16_t port_in)
        : strand(std::move(strand_in)), socket(std::move(socket_in)), name(std::move(name_in)), port(port_in) {}
    asio::strand<asio::io_context::executor_type> strand;
    udp::socket socket;
    std::string name;
    std::uint16_t port;
    // One buffer for the whole flow: two receives in flight would write over each other's bytes,
    // so the next is asked for after the last has answered.
    std::array<std::uint8_t, kUdpReceiveBuffer> buffer{};
    // Goes from false to true once and never back.
    std::atomic<bool> closed{false};
    std::atomic<std::uint64_t> bytes_in{0};
    std::atomic<std::uint64_t> bytes_out{0};

    [[nodiscard]] zw::EgressError not_taking() const {
        return {zw::EgressErrorKind::Unreachable, fmt::format("{} is not taking datagrams on port {}", name, port)};
    }
};

class UdpFlow final : public zw::EgressLink {
  public:
    UdpFlow(std::shared_ptr<UdpCore> core, std::shared_ptr<MachineNetLog> log, std::uint32_t most)
        : m_core(std::move(core)), m_start(UdpClock::now()), m_log(std::move(log)), m_most(most) {}
    // A flow dropped without close is logged as "cut off"; after close this does nothing, as the
    // flag is already set.
    ~UdpFlow() override { close_with("cut off"); }

    [[nodiscard]] std::optional<std::string> protocol() const override { return "udp"; }
    [[nodiscard]] std::optional<std::uint32_t> max_datagram() const override { return m_most; }

    void open_stream(bool, zw::LinkDone<zw::EgressStreamHalves> done) override {
        done(std::unexpected(zw::EgressError{zw::EgressErrorKind::Refused, "a UDP flow carries no streams"}));
    }

    // No stream ever arrives, so the callback is kept until the flow closes and then told that it
    // ended.
    void accept(zw::LinkDone<zw::EgressStreamHalves> done) override {
        {
            // The check and the push share the lock under which close_with sets the flag and takes
            // the list; otherwise a callback added just after that would never be called.
            const std::lock_guard lock(m_mutex);
            if (!m_core->closed.load()) {
                m_accepts.push_back(std::move(done));
                return;
            }
        }
        done(std::unexpected(udp_ended(m_core->name)));
    }

    [[nodiscard]] std::expected<void, zw::EgressError> send_datagram(std::span<const std::uint8_t> bytes) override {
        UdpCore& core = *m_core;
        if (core.closed.load()) return std::unexpected(udp_ended(core.name));
        // On an IPv4 flow 1472 bytes pass and 1473 are refused before they reach the socket.
        if (bytes.size() > m_most)
            return std::unexpected(zw::EgressError{
                zw::EgressErrorKind::TooLarge, fmt::format("a datagram to {} may be {} bytes now", core.name, m_most)});
        std::error_code ec;
        // The socket is non-blocking: this never waits, and a full buffer drops the datagram.
        const std::size_t sent = core.socket.send(asio::buffer(bytes.data(), bytes.size()), 0, ec);
        // A dropped datagram counts as success for the caller but is not added to bytes_out.
        if (ec == asio::error::would_block || ec == asio::error::try_again) return {};
        // The flow stays open after a refusal, so a later send tries again.
        if (udp_refused(ec)) return std::unexpected(core.not_taking());
        if (ec) return std::unexpected(udp_failed(core.name, ec));
        core.bytes_out.fetch_add(sent);
        return {};
    }

    void recv_datagram(zw::LinkDone<std::vector<std::uint8_t>> done) override {
        if (m_core->closed.load()) return done(std::unexpected(udp_ended(m_core->name)));
        asio::post(m_core->strand, [core = m_core, done = std::move(done)]() mutable {
            // Checked again because the flow may have closed since the post. The flag is set
            // before the cancel is posted, so a receive started earlier is cancelled and one that
            // comes later stops here instead of waiting on.
            if (core->closed.load()) return done(std::unexpected(udp_ended(core->name)));
            core->socket.async_receive(
                asio::buffer(core->buffer),
                asio::bind_executor(core->strand, [core, done = std::move(done)](std::error_code ec, std::size_t n) {
                    // Looked at before ec, so that a receive cancelled by closing says "ended" and
                    // not "failed".
                    if (core->closed.load()) return done(std::unexpected(udp_ended(core->name)));
                    if (udp_refused(ec)) return done(std::unexpected(core->not_taking()));
                    if (ec) return done(std::unexpected(udp_failed(core->name, ec)));
                    core->bytes_in.fetch_add(n);
                    // Copied out because the next receive reuses the buffer; an empty datagram
                    // gives an empty vector, not an error.
                    done(std::vector<std::uint8_t>(core->buffer.begin(), core->buffer.begin() + std::ptrdiff_t(n)));
                }));
        });
    }

    void close(std::uint32_t, std::string_view, const zw::LinkCloseFacts&) override { close_with("closed"); }

  private:
    void close_with(std::string_view reason) {
        std::vector<zw::LinkDone<zw::EgressStreamHalves>> accepts;
        {
            const std::lock_guard lock(m_mutex);
            // Only the first caller gets past this, so there is one cancel and one log line.
            if (m_core->closed.exchange(true)) return;
            accepts = std::move(m_accepts);
        }
        // Holds the core and not the flow, which may be destroyed before this runs; the socket
        // itself closes when the last holder of the core lets go.
        asio::post(m_core->strand, [core = m_core] {
            std::error_code ignored;
            core->socket.cancel(ignored);
        });
        // Called outside the lock, so that a callback may call accept again without a deadlock.
        for (auto& done : accepts) done(std::unexpected(udp_ended(m_core->name)));
        m_log->note(fmt::format("udp {}:{} {} ({} B out, {} B in, {} ms)", m_core->name, m_core->port, reason,
                                m_core->bytes_out.load(), m_core->bytes_in.load(),
                                zw::whole_ms_between(m_start, UdpClock::now())));
    }

    std::shared_ptr<UdpCore> m_core;
    UdpClock::time_point m_start;
    std::shared_ptr<MachineNetLog> m_log;
    std::mutex m_mutex;
    std::vector<zw::LinkDone<zw::EgressStreamHalves>> m_accepts;
    std::uint32_t m_most;
};

zw::LinkAnswer udp_open(const FlowPlan& plan) {
    const auto fail = [&](zw::EgressError error) -> zw::LinkAnswer {
        plan.log->limited(base::log::Level::Warn, fmt::format("udp {}:{} failed: {}", plan.name, plan.port,
                                                              error.message()));
        return std::unexpected(std::move(error));
    };
    // Without this the loop would be skipped and the last line would report an error code that was
    // never set.
    if (plan.addresses.empty())
        return fail({zw::EgressErrorKind::Unreachable, fmt::format("{} has no address to try", plan.name)});
    auto strand = asio::make_strand(base::rt::runtime().context());
    std::error_code last;
    for (const IpAddress& address : plan.addresses) {
        // Success means only that this computer could set up the socket, not that anybody listens.
        // With an IPv6 address first and no IPv6 route, that connect fails, its error goes to
        // `last`, and a following IPv4 address is tried.
        auto socket = udp_connected(udp::endpoint(flow_address(address), plan.port), strand);
        if (!socket) {
            last = socket.error();
            continue;
        }
        std::error_code ec;
        const udp::endpoint peer = socket->remote_endpoint(ec);
        if (ec) return fail(udp_failed(plan.name, ec));
        // The limit follows the family of the address that was taken, not the first one listed.
        const std::uint32_t most = peer.address().is_v6() ? kUdpMostV6 : kUdpMostV4;
        auto core = std::make_shared<UdpCore>(strand, std::move(*socket), plan.name, plan.port);
        auto flow = std::make_shared<UdpFlow>(std::move(core), plan.log, most);
        plan.log->note(fmt::format("udp {}:{} open ({}, {} B a datagram)", plan.name, plan.port, endpoint_text(peer.address(), peer.port()),
                                   most));
        return flow;
    }
    return fail({zw::EgressErrorKind::Unreachable,
                 fmt::format("{} can't be reached over UDP from this computer: {}", plan.name, last.message())});
}

} // namespace

zw::PendingLink open_udp_flow(FlowPlan plan) { return zw::ready_link(udp_open(plan)); }

} // namespace tallowin::machines
