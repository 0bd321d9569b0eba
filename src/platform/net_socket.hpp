#pragma once
// Sockets for an HTTP client that vets each address before it connects: the
// address in text form, and a fresh socket of the family it needs.

#include <optional>
#include <string>

struct sockaddr;

namespace tallowin::platform {

// "93.184.216.34" or "2606:2800::1"; none for a family other than IPv4 or IPv6.
[[nodiscard]] std::optional<std::string> socket_address_text(const sockaddr* address);
// A close-on-exec socket, or -1.
[[nodiscard]] int open_socket(int family, int type, int protocol);

} // namespace tallowin::platform
