#pragma once
// A guest's UDP socket: each destination is an egress flow of its own,
// admitted through the run's door and kept in a small cache shared by the
// socket's two datagram streams. Sends are held to check-send's permit, and
// every datagram costs its length and 48 bytes of the machine's allowance,
// both ways.

#include "zemlar-workload/egress/error.hpp"
#include "zemlar-workload/sockets/host.hpp"

#include "wasm/wasi/sockets.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zemlar_workload {

struct EgressFlow;
struct FlowHold;
struct RunEgress;

namespace sockets {

inline constexpr size_t kFlowCacheEntries = 8;
inline constexpr uint64_t kSendPermit = 16;
inline constexpr uint64_t kReceiveBatch = 64;
inline constexpr std::string_view kSendOverPermit = "a send carried more datagrams than check-send allowed";

enum class UdpBindState : uint8_t { Unbound, BindStarted, Bound };

struct FlowCacheEntry {
    IpSocketAddress remote;
    std::shared_ptr<FlowHold> hold;
    uint64_t stamp = 0;
};

// What one `stream` call's two streams share with each other, under `lock`.
class UdpStreamState {
  public:
    struct Opening {
        std::string name;
        IpSocketAddress remote;
        std::shared_ptr<ConnectSlot> task;
    };
    struct Failure {
        std::string name;
        uint16_t port = 0;
        IpSocketAddress remote;
        EgressError error;
    };
    struct FixedRemote {
        IpSocketAddress remote;
        std::string name;
    };

    UdpStreamState(std::weak_ptr<SocketsHost> host, std::shared_ptr<RunEgress> door, IpAddressFamily family)
        : host(std::move(host)), door(std::move(door)), family(family) {}

    // Under the lock: a finished opening becomes a cache entry, or the
    // pending failure when it failed.
    void pump();
    // Under the lock: the least recently used entry goes when eight are held.
    void make_room();
    [[nodiscard]] FlowCacheEntry* cached(std::string_view name, uint16_t port);
    void forget(const EgressFlow& flow);
    // Whether the door lets a datagram out now (more than its overhead is left).
    [[nodiscard]] bool may_send() const;

    std::mutex lock;
    uint64_t uses = 0;
    std::optional<Opening> opening;
    std::optional<FixedRemote> fixed;
    std::vector<FlowCacheEntry> cache;
    std::optional<Failure> failure;
    const std::weak_ptr<SocketsHost> host;
    const std::shared_ptr<RunEgress> door; // none: nothing was ever admitted
    const IpAddressFamily family;          // the socket's
};

// The body of `send` once the permit was checked: how many datagrams were
// taken, or the first datagram's error when none was.
[[nodiscard]] std::expected<uint64_t, NetErrorCode> udp_send(UdpStreamState& state,
                                                             std::span<const wasm::wasi::OutgoingDatagram> datagrams);
// At most `max` (and 64) datagrams from the cached flows, in cache order.
[[nodiscard]] std::expected<std::vector<wasm::wasi::IncomingDatagram>, NetErrorCode> receive(UdpStreamState& state,
                                                                                             uint64_t max);

class OutgoingDatagrams final : public wasm::wasi::Pollable {
  public:
    explicit OutgoingDatagrams(std::shared_ptr<UdpStreamState> state) : state_(std::move(state)) {}
    [[nodiscard]] std::expected<uint64_t, NetErrorCode> check_send();
    // More datagrams than the last check-send allowed is a trap, and nothing is sent.
    [[nodiscard]] wasm::Result<std::expected<uint64_t, NetErrorCode>>
    send(std::span<const wasm::wasi::OutgoingDatagram> datagrams);
    bool ready() override;
    wasm::wasi::WaitHint hint() const override;

  private:
    std::shared_ptr<UdpStreamState> state_;
    uint64_t permit_ = 0;
};

class IncomingDatagrams final : public wasm::wasi::Pollable {
  public:
    explicit IncomingDatagrams(std::shared_ptr<UdpStreamState> state) : state_(std::move(state)) {}
    [[nodiscard]] std::expected<std::vector<wasm::wasi::IncomingDatagram>, NetErrorCode> receive(uint64_t max) {
        return sockets::receive(*state_, max);
    }
    bool ready() override;
    wasm::wasi::WaitHint hint() const override;

  private:
    std::shared_ptr<UdpStreamState> state_;
};

class UdpSocket final : public wasm::wasi::Pollable, public OptionedSocket {
  public:
    struct Streams {
        std::shared_ptr<IncomingDatagrams> incoming;
        std::shared_ptr<OutgoingDatagrams> outgoing;
    };

    [[nodiscard]] static std::expected<std::shared_ptr<UdpSocket>, NetErrorCode>
    create(const std::shared_ptr<SocketsHost>& host, IpAddressFamily family);

    [[nodiscard]] std::expected<void, NetErrorCode> start_bind(const IpSocketAddress& local);
    [[nodiscard]] std::expected<void, NetErrorCode> finish_bind();
    // Fresh streams; with a remote, its flow is admitted and opened at once.
    [[nodiscard]] std::expected<Streams, NetErrorCode> stream(const std::optional<IpSocketAddress>& remote);
    [[nodiscard]] std::expected<IpSocketAddress, NetErrorCode> local_address() const;
    [[nodiscard]] std::expected<IpSocketAddress, NetErrorCode> remote_address() const;
    [[nodiscard]] IpAddressFamily address_family() const { return family_; }
    [[nodiscard]] std::expected<uint8_t, NetErrorCode> unicast_hop_limit() const { return options.hop_limit; }
    [[nodiscard]] std::expected<void, NetErrorCode> set_unicast_hop_limit(uint8_t value) {
        return set_option(options.hop_limit, value);
    }

    bool ready() override { return true; }
    wasm::wasi::WaitHint hint() const override { return {}; }

    UdpSocket(SocketPlace place, IpAddressFamily family) : place_(std::move(place)), family_(family) {}

  private:
    SocketPlace place_;
    IpAddressFamily family_;
    UdpBindState bind_ = UdpBindState::Unbound;
    std::optional<IpSocketAddress> local_;
    std::optional<IpSocketAddress> remote_;
};

} // namespace sockets
} // namespace zemlar_workload
