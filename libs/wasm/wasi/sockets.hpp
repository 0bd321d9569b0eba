/*
 * Declares the objects behind a guest's sockets and name lookups. Socket operations that may take
 * time are split into start and finish calls, with a Pollable in between that tells the guest when
 * to come back. A TCP socket yields byte streams once connected or accepted, while a UDP socket
 * yields a pair of datagram streams. Sockets and datagram streams share one SocketFd through
 * shared_ptr, so the descriptor object lasts as long as its last holder. Failures the guest can
 * handle travel as NetErrorCode values inside NetResult.
 */
#pragma once
// wasi:sockets on the host side: the network, TCP and UDP sockets, name
// lookup. Every bind, connect (a UDP send to an address included) and lookup
// asks the run's policy first; the default policy allows nothing and the guest
// gets `access-denied`.

#include "wasm/wasi/filesystem.hpp"
#include "wasm/wasi/streams.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wasm::wasi {

// In the order of the WIT enum `error-code`.
enum class NetErrorCode : uint8_t {
    // Position gives each code its number: Unknown is 0, WouldBlock is 8 and
    // PermanentResolverFailure is 20. Inserting or moving a name shifts all those after it, so the
    // guest would read a different error.
    Unknown, AccessDenied, NotSupported, InvalidArgument, OutOfMemory, Timeout, ConcurrencyConflict,
    NotInProgress, WouldBlock, InvalidState, NewSocketLimit, AddressNotBindable, AddressInUse,
    RemoteUnreachable, ConnectionRefused, ConnectionReset, ConnectionAborted, DatagramTooLarge,
    NameUnresolvable, TemporaryResolverFailure, PermanentResolverFailure,
};
[[nodiscard]] const char* describe(NetErrorCode code);

template <class T>
using NetResult = std::expected<T, NetErrorCode>;

enum class IpAddressFamily : uint8_t { Ipv4, Ipv6 };

// The family says which array holds the address, but equality compares both. Keep the other array
// zero: two IPv4 addresses with the same v4 bytes compare unequal if one has a stray value in v6.
struct IpAddress {
    IpAddressFamily family = IpAddressFamily::Ipv4;
    std::array<uint8_t, 4> v4{};
    std::array<uint16_t, 8> v6{};
    friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// Equality covers the flow and scope fields too, so the same IPv6 address and port with scope 1
// and scope 2 are different endpoints.
struct IpSocketAddress {
    IpAddress address;
    uint16_t port = 0;
    uint32_t flow_info = 0; // IPv6 only
    uint32_t scope_id = 0;  // IPv6 only
    friend bool operator==(const IpSocketAddress&, const IpSocketAddress&) = default;
};

// "127.0.0.1:8080", "[::1]:80".
[[nodiscard]] std::string to_string(const IpSocketAddress& a);

enum class SocketProtocol : uint8_t { Tcp, Udp };

// Decides what a guest may reach. Filled by the egress subsystem; the default
// allows nothing.
class SocketPolicy {
public:
    virtual ~SocketPolicy() = default;
    // The protocol is part of the question, so a policy can allow a port for TCP and refuse the
    // same port for UDP.
    [[nodiscard]] virtual bool allow_bind(const IpSocketAddress& local, SocketProtocol protocol) = 0;
    [[nodiscard]] virtual bool allow_connect(const IpSocketAddress& remote, SocketProtocol protocol) = 0;
    // Asked with the name, before any address is known. Permission to look a name up gives no
    // permission to connect to what it resolves to; that is a separate allow_connect question.
    [[nodiscard]] virtual bool allow_lookup(std::string_view name) = 0;
};

class DenyAllPolicy final : public SocketPolicy {
public:
    bool allow_bind(const IpSocketAddress&, SocketProtocol) override { return false; }
    bool allow_connect(const IpSocketAddress&, SocketProtocol) override { return false; }
    bool allow_lookup(std::string_view) override { return false; }
};

// The `network` resource: the capability a guest passes to bind, connect and lookup.
struct Network {};

enum class ShutdownType : uint8_t { Receive, Send, Both };

// A forward declaration is enough here because shared_ptr can hold an incomplete type; this keeps
// the descriptor's details out of the header.
class SocketFd;

class TcpSocket final : public Pollable {
public:
    struct Connection {
        std::shared_ptr<InputStream> input;
        std::shared_ptr<OutputStream> output;
    };
    struct Accepted {
        std::shared_ptr<TcpSocket> socket;
        std::shared_ptr<InputStream> input;
        std::shared_ptr<OutputStream> output;
    };

    [[nodiscard]] static NetResult<std::shared_ptr<TcpSocket>> create(IpAddressFamily family,
                                                                     std::shared_ptr<SocketPolicy> policy);

    // Bind, connect and listen each take two calls, with BindStarted, Connecting or ListenStarted
    // in between. Under the WASI contract, a finish without a matching start is NotInProgress, and
    // one that cannot complete yet is WouldBlock, to be retried after polling.
    [[nodiscard]] NetResult<void> start_bind(const IpSocketAddress& local);
    [[nodiscard]] NetResult<void> finish_bind();
    [[nodiscard]] NetResult<void> start_connect(const IpSocketAddress& remote);
    // The streams first appear here, not at start_connect, since there is nothing to read or write
    // until the connection stands.
    [[nodiscard]] NetResult<Connection> finish_connect();
    [[nodiscard]] NetResult<void> start_listen();
    [[nodiscard]] NetResult<void> finish_listen();
    // The result carries a separate socket for the new peer along with its streams; the listening
    // socket stays available for further calls.
    [[nodiscard]] NetResult<Accepted> accept();
    [[nodiscard]] NetResult<IpSocketAddress> local_address() const;
    [[nodiscard]] NetResult<IpSocketAddress> remote_address() const;
    // False during ListenStarted as well: only the finished listen counts.
    [[nodiscard]] bool is_listening() const { return m_state == State::Listening; }
    [[nodiscard]] IpAddressFamily address_family() const { return m_family; }
    [[nodiscard]] NetResult<void> set_listen_backlog_size(uint64_t value);
    [[nodiscard]] NetResult<bool> keep_alive_enabled() const;
    [[nodiscard]] NetResult<void> set_keep_alive_enabled(bool value);
    // Durations are 64-bit nanoseconds. Two hours is 7,200,000,000,000, whereas a 32-bit count
    // would run out after about 4.3 seconds.
    [[nodiscard]] NetResult<uint64_t> keep_alive_idle_time() const;
    [[nodiscard]] NetResult<void> set_keep_alive_idle_time(uint64_t ns);
    [[nodiscard]] NetResult<uint64_t> keep_alive_interval() const;
    [[nodiscard]] NetResult<void> set_keep_alive_interval(uint64_t ns);
    [[nodiscard]] NetResult<uint32_t> keep_alive_count() const;
    [[nodiscard]] NetResult<void> set_keep_alive_count(uint32_t value);
    [[nodiscard]] NetResult<uint8_t> hop_limit() const;
    [[nodiscard]] NetResult<void> set_hop_limit(uint8_t value);
    [[nodiscard]] NetResult<uint64_t> receive_buffer_size() const;
    [[nodiscard]] NetResult<void> set_receive_buffer_size(uint64_t value);
    [[nodiscard]] NetResult<uint64_t> send_buffer_size() const;
    [[nodiscard]] NetResult<void> set_send_buffer_size(uint64_t value);
    [[nodiscard]] NetResult<void> shutdown(ShutdownType how);

    // Not const, so a check may move the socket's state on, while hint is const and only describes
    // what to wait for.
    bool ready() override;
    WaitHint hint() const override;

    // Public because the constructor takes a State: a socket built around an already connected
    // descriptor need not begin at Unbound.
    enum class State : uint8_t {
        Unbound, BindStarted, Bound, ListenStarted, Listening, Connecting, ConnectReady, Connected, Closed,
    };
    TcpSocket(std::shared_ptr<SocketFd> fd, IpAddressFamily family, std::shared_ptr<SocketPolicy> policy, State state);

private:
    std::shared_ptr<SocketFd> m_fd;
    IpAddressFamily m_family;
    std::shared_ptr<SocketPolicy> m_policy;
    // Has no default, so the constructor must set it.
    State m_state;
    uint64_t m_backlog = 128;
};

struct IncomingDatagram {
    Bytes data;
    IpSocketAddress remote;
};
// Without a remote, the datagram relies on the peer its stream was opened for; on a stream without
// a peer, the WASI contract requires an address here.
struct OutgoingDatagram {
    Bytes data;
    std::optional<IpSocketAddress> remote;
};

class IncomingDatagramStream;
class OutgoingDatagramStream;

class UdpSocket final : public Pollable {
public:
    [[nodiscard]] static NetResult<std::shared_ptr<UdpSocket>> create(IpAddressFamily family,
                                                                     std::shared_ptr<SocketPolicy> policy);
    struct Streams {
        std::shared_ptr<IncomingDatagramStream> incoming;
        std::shared_ptr<OutgoingDatagramStream> outgoing;
    };

    [[nodiscard]] NetResult<void> start_bind(const IpSocketAddress& local);
    [[nodiscard]] NetResult<void> finish_bind();
    // With a remote, both streams are tied to that one peer; without one, datagrams may come from
    // anyone and each outgoing one names its target.
    [[nodiscard]] NetResult<Streams> stream(std::optional<IpSocketAddress> remote);
    [[nodiscard]] NetResult<IpSocketAddress> local_address() const;
    [[nodiscard]] NetResult<IpSocketAddress> remote_address() const;
    [[nodiscard]] IpAddressFamily address_family() const { return m_family; }
    [[nodiscard]] NetResult<uint8_t> unicast_hop_limit() const;
    [[nodiscard]] NetResult<void> set_unicast_hop_limit(uint8_t value);
    [[nodiscard]] NetResult<uint64_t> receive_buffer_size() const;
    [[nodiscard]] NetResult<void> set_receive_buffer_size(uint64_t value);
    [[nodiscard]] NetResult<uint64_t> send_buffer_size() const;
    [[nodiscard]] NetResult<void> set_send_buffer_size(uint64_t value);

    // The socket itself gives nothing to wait for, so the hint is empty. Waiting for datagrams or
    // for room to send belongs to the two streams, which have their own ready and hint.
    bool ready() override { return true; }
    WaitHint hint() const override { return {}; }

    UdpSocket(std::shared_ptr<SocketFd> fd, IpAddressFamily family, std::shared_ptr<SocketPolicy> policy);

private:
    enum class State : uint8_t { Unbound, BindStarted, Bound };
    std::shared_ptr<SocketFd> m_fd;
    IpAddressFamily m_family;
    std::shared_ptr<SocketPolicy> m_policy;
    State m_state = State::Unbound;
    std::optional<IpSocketAddress> m_remote;
};

// Holds its own copy of the peer address but shares the descriptor, so a later change to the
// socket's m_remote does not reach a stream already handed out.
class IncomingDatagramStream final : public Pollable {
public:
    IncomingDatagramStream(std::shared_ptr<SocketFd> fd, IpAddressFamily family,
                           std::optional<IpSocketAddress> remote)
        : m_fd(std::move(fd)), m_family(family), m_remote(remote) {}
    [[nodiscard]] NetResult<std::vector<IncomingDatagram>> receive(uint64_t max_results);
    bool ready() override;
    WaitHint hint() const override;

private:
    std::shared_ptr<SocketFd> m_fd;
    IpAddressFamily m_family;
    std::optional<IpSocketAddress> m_remote;
};

// Keeps the policy, unlike the incoming stream, because a datagram can name its own destination
// and so permission must be asked at send time.
class OutgoingDatagramStream final : public Pollable {
public:
    OutgoingDatagramStream(std::shared_ptr<SocketFd> fd, IpAddressFamily family,
                           std::optional<IpSocketAddress> remote, std::shared_ptr<SocketPolicy> policy)
        : m_fd(std::move(fd)), m_family(family), m_remote(remote), m_policy(std::move(policy)) {}
    [[nodiscard]] NetResult<uint64_t> check_send();
    // More datagrams than the last check permitted is a trap, as the standard fixes.
    [[nodiscard]] Result<NetResult<uint64_t>> send(std::span<const OutgoingDatagram> datagrams);
    bool ready() override;
    WaitHint hint() const override;

private:
    std::shared_ptr<SocketFd> m_fd;
    IpAddressFamily m_family;
    std::optional<IpSocketAddress> m_remote;
    std::shared_ptr<SocketPolicy> m_policy;
    // The number of datagrams the last check allowed. It starts at 0, so sending even one datagram
    // before the first check_send exceeds it.
    uint64_t m_permit = 0;
};

// The answer to one lookup, resolved on a thread of its own so that the guest
// can poll it.
class ResolveAddressStream final : public Pollable {
public:
    // Takes the policy by reference and the stream has no member for it: the name is judged once,
    // here, and next has no further permission to ask.
    [[nodiscard]] static NetResult<std::shared_ptr<ResolveAddressStream>> start(std::string_view name,
                                                                               SocketPolicy& policy);
    ~ResolveAddressStream() override;
    // The next address; none when all were given; would-block until resolved.
    [[nodiscard]] NetResult<std::optional<IpAddress>> next();
    bool ready() override;
    WaitHint hint() const override;

    // Held by shared_ptr so that the stream and the resolving thread can each keep the result
    // alive, whichever finishes first.
    struct Shared;
    explicit ResolveAddressStream(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}

private:
    std::shared_ptr<Shared> m_shared;
    size_t m_pos = 0;
};

} // namespace wasm::wasi
