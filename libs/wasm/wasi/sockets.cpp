/*
 * Implements WASI sockets over non-blocking Linux sockets: TCP, UDP and name lookup. Binding,
 * connecting and listening are split into a start call, which makes the system call, and a finish
 * call, which reports it and moves the socket's state on. Calls that can't go on return at once,
 * and the caller waits through `ready` and `hint` before trying again. A socket and the streams
 * made from it share one descriptor. The policy is asked before a bind, a connect, a lookup or an
 * unconnected send reaches the system.
 */
#include "wasm/wasi/sockets.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

namespace wasm::wasi {

// The one owner of a descriptor. Copying is deleted because two owners would close the same number
// twice, and the second close could hit an unrelated file that had reused it. Sockets and streams
// hold it by shared_ptr, so a stream still works after its socket object is gone.
class SocketFd {
public:
    explicit SocketFd(int fd) : m_fd(fd) {}
    SocketFd(const SocketFd&) = delete;
    SocketFd& operator=(const SocketFd&) = delete;
    ~SocketFd() { ::close(m_fd); }
    [[nodiscard]] int get() const { return m_fd; }

private:
    int m_fd;
};

namespace {

// Lets a function with any NetResult type return a bare code, since std::unexpected converts
// whatever the value type is.
std::unexpected<NetErrorCode> fail(NetErrorCode c) { return std::unexpected(c); }

// Folds errno values into the WASI codes. Several values share one code, and whatever isn't
// listed, EIO for example, becomes Unknown. start_connect looks for EINPROGRESS itself before it
// comes here.
NetErrorCode net_error_from_errno(int err) {
    switch (err) {
    case EACCES:
    case EPERM: return NetErrorCode::AccessDenied;
    case EOPNOTSUPP: return NetErrorCode::NotSupported;
    case EINVAL:
    case EAFNOSUPPORT:
    case EDESTADDRREQ: return NetErrorCode::InvalidArgument;
    case ENOMEM:
    case ENOBUFS: return NetErrorCode::OutOfMemory;
    case ETIMEDOUT: return NetErrorCode::Timeout;
    case EALREADY: return NetErrorCode::ConcurrencyConflict;
    // The usual answer of a non-blocking call with nothing to do, such as accept on an empty
    // queue.
    case EAGAIN: return NetErrorCode::WouldBlock;
    case EISCONN:
    case ENOTCONN: return NetErrorCode::InvalidState;
    case EMFILE:
    case ENFILE: return NetErrorCode::NewSocketLimit;
    case EADDRNOTAVAIL: return NetErrorCode::AddressNotBindable;
    case EADDRINUSE: return NetErrorCode::AddressInUse;
    case EHOSTUNREACH:
    case EHOSTDOWN:
    case ENETUNREACH:
    case ENETDOWN:
    case ENONET: return NetErrorCode::RemoteUnreachable;
    case ECONNREFUSED: return NetErrorCode::ConnectionRefused;
    case ECONNRESET:
    case EPIPE: return NetErrorCode::ConnectionReset;
    case ECONNABORTED: return NetErrorCode::ConnectionAborted;
    case EMSGSIZE: return NetErrorCode::DatagramTooLarge;
    default: return NetErrorCode::Unknown;
    }
}

// Call it straight after the failed system call: anything that runs in between may overwrite
// errno.
std::unexpected<NetErrorCode> net_fail_errno() { return fail(net_error_from_errno(errno)); }

int os_family(IpAddressFamily f) { return f == IpAddressFamily::Ipv4 ? AF_INET : AF_INET6; }

// The storage is large and aligned enough for either family; `len` is the size of the one really
// filled in, which bind, connect and sendto need.
struct OsAddress {
    sockaddr_storage storage{};
    socklen_t len = 0;
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

OsAddress to_os(const IpSocketAddress& a) {
    OsAddress out;
    if (a.address.family == IpAddressFamily::Ipv4) {
        auto* in = reinterpret_cast<sockaddr_in*>(&out.storage);
        in->sin_family = AF_INET;
        // Ports travel high byte first: 8080 is 0x1f90 and is laid out as the bytes 1f 90 on any
        // host.
        in->sin_port = htons(a.port);
        // The four octets are already in network order, so they are copied without a swap.
        std::memcpy(&in->sin_addr, a.address.v4.data(), 4);
        out.len = sizeof(sockaddr_in);
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(a.port);
        in6->sin6_flowinfo = htonl(a.flow_info);
        in6->sin6_scope_id = a.scope_id;
        for (size_t i = 0; i < 8; ++i) {
            // Each 16-bit group is split high byte first: 0x2001 becomes the bytes 20 01.
            in6->sin6_addr.s6_addr[2 * i] = uint8_t(a.address.v6[i] >> 8);
            in6->sin6_addr.s6_addr[2 * i + 1] = uint8_t(a.address.v6[i]);
        }
        out.len = sizeof(sockaddr_in6);
    }
    return out;
}

// Undoes the split in to_os: the bytes 0d b8 give (0x0d << 8) | 0xb8, which is 0x0db8.
IpAddress from_in6(const in6_addr& a) {
    IpAddress out;
    out.family = IpAddressFamily::Ipv6;
    for (size_t i = 0; i < 8; ++i)
        out.v6[i] = uint16_t((a.s6_addr[2 * i] << 8) | a.s6_addr[2 * i + 1]);
    return out;
}

// The inverse of to_os, empty for any other family. The callers treat that differently: name_of
// fails, receive drops the datagram and resolve skips the entry.
std::optional<IpSocketAddress> from_os(const sockaddr_storage& s) {
    IpSocketAddress out;
    if (s.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&s);
        out.address.family = IpAddressFamily::Ipv4;
        std::memcpy(out.address.v4.data(), &in->sin_addr, 4);
        out.port = ntohs(in->sin_port);
        return out;
    }
    if (s.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&s);
        out.address = from_in6(in6->sin6_addr);
        out.port = ntohs(in6->sin6_port);
        out.flow_info = ntohl(in6->sin6_flowinfo);
        out.scope_id = in6->sin6_scope_id;
        return out;
    }
    return std::nullopt;
}

bool is_unspecified(const IpAddress& a) {
    if (a.family == IpAddressFamily::Ipv4)
        return a.v4 == std::array<uint8_t, 4>{};
    return a.v6 == std::array<uint16_t, 8>{};
}

// IPv4-mapped IPv6 addresses would reach IPv4 hosts past a policy written for
// IPv4; the sockets are IPv6-only, so such addresses are refused.
bool is_v4_mapped(const IpAddress& a) {
    return a.family == IpAddressFamily::Ipv6 && a.v6[0] == 0 && a.v6[1] == 0 && a.v6[2] == 0 && a.v6[3] == 0 &&
           a.v6[4] == 0 && a.v6[5] == 0xffff;
}

// Runs before the policy is asked, for TCP connects and for UDP remotes alike, so a policy only
// sees destinations of the socket's own family with a real address and port.
NetResult<void> check_remote(const IpSocketAddress& remote, IpAddressFamily family) {
    if (remote.address.family != family || is_unspecified(remote.address) || remote.port == 0 ||
        is_v4_mapped(remote.address))
        return fail(NetErrorCode::InvalidArgument);
    return {};
}

NetResult<std::shared_ptr<SocketFd>> open_socket(IpAddressFamily family, int type) {
    // Both flags go into the call itself, so no other thread can fork and exec while the
    // descriptor is still inheritable. SOCK_NONBLOCK is what makes the later recv, send and accept
    // calls return EAGAIN instead of sleeping.
    int fd = ::socket(os_family(family), type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return net_fail_errno();
    // From here the descriptor has an owner, and every way out closes it or hands it on.
    auto sock = std::make_shared<SocketFd>(fd);
    if (family == IpAddressFamily::Ipv6) {
        // This has to come before bind, since Linux refuses to change the option on a bound
        // socket.
        int one = 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    }
    return sock;
}

// Unlike check_remote this lets port 0 and the unspecified address through: the kernel then picks
// a free port, and local_address tells which.
NetResult<void> bind_socket(int fd, const IpSocketAddress& local, IpAddressFamily family) {
    if (local.address.family != family || is_v4_mapped(local.address))
        return fail(NetErrorCode::InvalidArgument);
    OsAddress os = to_os(local);
    if (::bind(fd, os.get(), os.len) != 0)
        return errno == EADDRNOTAVAIL ? fail(NetErrorCode::AddressNotBindable) : net_fail_errno();
    return {};
}

// Asks the kernel instead of remembering what was requested, so a port the kernel chose shows up.
// With `peer` set it gives the other end.
NetResult<IpSocketAddress> name_of(int fd, bool peer) {
    sockaddr_storage s{};
    socklen_t len = sizeof s;
    int r = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&s), &len)
                 : ::getsockname(fd, reinterpret_cast<sockaddr*>(&s), &len);
    if (r != 0)
        return net_fail_errno();
    auto a = from_os(s);
    if (!a)
        return fail(NetErrorCode::Unknown);
    return *a;
}

// Reads the option as an int, the form the options used here have, and narrows or widens it to T
// afterwards.
template <class T>
NetResult<T> get_opt(int fd, int level, int name) {
    int v = 0;
    socklen_t len = sizeof v;
    if (::getsockopt(fd, level, name, &v, &len) != 0)
        return net_fail_errno();
    return T(v);
}

NetResult<void> set_opt(int fd, int level, int name, int value) {
    if (::setsockopt(fd, level, name, &value, sizeof value) != 0)
        return net_fail_errno();
    return {};
}

// A zero timeout makes this a question, not a wait. poll also reports errors and hang-ups that
// weren't asked for, so a broken socket counts as ready and the next real call brings out its
// error. If poll itself fails, the answer is no.
bool poll_now(int fd, short events) {
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, 0) > 0;
}

// Seconds from a WASI duration in nanoseconds, at least 1 and within an int.
int duration_seconds(uint64_t ns) {
    // Rounds up: 1 ns gives 1 s, 1'000'000'000 ns also gives 1 s, and 1'500'000'000 ns gives 2 s.
    // Rounding down would turn short times into 0.
    uint64_t s = (ns + 999'999'999) / 1'000'000'000;
    return int(std::clamp<uint64_t>(s, 1, 0x7fffffff));
}

// Takes a whole result so that the getters can wrap get_opt directly; an error passes through
// unchanged and 7200 s become 7'200'000'000'000 ns.
NetResult<uint64_t> seconds_to_ns(NetResult<uint64_t> s) {
    if (!s)
        return s;
    return *s * 1'000'000'000;
}

// Caps the size at the largest int, because the callers cast it to one: 3'000'000'000 becomes
// 2'147'483'647 and not a negative number.
uint64_t buffer_size(uint64_t value) { return std::min<uint64_t>(value, 0x7fffffff); }

// The receiving half of a connection. An empty read means nothing has arrived yet, while closed
// means the end or a failure. Once m_closed is set it stays set, and no further recv is made.
class TcpInput final : public InputStream {
public:
    explicit TcpInput(std::shared_ptr<SocketFd> fd) : m_fd(std::move(fd)) {}
    StreamResult<Bytes> read(uint64_t len) override {
        if (m_closed)
            return std::unexpected(StreamError::closed());
        // The guest chooses `len`, so the buffer is capped at kMaxReadChunk before it is
        // allocated.
        Bytes buf(static_cast<size_t>(std::min(len, kMaxReadChunk)));
        // recv returns 0 for an empty buffer, which the code below would take for the end of the
        // stream.
        if (buf.empty())
            return buf;
        ssize_t n = ::recv(m_fd->get(), buf.data(), buf.size(), 0);
        if (n < 0) {
            // Neither case is a failure: the caller gets no bytes, waits on `ready` and reads
            // again.
            if (errno == EAGAIN || errno == EINTR)
                return Bytes{};
            NetErrorCode code = net_error_from_errno(errno);
            // The cause is told once, here; later reads just say closed.
            m_closed = true;
            return std::unexpected(StreamError::failed({std::strerror(errno), {}, code}));
        }
        // With a non-empty buffer, 0 means the peer has finished sending.
        if (n == 0) {
            m_closed = true;
            return std::unexpected(StreamError::closed());
        }
        buf.resize(size_t(n));
        return buf;
    }
    // A closed stream is ready, so a guest waiting on it wakes and learns of the end from its next
    // read.
    bool ready() override { return m_closed || poll_now(m_fd->get(), POLLIN); }
    WaitHint hint() const override { return {.fd = m_fd->get(), .events = POLLIN}; }

private:
    std::shared_ptr<SocketFd> m_fd;
    bool m_closed = false;
};

// Bytes the kernel has not taken yet wait here; a check reports room only once they are gone.
class TcpOutput final : public OutputStream {
public:
    // The most a single write may bring, and so the most m_pending ever holds.
    static constexpr uint64_t kRoom = 65'536;
    explicit TcpOutput(std::shared_ptr<SocketFd> fd) : m_fd(std::move(fd)) {}
    // Tries to send what is left over first, then answers all or nothing: 65,536 when the buffer
    // is empty, otherwise 0, and the caller waits on `ready`.
    StreamResult<uint64_t> check_write() override {
        if (auto r = push(); !r)
            return std::unexpected(std::move(r).error());
        return m_pending.empty() ? kRoom : 0;
    }
    StreamResult<void> write(std::span<const uint8_t> bytes) override {
        if (m_failed)
            return std::unexpected(StreamError::closed());
        // Breaking the check-write agreement is the guest's mistake and ends in a trap. The test
        // comes before m_pending is touched, so bytes still waiting aren't overwritten.
        if (!m_pending.empty() || bytes.size() > kRoom)
            return std::unexpected(StreamError::trapped(
                wasm::Error::trap(TrapKind::HostError, "a write may not exceed the room check-write gave")));
        // The bytes are copied because the kernel may take only some of them now, and the span
        // belongs to the caller.
        m_pending.assign(bytes.begin(), bytes.end());
        return push();
    }
    // Doesn't wait: bytes may remain after it succeeds, and `ready` turns true once they are gone.
    StreamResult<void> flush() override { return push(); }
    // Asking also does work: each look sends what it can, so waiting on the stream is what drains
    // it. A failed stream counts as ready, so the guest isn't left waiting and gets closed from
    // its next call.
    bool ready() override {
        (void)push();
        return m_failed || m_pending.empty();
    }
    WaitHint hint() const override { return {.fd = m_fd->get(), .events = POLLOUT}; }

private:
    // Sends until the buffer is empty or the kernel takes no more. Success therefore doesn't mean
    // everything went out; callers look at m_pending for that.
    StreamResult<void> push() {
        if (m_failed)
            return std::unexpected(StreamError::closed());
        while (!m_pending.empty()) {
            // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise
            // SIGPIPE, which by default ends the whole host process. With it the call fails with
            // EPIPE, reported as ConnectionReset.
            ssize_t n = ::send(m_fd->get(), m_pending.data(), m_pending.size(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR)
                    return {};
                m_failed = true;
                NetErrorCode code = net_error_from_errno(errno);
                return std::unexpected(StreamError::failed({std::strerror(errno), {}, code}));
            }
            // The kernel may take a part: if 20,000 of 65,536 bytes go, 45,536 stay and the loop
            // tries again.
            m_pending.erase(m_pending.begin(), m_pending.begin() + n);
        }
        return {};
    }
    std::shared_ptr<SocketFd> m_fd;
    Bytes m_pending;
    bool m_failed = false;
};

} // namespace

// The enum value is the index, so the names must stand in the order of NetErrorCode, and a new
// code needs its name at the same place.
const char* describe(NetErrorCode code) {
    static constexpr const char* kNames[] = {
        "unknown", "access-denied", "not-supported", "invalid-argument", "out-of-memory", "timeout",
        "concurrency-conflict", "not-in-progress", "would-block", "invalid-state", "new-socket-limit",
        "address-not-bindable", "address-in-use", "remote-unreachable", "connection-refused",
        "connection-reset", "connection-aborted", "datagram-too-large", "name-unresolvable",
        "temporary-resolver-failure", "permanent-resolver-failure",
    };
    return kNames[size_t(code)];
}

// IPv6 goes through to_os so that inet_ntop can write the short form. The brackets keep the port
// apart from the address, as in [::1]:80. Scope and flow info aren't shown.
std::string to_string(const IpSocketAddress& a) {
    if (a.address.family == IpAddressFamily::Ipv4)
        return fmt::format("{}.{}.{}.{}:{}", a.address.v4[0], a.address.v4[1], a.address.v4[2], a.address.v4[3],
                           a.port);
    OsAddress os = to_os(a);
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&os.storage)->sin6_addr, text, sizeof text);
    return fmt::format("[{}]:{}", text, a.port);
}

// ---- TCP ----

TcpSocket::TcpSocket(std::shared_ptr<SocketFd> fd, IpAddressFamily family, std::shared_ptr<SocketPolicy> policy,
                     State state)
    : m_fd(std::move(fd)), m_family(family), m_policy(std::move(policy)), m_state(state) {}

// Makes the system socket but asks the policy nothing yet; it is kept for the bind or connect that
// follows.
NetResult<std::shared_ptr<TcpSocket>> TcpSocket::create(IpAddressFamily family, std::shared_ptr<SocketPolicy> policy) {
    auto fd = open_socket(family, SOCK_STREAM);
    if (!fd)
        return std::unexpected(fd.error());
    return std::make_shared<TcpSocket>(std::move(*fd), family, std::move(policy), State::Unbound);
}

// The checks run from cheap to costly, and the policy is asked before the socket is touched. Any
// failure leaves the state Unbound, so the guest may try another address.
NetResult<void> TcpSocket::start_bind(const IpSocketAddress& local) {
    if (m_state != State::Unbound)
        return fail(NetErrorCode::InvalidState);
    if (local.address.family != m_family)
        return fail(NetErrorCode::InvalidArgument);
    if (!m_policy->allow_bind(local, SocketProtocol::Tcp))
        return fail(NetErrorCode::AccessDenied);
    // A listener that restarts should not wait out TIME_WAIT.
    (void)set_opt(m_fd->get(), SOL_SOCKET, SO_REUSEADDR, 1);
    if (auto r = bind_socket(m_fd->get(), local, m_family); !r)
        return r;
    m_state = State::BindStarted;
    return {};
}

// bind has already succeeded by now, so finishing can't fail for a network reason; it only moves
// the state on, as finish_listen does.
NetResult<void> TcpSocket::finish_bind() {
    if (m_state != State::BindStarted)
        return fail(NetErrorCode::NotInProgress);
    m_state = State::Bound;
    return {};
}

// Of the states used here only Unbound and Bound get past the first test. From Unbound the kernel
// picks the local address and port. Refusals by the checks or the policy leave the state alone,
// while a failed connect closes the socket for good.
NetResult<void> TcpSocket::start_connect(const IpSocketAddress& remote) {
    if (m_state == State::Connected || m_state == State::Connecting || m_state == State::ConnectReady ||
        m_state == State::Listening || m_state == State::ListenStarted || m_state == State::BindStarted ||
        m_state == State::Closed)
        return fail(NetErrorCode::InvalidState);
    if (auto r = check_remote(remote, m_family); !r)
        return r;
    if (!m_policy->allow_connect(remote, SocketProtocol::Tcp))
        return fail(NetErrorCode::AccessDenied);
    OsAddress os = to_os(remote);
    if (::connect(m_fd->get(), os.get(), os.len) == 0) {
        // The connection was made at once, so finish_connect has nothing to poll for.
        m_state = State::ConnectReady;
        return {};
    }
    // The usual case on a non-blocking socket: the handshake goes on in the kernel and
    // finish_connect collects its result.
    if (errno == EINPROGRESS) {
        m_state = State::Connecting;
        return {};
    }
    NetErrorCode code = net_error_from_errno(errno);
    m_state = State::Closed;
    return fail(code);
}

NetResult<TcpSocket::Connection> TcpSocket::finish_connect() {
    if (m_state == State::Connecting) {
        // The state stays Connecting, so the guest can wait and call again.
        if (!poll_now(m_fd->get(), POLLOUT))
            return fail(NetErrorCode::WouldBlock);
        // POLLOUT says that the attempt is over, not that it worked. SO_ERROR holds the outcome, 0
        // or for example ECONNREFUSED, and reading it clears it, so it is read once and the state
        // records the result.
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(m_fd->get(), SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
            m_state = State::Closed;
            return fail(net_error_from_errno(err));
        }
    } else if (m_state != State::ConnectReady) {
        return fail(NetErrorCode::NotInProgress);
    }
    m_state = State::Connected;
    // Both halves use the socket's own descriptor, which stays open until the socket and both
    // streams have let go of it.
    return Connection{std::make_shared<TcpInput>(m_fd), std::make_shared<TcpOutput>(m_fd)};
}

// Needs a finished bind. A listen that fails leaves the state Bound, so it can be tried again.
NetResult<void> TcpSocket::start_listen() {
    if (m_state != State::Bound)
        return fail(NetErrorCode::InvalidState);
    // The minimum is taken in 64 bits before the cast, so a huge backlog becomes SOMAXCONN and
    // doesn't wrap.
    if (::listen(m_fd->get(), int(std::min<uint64_t>(m_backlog, SOMAXCONN))) != 0)
        return net_fail_errno();
    m_state = State::ListenStarted;
    return {};
}

NetResult<void> TcpSocket::finish_listen() {
    if (m_state != State::ListenStarted)
        return fail(NetErrorCode::NotInProgress);
    m_state = State::Listening;
    return {};
}

// Takes one waiting connection. With none waiting, EAGAIN comes back as WouldBlock and the
// listener is unchanged.
NetResult<TcpSocket::Accepted> TcpSocket::accept() {
    if (m_state != State::Listening)
        return fail(NetErrorCode::InvalidState);
    // On Linux an accepted socket doesn't inherit the listener's non-blocking flag, so both flags
    // are given again. The peer's address isn't taken here; remote_address asks for it later.
    int fd = ::accept4(m_fd->get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return net_fail_errno();
    auto sock = std::make_shared<SocketFd>(fd);
    // The client starts as Connected with no finish step, and shares the listener's policy object.
    auto client = std::make_shared<TcpSocket>(sock, m_family, m_policy, State::Connected);
    return Accepted{client, std::make_shared<TcpInput>(sock), std::make_shared<TcpOutput>(sock)};
}

// Works from BindStarted on, because bind has been called by then and a port chosen by the kernel
// is known.
NetResult<IpSocketAddress> TcpSocket::local_address() const {
    if (m_state == State::Unbound || m_state == State::Closed)
        return fail(NetErrorCode::InvalidState);
    return name_of(m_fd->get(), false);
}

NetResult<IpSocketAddress> TcpSocket::remote_address() const {
    if (m_state != State::Connected)
        return fail(NetErrorCode::InvalidState);
    return name_of(m_fd->get(), true);
}

// Before start_listen the value is only stored for it. On a listening socket, calling listen again
// changes the backlog of the live queue.
NetResult<void> TcpSocket::set_listen_backlog_size(uint64_t value) {
    if (value == 0)
        return fail(NetErrorCode::InvalidArgument);
    if (m_state == State::Connecting || m_state == State::ConnectReady || m_state == State::Connected)
        return fail(NetErrorCode::InvalidState);
    m_backlog = value;
    if (m_state == State::Listening && ::listen(m_fd->get(), int(std::min<uint64_t>(value, SOMAXCONN))) != 0)
        return net_fail_errno();
    return {};
}

NetResult<bool> TcpSocket::keep_alive_enabled() const {
    auto v = get_opt<int>(m_fd->get(), SOL_SOCKET, SO_KEEPALIVE);
    if (!v)
        return std::unexpected(v.error());
    return *v != 0;
}
NetResult<void> TcpSocket::set_keep_alive_enabled(bool value) { return set_opt(m_fd->get(), SOL_SOCKET, SO_KEEPALIVE, value ? 1 : 0); }

NetResult<uint64_t> TcpSocket::keep_alive_idle_time() const {
    return seconds_to_ns(get_opt<uint64_t>(m_fd->get(), IPPROTO_TCP, TCP_KEEPIDLE));
}
// 0 is refused here, since duration_seconds would raise it to 1. Other times are rounded up to
// whole seconds, so 1.5 s is set as 2 s and reads back as 2'000'000'000 ns.
NetResult<void> TcpSocket::set_keep_alive_idle_time(uint64_t ns) {
    if (ns == 0)
        return fail(NetErrorCode::InvalidArgument);
    return set_opt(m_fd->get(), IPPROTO_TCP, TCP_KEEPIDLE, duration_seconds(ns));
}
NetResult<uint64_t> TcpSocket::keep_alive_interval() const {
    return seconds_to_ns(get_opt<uint64_t>(m_fd->get(), IPPROTO_TCP, TCP_KEEPINTVL));
}
NetResult<void> TcpSocket::set_keep_alive_interval(uint64_t ns) {
    if (ns == 0)
        return fail(NetErrorCode::InvalidArgument);
    return set_opt(m_fd->get(), IPPROTO_TCP, TCP_KEEPINTVL, duration_seconds(ns));
}
NetResult<uint32_t> TcpSocket::keep_alive_count() const { return get_opt<uint32_t>(m_fd->get(), IPPROTO_TCP, TCP_KEEPCNT); }
NetResult<void> TcpSocket::set_keep_alive_count(uint32_t value) {
    if (value == 0)
        return fail(NetErrorCode::InvalidArgument);
    // Larger counts are lowered instead of refused: 1000 is set as 127.
    return set_opt(m_fd->get(), IPPROTO_TCP, TCP_KEEPCNT, int(std::min<uint32_t>(value, 127)));
}

// The two families keep this limit under different option levels, so the family given at creation
// picks the option, here and in the setter.
NetResult<uint8_t> TcpSocket::hop_limit() const {
    return m_family == IpAddressFamily::Ipv4 ? get_opt<uint8_t>(m_fd->get(), IPPROTO_IP, IP_TTL)
                                             : get_opt<uint8_t>(m_fd->get(), IPPROTO_IPV6, IPV6_UNICAST_HOPS);
}
NetResult<void> TcpSocket::set_hop_limit(uint8_t value) {
    if (value == 0)
        return fail(NetErrorCode::InvalidArgument);
    return m_family == IpAddressFamily::Ipv4 ? set_opt(m_fd->get(), IPPROTO_IP, IP_TTL, value)
                                             : set_opt(m_fd->get(), IPPROTO_IPV6, IPV6_UNICAST_HOPS, value);
}

// Linux doubles the size it is given to make room for its own bookkeeping, so the value read back
// usually differs from the one set. The send buffer behaves the same way.
NetResult<uint64_t> TcpSocket::receive_buffer_size() const { return get_opt<uint64_t>(m_fd->get(), SOL_SOCKET, SO_RCVBUF); }
NetResult<void> TcpSocket::set_receive_buffer_size(uint64_t value) {
    if (value == 0)
        return fail(NetErrorCode::InvalidArgument);
    return set_opt(m_fd->get(), SOL_SOCKET, SO_RCVBUF, int(buffer_size(value)));
}
NetResult<uint64_t> TcpSocket::send_buffer_size() const { return get_opt<uint64_t>(m_fd->get(), SOL_SOCKET, SO_SNDBUF); }
NetResult<void> TcpSocket::set_send_buffer_size(uint64_t value) {
    if (value == 0)
        return fail(NetErrorCode::InvalidArgument);
    return set_opt(m_fd->get(), SOL_SOCKET, SO_SNDBUF, int(buffer_size(value)));
}

// The state stays Connected and the streams aren't told. They find out from the kernel: recv
// returns 0 once the buffered bytes are read, and send fails with EPIPE.
NetResult<void> TcpSocket::shutdown(ShutdownType how) {
    if (m_state != State::Connected)
        return fail(NetErrorCode::InvalidState);
    int os = how == ShutdownType::Receive ? SHUT_RD : how == ShutdownType::Send ? SHUT_WR : SHUT_RDWR;
    if (::shutdown(m_fd->get(), os) != 0)
        return net_fail_errno();
    return {};
}

// Only two states wait on the kernel: Connecting for the handshake and Listening for a client. In
// the others the next call answers at once, so they count as ready.
bool TcpSocket::ready() {
    switch (m_state) {
    case State::Connecting: return poll_now(m_fd->get(), POLLOUT);
    case State::Listening: return poll_now(m_fd->get(), POLLIN);
    default: return true;
    }
}

// Must name the same event that `ready` polls for in each state. With a different one, a wait
// could sleep through the change or keep waking for nothing.
WaitHint TcpSocket::hint() const {
    if (m_state == State::Connecting)
        return {.fd = m_fd->get(), .events = POLLOUT};
    if (m_state == State::Listening)
        return {.fd = m_fd->get(), .events = POLLIN};
    return {};
}

// ---- UDP ----

UdpSocket::UdpSocket(std::shared_ptr<SocketFd> fd, IpAddressFamily family, std::shared_ptr<SocketPolicy> policy)
    : m_fd(std::move(fd)), m_family(family), m_policy(std::move(policy)) {}

NetResult<std::shared_ptr<UdpSocket>> UdpSocket::create(IpAddressFamily family, std::shared_ptr<SocketPolicy> policy) {
    auto fd = open_socket(family, SOCK_DGRAM);
    if (!fd)
        return std::unexpected(fd.error());
    return std::make_shared<UdpSocket>(std::move(*fd), family, std::move(policy));
}

// Goes through the same checks as the TCP bind but doesn't set SO_REUSEADDR, which on Linux would
// let several UDP sockets share one port.
NetResult<void> UdpSocket::start_bind(const IpSocketAddress& local) {
    if (m_state != State::Unbound)
        return fail(NetErrorCode::InvalidState);
    if (local.address.family != m_family)
        return fail(NetErrorCode::InvalidArgument);
    if (!m_policy->allow_bind(local, SocketProtocol::Udp))
        return fail(NetErrorCode::AccessDenied);
    if (auto r = bind_socket(m_fd->get(), local, m_family); !r)
        return r;
    m_state = State::BindStarted;
    return {};
}

NetResult<void> UdpSocket::finish_bind() {
    if (m_state != State::BindStarted)
        return fail(NetErrorCode::NotInProgress);
    m_state = State::Bound;
    return {};
}

// May be called again to change the remote or to drop it. The new remote is checked before the old
// association is touched, so a refused one leaves the socket as it was.
NetResult<UdpSocket::Streams> UdpSocket::stream(std::optional<IpSocketAddress> remote) {
    if (m_state != State::Bound)
        return fail(NetErrorCode::InvalidState);
    if (remote) {
        if (auto r = check_remote(*remote, m_family); !r)
            return std::unexpected(r.error());
        if (!m_policy->allow_connect(*remote, SocketProtocol::Udp))
            return fail(NetErrorCode::AccessDenied);
    }
    if (m_remote) {
        // Connecting to AF_UNSPEC dissolves the association, after which datagrams from any sender
        // arrive again. m_remote is cleared with it, so if the connect below fails the socket
        // doesn't claim its former peer.
        sockaddr unspec{};
        unspec.sa_family = AF_UNSPEC;
        ::connect(m_fd->get(), &unspec, sizeof unspec);
        m_remote.reset();
    }
    if (remote) {
        // UDP connect sends nothing. It fixes the destination and makes the kernel drop datagrams
        // that come from anyone else.
        OsAddress os = to_os(*remote);
        if (::connect(m_fd->get(), os.get(), os.len) != 0)
            return net_fail_errno();
        m_remote = remote;
    }
    return Streams{std::make_shared<IncomingDatagramStream>(m_fd, m_family, m_remote),
                   std::make_shared<OutgoingDatagramStream>(m_fd, m_family, m_remote, m_policy)};
}

NetResult<IpSocketAddress> UdpSocket::local_address() const {
    if (m_state == State::Unbound)
        return fail(NetErrorCode::InvalidState);
    return name_of(m_fd->get(), false);
}

// Depends on m_remote and not on the state, because a bound socket may or may not have a peer.
NetResult<IpSocketAddress> UdpSocket::remote_address() const {
    if (!m_remote)
        return fail(NetErrorCode::InvalidState);
    return name_of(m_fd->get(), true);
}

NetResult<uint8_t> UdpSocket::unicast_hop_limit() const {
    return m_family == IpAddressFamily::Ipv4 ? get_opt<uint8_t>(m_fd->get(), IPPROTO_IP, IP_TTL)
                                             : get_opt<uint8_t>(m_fd->get(), IPPROTO_IPV6, IPV6_UNICAST_HOPS);
}
NetResult<void> UdpSocket::set_unicast_hop_limit(uint8_t value) {
    if (value == 0)
        return fail(NetErrorCode::InvalidArgument);
    return m_family == IpAddressFamily::Ipv4 ? set_opt(m_fd->get(), IPPROTO_IP, IP_TTL, value)
                                             : set_opt(m_fd->get(), IPPROTO_IPV6, IPV6_UNICAST_HOPS, value);
}
NetResult<uint64_t> UdpSocket::receive_buffer_size() const { return get_opt<uint64_t>(m_fd->get(), SOL_SOCKET, SO_RCVBUF); }
NetResult<void> UdpSocket::set_receive_buffer_size(uint64_t value) {
    if (value == 0)
        return fail(NetErrorCode::InvalidArgument);
    return set_opt(m_fd->get(), SOL_SOCKET, SO_RCVBUF, int(buffer_size(value)));
}
NetResult<uint64_t> UdpSocket::send_buffer_size() const { return get_opt<uint64_t>(m_fd->get(), SOL_SOCKET, SO_SNDBUF); }
NetResult<void> UdpSocket::set_send_buffer_size(uint64_t value) {
    if (value == 0)
        return fail(NetErrorCode::InvalidArgument);
    return set_opt(m_fd->get(), SOL_SOCKET, SO_SNDBUF, int(buffer_size(value)));
}

// Collects what is already queued and never waits. An empty list is a success and means that
// nothing is there now.
NetResult<std::vector<IncomingDatagram>> IncomingDatagramStream::receive(uint64_t max_results) {
    std::vector<IncomingDatagram> out;
    static constexpr size_t kMaxDatagram = 65'535;
    // At most 1024 datagrams a call, whatever the guest asks for, which bounds the memory one call
    // can take. Asking for 0 gives an empty list.
    while (out.size() < std::min<uint64_t>(max_results, 1024)) {
        // recvfrom silently cuts a datagram that is longer than the buffer. UDP's 16-bit length
        // field can't exceed 65,535, so a buffer of that size holds any of them.
        Bytes buf(kMaxDatagram);
        sockaddr_storage from{};
        socklen_t len = sizeof from;
        ssize_t n = ::recvfrom(m_fd->get(), buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                break;
            // Datagrams in hand are returned instead of being lost to a later error; an error is
            // reported only when it comes first.
            if (!out.empty())
                break;
            return net_fail_errno();
        }
        auto addr = from_os(from);
        if (!addr)
            continue;
        // n may be 0 here, and unlike in TCP that is no end: an empty datagram is valid and is
        // passed on with its sender.
        buf.resize(size_t(n));
        out.push_back({std::move(buf), *addr});
    }
    return out;
}

bool IncomingDatagramStream::ready() { return poll_now(m_fd->get(), POLLIN); }
WaitHint IncomingDatagramStream::hint() const { return {.fd = m_fd->get(), .events = POLLIN}; }

// Sets the permit afresh instead of adding to it, so two checks in a row still allow 64 datagrams
// and not 128.
NetResult<uint64_t> OutgoingDatagramStream::check_send() {
    m_permit = poll_now(m_fd->get(), POLLOUT) ? 64 : 0;
    return m_permit;
}

// The result has two layers: the outer error is a trap for a guest that sends more than permitted,
// the inner one a network error it can handle. The number returned says how many datagrams, from
// the front, were sent.
Result<NetResult<uint64_t>> OutgoingDatagramStream::send(std::span<const OutgoingDatagram> datagrams) {
    if (datagrams.size() > m_permit)
        return trap(TrapKind::HostError, "a send of more datagrams than check-send permitted");
    // The whole batch is charged at once, even if sending stops early: with a permit of 64, a
    // batch of 10 that stops after 4 leaves 54.
    m_permit -= datagrams.size();
    uint64_t sent = 0;
    for (const OutgoingDatagram& d : datagrams) {
        NetResult<void> step;
        // A connected stream accepts a named remote only if it equals its own. The policy is asked
        // here just for unconnected streams, since UdpSocket::stream asked it about a connected
        // one.
        if (d.remote) {
            if (m_remote && *d.remote != *m_remote)
                step = fail(NetErrorCode::InvalidArgument);
            else if (auto r = check_remote(*d.remote, m_family); !r)
                step = r;
            else if (!m_remote && !m_policy->allow_connect(*d.remote, SocketProtocol::Udp))
                step = fail(NetErrorCode::AccessDenied);
            else {
                OsAddress os = to_os(*d.remote);
                ssize_t n = m_remote ? ::send(m_fd->get(), d.data.data(), d.data.size(), 0)
                                     : ::sendto(m_fd->get(), d.data.data(), d.data.size(), 0, os.get(), os.len);
                if (n < 0)
                    step = net_fail_errno();
            }
        } else if (!m_remote) {
            // With neither a named remote nor a connected one, the datagram has nowhere to go.
            step = fail(NetErrorCode::InvalidArgument);
        } else if (::send(m_fd->get(), d.data.data(), d.data.size(), 0) < 0) {
            step = net_fail_errno();
        }
        // Of three datagrams whose third fails, the call returns 2, since an error would hide that
        // two were sent. A failure on the first is returned as an error, except WouldBlock, which
        // gives 0.
        if (!step) {
            if (sent > 0 || step.error() == NetErrorCode::WouldBlock)
                return NetResult<uint64_t>(sent);
            return NetResult<uint64_t>(std::unexpected(step.error()));
        }
        ++sent;
    }
    return NetResult<uint64_t>(sent);
}

bool OutgoingDatagramStream::ready() { return poll_now(m_fd->get(), POLLOUT); }
WaitHint OutgoingDatagramStream::hint() const { return {.fd = m_fd->get(), .events = POLLOUT}; }

// ---- name lookup ----

struct ResolveAddressStream::Shared {
    // Guards `done` and `result`, which the lookup thread writes and the stream reads. Both sides
    // own this struct through a shared_ptr, so a stream dropped in the middle of a lookup doesn't
    // pull it from under the thread.
    std::mutex lock;
    bool done = false;
    NetResult<std::vector<IpAddress>> result;
    // An eventfd that becomes readable when a threaded lookup finishes, giving poll something to
    // sleep on. It is closed with the last owner, so the thread never writes to a number that has
    // been reused.
    int event = -1;
    ~Shared() {
        if (event >= 0)
            ::close(event);
    }
};

namespace {

// A cheap test of form before the policy and the resolver see the name. 253 characters is the
// longest a DNS name can be in text, and the colon is let through for IPv6 literals.
bool valid_name(std::string_view name) {
    if (name.empty() || name.size() > 253)
        return false;
    // The cast matters: isalnum is undefined for negative values, which a plain char above 127 can
    // have.
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == ':'))
            return false;
    return true;
}

// Reads an address written out in the name, trying IPv4 first. An empty result means it is a name
// to look up.
std::optional<IpAddress> parse_literal(std::string_view name) {
    // inet_pton needs a terminated string, which a string_view doesn't promise.
    std::string s(name);
    if (s.size() > 2 && s.front() == '[' && s.back() == ']')
        s = s.substr(1, s.size() - 2);
    in_addr v4{};
    if (::inet_pton(AF_INET, s.c_str(), &v4) == 1) {
        IpAddress a;
        std::memcpy(a.v4.data(), &v4, 4);
        return a;
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, s.c_str(), &v6) == 1)
        return from_in6(v6);
    return std::nullopt;
}

// Blocks for as long as the system resolver takes, so it is called only from the lookup thread.
NetResult<std::vector<IpAddress>> resolve(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo lists each address once for every type it supports.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &list);
    if (rc != 0) {
        // Only this failure suggests trying again later; the ones below are about the name itself
        // or are reported as permanent.
        if (rc == EAI_AGAIN)
            return fail(NetErrorCode::TemporaryResolverFailure);
        if (rc == EAI_NONAME || rc == EAI_NODATA)
            return fail(NetErrorCode::NameUnresolvable);
        return fail(NetErrorCode::PermanentResolverFailure);
    }
    std::vector<IpAddress> out;
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        sockaddr_storage s{};
        // Copied into full storage so that from_os can read either family from it; the minimum
        // keeps the copy within the buffer.
        std::memcpy(&s, ai->ai_addr, std::min<size_t>(ai->ai_addrlen, sizeof s));
        // Keeps the resolver's order and drops repeats: A, B, A becomes A, B.
        if (auto a = from_os(s); a && std::find(out.begin(), out.end(), a->address) == out.end())
            out.push_back(a->address);
    }
    ::freeaddrinfo(list);
    return out;
}

} // namespace

// The policy is asked before literals are recognised, so an address written as a name goes past it
// too. `name` is only borrowed, so the thread gets its own copy.
NetResult<std::shared_ptr<ResolveAddressStream>> ResolveAddressStream::start(std::string_view name,
                                                                             SocketPolicy& policy) {
    if (!valid_name(name))
        return fail(NetErrorCode::InvalidArgument);
    if (!policy.allow_lookup(name))
        return fail(NetErrorCode::AccessDenied);
    auto shared = std::make_shared<Shared>();
    shared->event = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (auto literal = parse_literal(name)) {
        // No lock is needed here, as no other thread has seen `shared` yet.
        shared->done = true;
        shared->result = std::vector<IpAddress>{*literal};
        return std::make_shared<ResolveAddressStream>(shared);
    }
    // The resolver blocks; it runs on a thread of its own and the guest polls.
    std::thread([shared, host = std::string(name)] {
        // Runs before the lock is taken; otherwise `ready` and `next` would block for the whole
        // lookup.
        auto result = resolve(host);
        std::lock_guard lock(shared->lock);
        shared->result = std::move(result);
        shared->done = true;
        // Written after `done` is set, so a waiter woken by the event finds the stream ready.
        // Nothing reads the counter back, so the event stays readable for later waits.
        uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(shared->event, &one, sizeof one);
    }).detach();
    return std::make_shared<ResolveAddressStream>(shared);
}

ResolveAddressStream::~ResolveAddressStream() = default;

// Gives one address a call. It fails with WouldBlock while the lookup runs, repeats the lookup's
// error on every call if it failed, and returns an empty optional once the addresses are used up.
NetResult<std::optional<IpAddress>> ResolveAddressStream::next() {
    std::lock_guard lock(m_shared->lock);
    if (!m_shared->done)
        return fail(NetErrorCode::WouldBlock);
    if (!m_shared->result)
        return std::unexpected(m_shared->result.error());
    if (m_pos >= m_shared->result->size())
        return std::optional<IpAddress>{};
    return std::optional<IpAddress>((*m_shared->result)[m_pos++]);
}

// A failed lookup is ready too, so the guest wakes and gets the error from `next`.
bool ResolveAddressStream::ready() {
    std::lock_guard lock(m_shared->lock);
    return m_shared->done;
}

// Reads `event` without the lock: it is set before the thread starts and doesn't change
// afterwards.
WaitHint ResolveAddressStream::hint() const { return {.fd = m_shared->event, .events = POLLIN}; }

} // namespace wasm::wasi
