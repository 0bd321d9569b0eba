/*
 * Starts a non-blocking TCP connection, polls until it settles or the limit runs out, and reports
 * whether it opened. ProbeSocket closes the descriptor on each way out, and no data is sent.
 */
#include "platform/net_probe.hpp"

#include "platform/net_socket.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tallowin::platform {
namespace {

struct ProbeSocket {
    int fd = -1;
    ~ProbeSocket() {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

bool tcp_connects(const IpBytes& address, std::uint16_t port, std::chrono::milliseconds limit) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (address.v6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        std::memcpy(&in6->sin6_addr, address.bytes.data(), 16);
        length = sizeof(sockaddr_in6);
    } else {
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        std::memcpy(&in->sin_addr, address.bytes.data(), 4);
        length = sizeof(sockaddr_in);
    }
    ProbeSocket socket{open_socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK, 0)};
    if (socket.fd < 0) return false;
    if (::connect(socket.fd, reinterpret_cast<const sockaddr*>(&storage), length) == 0) return true;
    // In progress is the one error that leaves something to wait for; others, such as no route,
    // are final.
    if (errno != EINPROGRESS) return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Worked out anew each round, so a signal does not restart the wait: interrupted after 200
        // of 500 ms, the next poll gets 300. Less than one millisecond left rounds down to 0 and
        // counts as timed out.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd waiting{socket.fd, POLLOUT, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        int error = 0;
        socklen_t size = sizeof error;
        // A refused connection also makes the socket writable, so only SO_ERROR tells success from
        // failure.
        return ::getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
}

} // namespace tallowin::platform
