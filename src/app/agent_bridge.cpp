// The agent bridge's address: the configured one, else the hub's "-grpc" sibling.

#include "app/agent_bridge.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <cctype>

namespace tallowin::app {
namespace {

constexpr std::string_view kScheme = "https://";

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool starts_with_ignoring_case(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
}

} // namespace

std::optional<std::string> derive_agent_bridge_address(std::string_view base_url) {
    const std::string_view url = base::trim(base_url);
    if (!starts_with_ignoring_case(url, kScheme)) return std::nullopt;
    std::string_view rest = url.substr(kScheme.size());
    std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    // User information, a port or an IPv6 literal do not name a sibling host.
    if (host.find_first_of("@:[]%\\ ") != std::string_view::npos) return std::nullopt;
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    const auto dot = host.find('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    const std::string_view last_label = host.substr(host.rfind('.') + 1);
    if (all_digits(last_label)) return std::nullopt;  // an IPv4 address
    std::string lower(host);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::string(kScheme) + lower.substr(0, dot) + "-grpc" + lower.substr(dot);
}

std::optional<std::string> agent_bridge_address(const std::optional<std::string>& grpc_url,
                                                std::string_view base_url) {
    if (grpc_url && !base::trim(*grpc_url).empty()) return std::string(base::trim(*grpc_url));
    return derive_agent_bridge_address(base_url);
}

} // namespace tallowin::app
