/*
 * Turns the system's socket addresses into IpBytes and back into text. The interface walk and the
 * resolver both pass their list nodes through from_sockaddr, which picks the IPv4 or IPv6 copy and
 * drops other families. Only the interface walk folds IPv4-mapped addresses into IPv4; resolver
 * answers and parsed text keep the family they came in.
 */
#include "platform/net_lookup.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <bit>
#include <cstring>
#include <memory>

namespace tallowin::platform {

namespace {

IpBytes from_v4(const in_addr& a) {
    IpBytes out;
    std::memcpy(out.bytes.data(), &a, 4);
    return out;
}

IpBytes from_v6(const in6_addr& a, bool unmap) {
    IpBytes out;
    const auto* b = reinterpret_cast<const std::uint8_t*>(&a);
    static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (unmap && std::memcmp(b, kMapped, 12) == 0) {
        std::memcpy(out.bytes.data(), b + 12, 4);
        return out;
    }
    out.v6 = true;
    std::memcpy(out.bytes.data(), b, 16);
    return out;
}

std::optional<IpBytes> from_sockaddr(const sockaddr* address, bool unmap) {
    if (address == nullptr) return std::nullopt;
    if (address->sa_family == AF_INET) return from_v4(reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
    if (address->sa_family == AF_INET6)
        return from_v6(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, unmap);
    return std::nullopt;
}

std::uint8_t prefix_of(const sockaddr* mask) {
    if (mask == nullptr) return 0;
    auto bytes = from_sockaddr(mask, false);
    if (!bytes) return 0;
    int bits = 0;
    for (std::uint8_t b : bytes->bytes) bits += std::popcount(b);
    return static_cast<std::uint8_t>(bits);
}

} // namespace

std::vector<InterfaceAddress> local_addresses() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owned(list, &freeifaddrs);
    std::vector<InterfaceAddress> out;
    for (const ifaddrs* at = list; at != nullptr; at = at->ifa_next) {
        auto address = from_sockaddr(at->ifa_addr, true);
        // An interface may be listed with no address or with a link-layer one; both are passed
        // over.
        if (!address) continue;
        out.push_back({*address, prefix_of(at->ifa_netmask)});
    }
    return out;
}

std::expected<std::vector<IpBytes>, std::string> resolve_host(std::string_view name, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps getaddrinfo from repeating each address for every type it
    // knows.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string host(name);
    const std::string service = std::to_string(port);
    if (const int failed = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); failed != 0)
        return std::unexpected(std::string(gai_strerror(failed)));
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, &freeaddrinfo);
    std::vector<IpBytes> out;
    for (const addrinfo* at = found; at != nullptr; at = at->ai_next)
        if (auto address = from_sockaddr(at->ai_addr, false)) out.push_back(*address);
    return out;
}

std::optional<IpBytes> parse_ip(std::string_view text) {
    // No address text is longer than this, so overlong input is turned away before it is copied.
    if (text.size() > INET6_ADDRSTRLEN) return std::nullopt;
    const std::string copy(text);
    in_addr v4{};
    if (inet_pton(AF_INET, copy.c_str(), &v4) == 1) return from_v4(v4);
    in6_addr v6{};
    if (inet_pton(AF_INET6, copy.c_str(), &v6) == 1) return from_v6(v6, false);
    return std::nullopt;
}

std::string ip_text(const IpBytes& address) {
    char buffer[INET6_ADDRSTRLEN] = {};
    // For IPv4 only the first four bytes are read, which is where from_v4 puts them.
    if (!inet_ntop(address.v6 ? AF_INET6 : AF_INET, address.bytes.data(), buffer, sizeof buffer)) return {};
    return buffer;
}

} // namespace tallowin::platform
