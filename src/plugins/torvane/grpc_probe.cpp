/*
 * Checks whether a gRPC address accepts a TCP connection, without speaking gRPC to it. The address
 * is first cut down to a host and port by hand, then the host is resolved and its first few
 * addresses are tried in turn. An address that cannot be parsed or resolved counts as not
 * answering.
 */
#include "plugins/torvane/grpc_probe.hpp"

#include "platform/net_lookup.hpp"
#include "platform/net_probe.hpp"

#include <algorithm>
#include <cstddef>

namespace tallowin::plugins::torvane {
namespace {

// Bounds the wait, as the attempts run one after another: with a limit of 500 ms the connects take
// about 2 seconds at worst, name lookup not included.
constexpr std::size_t kAddressesTried = 4;

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Decimal digits after at most one "+", at most 65535.
std::optional<std::uint16_t> port_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after each digit, so `value` stays at or below 655,359 before the test and a
        // long run of digits cannot overflow it.
        if (value > 65'535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

} // namespace

std::optional<ProbeTarget> probe_target(std::string_view address) {
    const std::size_t mark = address.find("://");
    if (mark == std::string_view::npos || mark == 0) return std::nullopt;
    const std::string scheme = ascii_lower(address.substr(0, mark));
    std::uint16_t port = 0;
    if (scheme == "http" || scheme == "grpc")
        port = 80;
    else if (scheme == "https" || scheme == "grpcs")
        port = 443;
    else
        return std::nullopt;
    std::string_view authority = address.substr(mark + 3);
    // The authority ends at the first of these marks; with none, find_first_of gives npos and min
    // takes the full size.
    authority = authority.substr(0, std::min(authority.find_first_of("#/?"), authority.size()));
    // Drops any user part. This has to come before the colon search, since a user part may hold a
    // colon of its own.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host;
    std::optional<std::string_view> port_text;
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        // "[a::b]:9000" gives the host "a::b" without brackets and leaves ":9000" as the rest.
        host = authority.substr(1, close - 1);
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(':')) return std::nullopt;
            port_text = rest.substr(1);
        }
    } else {
        host = authority;
        if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port_text = authority.substr(colon + 1);
        }
        // Only the last colon was split off, so one still in the host means a bare IPv6 address,
        // where host and port cannot be told apart.
        if (host.find(':') != std::string_view::npos) return std::nullopt;
    }
    // A colon with nothing after it sets an empty `port_text`, which is refused rather than read
    // as the scheme's default port.
    if (port_text) {
        const auto number = port_number(*port_text);
        if (!number) return std::nullopt;
        port = *number;
    }
    if (host.empty()) return std::nullopt;
    return ProbeTarget{std::string(host), port};
}

bool grpc_answers(std::string_view address, std::chrono::milliseconds limit) {
    const auto target = probe_target(address);
    if (!target) return false;
    const auto addresses = platform::resolve_host(target->host, target->port);
    if (!addresses) return false;
    const std::size_t tried = std::min(addresses->size(), kAddressesTried);
    // any_of stops at the first address that connects, and an empty list gives false.
    return std::any_of(addresses->begin(), addresses->begin() + static_cast<std::ptrdiff_t>(tried),
                       [&](const platform::IpBytes& ip) { return platform::tcp_connects(ip, target->port, limit); });
}

} // namespace tallowin::plugins::torvane
