/*
 * Gives a run's sockets their local addresses, keeps the count of open sockets and bounds how long
 * a connection's opening may take. A SocketPlace raises the count when taken and lowers it when
 * destroyed, holding the host weakly so that a socket does not keep its run's host alive.
 */
#include "zemlar-workload/sockets/host.hpp"

#include "zemlar-workload/egress/flow.hpp"
#include "zemlar-workload/egress/state.hpp"

#include "base/sha256.hpp"
#include "wasm/wasi/deadline.hpp"

#include <algorithm>

namespace zemlar_workload::sockets {

using namespace std::chrono_literals;

IpAddress machine_ipv6(std::string_view machine) {
    // Machines without a name hash the same fallback text and so share one address.
    const base::Sha256 digest = base::sha256(machine.empty() ? std::string_view("vortel") : machine);
    IpAddress address{.family = IpAddressFamily::Ipv6};
    // 0xfd and the ASCII bytes of "obrix", then two zero bytes.
    address.v6 = {0xfd6f, 0x6272, 0x6978, 0};
    // Each pair of digest bytes forms one group, high byte first: 0x12 and 0x34 give 0x1234.
    for (size_t i = 0; i < 4; ++i) address.v6[4 + i] = uint16_t(digest[2 * i] << 8 | digest[2 * i + 1]);
    return address;
}

IpSocketAddress assign_local(SocketsHost& host, IpAddressFamily family) {
    IpSocketAddress local;
    if (family == IpAddressFamily::Ipv4)
        local.address = {.family = IpAddressFamily::Ipv4, .v4 = {192, 0, 0, 2}};
    else
        local.address = machine_ipv6(host.machine);
    local.port = host.next_port < kFirstLocalPort ? kFirstLocalPort : host.next_port;
    // After 65535 the ports start over at 49152, so a port comes round again after 16384
    // assignments.
    host.next_port = local.port == 65535 ? kFirstLocalPort : uint16_t(local.port + 1);
    return local;
}

std::expected<SocketPlace, NetErrorCode> SocketPlace::take(const std::shared_ptr<SocketsHost>& host) {
    if (host->open_sockets >= kMaxSockets) return std::unexpected(NetErrorCode::NewSocketLimit);
    ++host->open_sockets;
    return SocketPlace(host);
}

std::expected<IpSocketAddress, NetErrorCode> SocketPlace::bind(IpAddressFamily family,
                                                               const IpSocketAddress& asked) const {
    if (auto ok = check_bind_address(family, asked); !ok) return std::unexpected(ok.error());
    auto host = host_.lock();
    if (!host) return std::unexpected(NetErrorCode::InvalidState);
    return assign_local(*host, family);
}

SocketPlace::~SocketPlace() {
    // A moved-from place has an empty pointer and gives nothing back, so a move does not lower the
    // count twice.
    if (auto host = host_.lock(); host && host->open_sockets > 0) --host->open_sockets;
}

std::chrono::nanoseconds connect_allowance(std::optional<std::chrono::steady_clock::time_point> deadline,
                                           std::chrono::steady_clock::time_point now) {
    if (!deadline) return 10s;
    // With 1 s left the opening gets 950 ms, with 12 s left the 10 s cap, with 40 ms left nothing.
    const auto left = *deadline - now - 50ms;
    if (left <= 0ns) return 0ns;
    return std::min<std::chrono::nanoseconds>(left, 10s);
}

std::expected<std::shared_ptr<ConnectSlot>, NetErrorCode> spawn_with_deadline(SocketsHost& host, FlowTicket ticket) {
    const auto allowance = connect_allowance(wasm::wasi::effective_deadline(), wasm::wasi::Clock::now());
    if (allowance == 0ns) return std::unexpected(NetErrorCode::Timeout);
    // Admission gives a ticket only through a door.
    if (!host.door) return std::unexpected(NetErrorCode::AccessDenied);
    auto slot = std::make_shared<ConnectSlot>();
    // The task and the caller share the slot: one fills it, the other polls it.
    EgressFlow::open_task(std::move(ticket), allowance, host.door->wake, host.door, slot);
    return slot;
}

} // namespace zemlar_workload::sockets
