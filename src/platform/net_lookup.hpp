#pragma once
// This computer's own addresses and the system resolver, for code that
// decides which addresses a sandboxed machine may reach.

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::platform {

// An IPv4 address (its four bytes first, the rest zero) or an IPv6 one.
// Sorted: every IPv4 address before every IPv6 address, then byte by byte.
struct IpBytes {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};
    friend auto operator<=>(const IpBytes&, const IpBytes&) = default;
};

struct InterfaceAddress {
    IpBytes address;
    std::uint8_t prefix = 0; // on-link prefix length
};

// Every interface's unicast addresses, loopback too; IPv4-mapped ones as
// IPv4. Empty when the interfaces cannot be read.
[[nodiscard]] std::vector<InterfaceAddress> local_addresses();
// The system resolver's answers for (name, port), both families, in its order.
[[nodiscard]] std::expected<std::vector<IpBytes>, std::string> resolve_host(std::string_view name,
                                                                           std::uint16_t port);
// A whole dotted-decimal IPv4 address, else a whole IPv6 address.
[[nodiscard]] std::optional<IpBytes> parse_ip(std::string_view text);
// Dotted decimal, or the compressed IPv6 form.
[[nodiscard]] std::string ip_text(const IpBytes& address);

} // namespace tallowin::platform
