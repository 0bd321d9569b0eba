/*
 * Defines the socket that the TCP interface hands to guests, combining its place in the run's
 * count, its connection state and the options it can read back. Guests may bind with start_bind
 * and finish_bind, then must pair start_connect with finish_connect. Being a Pollable, the socket
 * can be waited on between those two steps.
 */
#pragma once
// A guest's TCP socket: it only connects outwards, to an address a lookup
// answered for a name granted for `tcp`; the connection is an egress flow
// whose streams the socket hands out. Nothing listens.

#include "zemlar-workload/sockets/host.hpp"

#include "wasm/wasi/streams.hpp"

#include <memory>
#include <optional>

namespace zemlar_workload {

// Declared only by name: a shared_ptr member needs no full type, so the egress headers stay out of
// this one.
struct FlowHold;

namespace sockets {

// States advance and never return to an earlier one. Bound is optional, since a connect may start
// from Unbound.
enum class TcpSocketState : uint8_t { Unbound, BindStarted, Bound, Connecting, Connected, Failed };

class TcpSocket final : public wasm::wasi::Pollable, public OptionedSocket {
  public:
    struct Streams {
        std::shared_ptr<wasm::wasi::InputStream> input;
        std::shared_ptr<wasm::wasi::OutputStream> output;
    };
    // Serves as the result type of accept, which refuses every call and never fills one.
    struct Accepted {
        std::shared_ptr<TcpSocket> socket;
        std::shared_ptr<wasm::wasi::InputStream> input;
        std::shared_ptr<wasm::wasi::OutputStream> output;
    };

    [[nodiscard]] static std::expected<std::shared_ptr<TcpSocket>, NetErrorCode>
    create(const std::shared_ptr<SocketsHost>& host, IpAddressFamily family);

    [[nodiscard]] std::expected<void, NetErrorCode> start_bind(const IpSocketAddress& local);
    [[nodiscard]] std::expected<void, NetErrorCode> finish_bind();
    [[nodiscard]] std::expected<void, NetErrorCode> start_connect(const IpSocketAddress& remote);
    [[nodiscard]] std::expected<Streams, NetErrorCode> finish_connect();
    [[nodiscard]] std::expected<IpSocketAddress, NetErrorCode> local_address() const;
    [[nodiscard]] std::expected<IpSocketAddress, NetErrorCode> remote_address() const;
    [[nodiscard]] std::expected<void, NetErrorCode> shutdown(bool receive, bool send);
    [[nodiscard]] std::expected<void, NetErrorCode> shutdown(wasm::wasi::ShutdownType how) {
        // Receive gives (true, false), Send gives (false, true) and Both gives (true, true).
        return shutdown(how != wasm::wasi::ShutdownType::Send, how != wasm::wasi::ShutdownType::Receive);
    }
    [[nodiscard]] IpAddressFamily address_family() const { return family_; }
    [[nodiscard]] TcpSocketState state() const { return state_; }

    // Nothing listens here.
    [[nodiscard]] std::expected<void, NetErrorCode> start_listen() {
        return std::unexpected(NetErrorCode::NotSupported);
    }
    [[nodiscard]] std::expected<void, NetErrorCode> finish_listen() {
        // No listen can ever be under way, because start_listen refuses.
        return std::unexpected(NetErrorCode::NotInProgress);
    }
    [[nodiscard]] std::expected<Accepted, NetErrorCode> accept() { return std::unexpected(NetErrorCode::NotSupported); }
    [[nodiscard]] std::expected<void, NetErrorCode> set_listen_backlog_size(uint64_t) {
        return std::unexpected(NetErrorCode::NotSupported);
    }
    [[nodiscard]] bool is_listening() const { return false; }

    [[nodiscard]] std::expected<bool, NetErrorCode> keep_alive_enabled() const { return options.keep_alive; }
    [[nodiscard]] std::expected<void, NetErrorCode> set_keep_alive_enabled(bool value) {
        // Set directly because set_option refuses a value equal to T{}, which for a bool would
        // make it impossible to turn keep-alive off.
        options.keep_alive = value;
        return {};
    }
    [[nodiscard]] std::expected<uint64_t, NetErrorCode> keep_alive_idle_time() const {
        return options.keep_alive_idle_ns;
    }
    [[nodiscard]] std::expected<void, NetErrorCode> set_keep_alive_idle_time(uint64_t ns) {
        // Zero is refused and the earlier value stays.
        return set_option(options.keep_alive_idle_ns, ns);
    }
    [[nodiscard]] std::expected<uint64_t, NetErrorCode> keep_alive_interval() const {
        return options.keep_alive_interval_ns;
    }
    [[nodiscard]] std::expected<void, NetErrorCode> set_keep_alive_interval(uint64_t ns) {
        return set_option(options.keep_alive_interval_ns, ns);
    }
    [[nodiscard]] std::expected<uint32_t, NetErrorCode> keep_alive_count() const { return options.keep_alive_count; }
    [[nodiscard]] std::expected<void, NetErrorCode> set_keep_alive_count(uint32_t value) {
        return set_option(options.keep_alive_count, value);
    }
    [[nodiscard]] std::expected<uint8_t, NetErrorCode> hop_limit() const { return options.hop_limit; }
    [[nodiscard]] std::expected<void, NetErrorCode> set_hop_limit(uint8_t value) {
        // Accepts 1 to 255; zero is refused.
        return set_option(options.hop_limit, value);
    }

    bool ready() override;
    wasm::wasi::WaitHint hint() const override;

    // Public so that make_shared can reach it. It takes a place already counted, which is why
    // sockets are made through create.
    TcpSocket(SocketPlace place, IpAddressFamily family) : place_(std::move(place)), family_(family) {}

  private:
    // Destroyed with the socket, which gives its place back to the run.
    SocketPlace place_;
    IpAddressFamily family_;
    TcpSocketState state_ = TcpSocketState::Unbound;
    // Empty until start_bind or start_connect assigns an address.
    std::optional<IpSocketAddress> local_;
    std::optional<IpSocketAddress> remote_;
    // Set from start_connect until finish_connect takes the result.
    std::shared_ptr<ConnectSlot> connecting_;
    // Set on entering Connected, which is what lets shutdown use it without a null check.
    std::shared_ptr<FlowHold> hold_;
};

} // namespace sockets
} // namespace zemlar_workload
