#pragma once
// A guest's TCP socket: it only connects outwards, to an address a lookup
// answered for a name granted for `tcp`; the connection is an egress flow
// whose streams the socket hands out. Nothing listens.

#include "zemlar-workload/sockets/host.hpp"

#include "wasm/wasi/streams.hpp"

#include <memory>
#include <optional>

namespace zemlar_workload {

struct FlowHold;

namespace sockets {

enum class TcpSocketState : uint8_t { Unbound, BindStarted, Bound, Connecting, Connected, Failed };

class TcpSocket final : public wasm::wasi::Pollable {
  public:
    struct Streams {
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
    [[nodiscard]] IpAddressFamily family() const { return family_; }
    [[nodiscard]] TcpSocketState state() const { return state_; }
    SocketOptions options;

    bool ready() override;
    wasm::wasi::WaitHint hint() const override;

    TcpSocket(SocketPlace place, IpAddressFamily family) : place_(std::move(place)), family_(family) {}

  private:
    SocketPlace place_;
    IpAddressFamily family_;
    TcpSocketState state_ = TcpSocketState::Unbound;
    std::optional<IpSocketAddress> local_;
    std::optional<IpSocketAddress> remote_;
    std::shared_ptr<ConnectSlot> connecting_;
    std::shared_ptr<FlowHold> hold_;
};

// A value of 0 for a size, count or hop limit is `invalid-argument`.
template <class T> [[nodiscard]] std::expected<void, NetErrorCode> set_option(T& field, T value) {
    if (value == T{}) return std::unexpected(NetErrorCode::InvalidArgument);
    field = value;
    return {};
}

} // namespace sockets
} // namespace zemlar_workload
