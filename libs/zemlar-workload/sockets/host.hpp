#pragma once
// The system's own wasi:sockets host for programs, apps and services: a
// guest socket never becomes a socket of this computer. Every connection is
// an egress flow admitted through the run's door; the host fixes the local
// addresses and ports a guest sees and how many sockets a run may hold.

#include "wasm/canon/linker.hpp"
#include "wasm/wasi/link.hpp"
#include "zemlar-workload/egress/names.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace zemlar_workload {

class ConnectSlot;
struct FlowTicket;

namespace sockets {

inline constexpr uint32_t kMaxSockets = 16;
inline constexpr uint16_t kFirstLocalPort = 49152;

// What every socket carries and the guest may read and set; it changes nothing else.
struct SocketOptions {
    bool keep_alive = false;
    uint64_t keep_alive_idle_ns = 7200ull * 1'000'000'000;
    uint64_t keep_alive_interval_ns = 75ull * 1'000'000'000;
    uint32_t keep_alive_count = 9;
    uint8_t hop_limit = 64;
    uint64_t receive_buffer = 131072;
    uint64_t send_buffer = 65536;
};

// A value of 0 for a size, count or hop limit is `invalid-argument`.
template <class T> [[nodiscard]] std::expected<void, NetErrorCode> set_option(T& field, T value) {
    if (value == T{}) return std::unexpected(NetErrorCode::InvalidArgument);
    field = value;
    return {};
}

// The options of a socket, with the getters and setters TCP and UDP sockets share.
struct OptionedSocket {
    [[nodiscard]] std::expected<uint64_t, NetErrorCode> receive_buffer_size() const { return options.receive_buffer; }
    [[nodiscard]] std::expected<void, NetErrorCode> set_receive_buffer_size(uint64_t value) {
        return set_option(options.receive_buffer, value);
    }
    [[nodiscard]] std::expected<uint64_t, NetErrorCode> send_buffer_size() const { return options.send_buffer; }
    [[nodiscard]] std::expected<void, NetErrorCode> set_send_buffer_size(uint64_t value) {
        return set_option(options.send_buffer, value);
    }

    SocketOptions options;
};

// The local address the host hands a socket of `family`; the run's port moves on.
[[nodiscard]] IpSocketAddress assign_local(SocketsHost& host, IpAddressFamily family);
// fd6f:6272:6978:0 and the first eight bytes of the machine name's digest.
[[nodiscard]] IpAddress machine_ipv6(std::string_view machine);

// One place in the run's count of sockets, given back when the socket goes.
class SocketPlace {
  public:
    // `new-socket-limit` when the run holds 16 already.
    [[nodiscard]] static std::expected<SocketPlace, NetErrorCode> take(const std::shared_ptr<SocketsHost>& host);
    SocketPlace(SocketPlace&& other) noexcept : host_(std::move(other.host_)) {}
    SocketPlace& operator=(SocketPlace&&) = delete;
    ~SocketPlace();
    [[nodiscard]] std::shared_ptr<SocketsHost> host() const { return host_.lock(); }
    // The host's own local address for a socket of `family` asked to bind to
    // `asked`, which only the unspecified address with port 0 may be.
    [[nodiscard]] std::expected<IpSocketAddress, NetErrorCode> bind(IpAddressFamily family,
                                                                   const IpSocketAddress& asked) const;

  private:
    explicit SocketPlace(std::weak_ptr<SocketsHost> host) : host_(std::move(host)) {}
    std::weak_ptr<SocketsHost> host_;
};

// The time a flow's opening may take: the earlier call deadline less 50 ms,
// at most 10 s, 10 s without one; zero when 50 ms or less are left.
[[nodiscard]] std::chrono::nanoseconds connect_allowance(std::optional<std::chrono::steady_clock::time_point> deadline,
                                                         std::chrono::steady_clock::time_point now);
// Starts the opening of an admitted flow under the allowance of the calls
// running now; `timeout`, with nothing started, when no time is left.
[[nodiscard]] std::expected<std::shared_ptr<ConnectSlot>, NetErrorCode> spawn_with_deadline(SocketsHost& host,
                                                                                           FlowTicket ticket);

// Finds the run's sockets host in a store; a store that has none gets an
// empty one (no door: every admission is refused).
using SocketsAccessor = std::function<std::shared_ptr<SocketsHost>(wasm::Store&)>;

// The seven wasi:sockets interfaces answered by this host, never by this
// computer's sockets. Needs the WASI base set first.
[[nodiscard]] wasm::Result<void> add_to_linker(wasm::canon::Linker& linker, wasm::wasi::WasiAccessor wasi,
                                               SocketsAccessor sockets);

} // namespace sockets
} // namespace zemlar_workload
