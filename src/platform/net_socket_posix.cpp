/*
 * Writes the address of an IPv4 or IPv6 sockaddr as text, without its port, and opens sockets.
 */
#include "platform/net_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace tallowin::platform {

// The family is read first, so the pointer must not be null.
std::optional<std::string> socket_address_text(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) return std::string(text);
    } else if (address->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        if (inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text)) return std::string(text);
    }
    return std::nullopt;
}

// Set in the same call, so a program started meanwhile by another thread cannot inherit the
// socket.
int open_socket(int family, int type, int protocol) { return ::socket(family, type | SOCK_CLOEXEC, protocol); }

} // namespace tallowin::platform
