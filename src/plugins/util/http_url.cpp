#include "plugins/util/http_url.hpp"

#include "base/text.hpp"
#include "platform/text.hpp"

namespace tallowin::plugins::util {
namespace {

// Decimal digits after an optional "+", at most 65535; an empty text is no port.
bool read_port(std::string_view text, std::optional<std::uint16_t>& port) {
    port.reset();
    if (text.empty()) return true;
    if (text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after each digit, so the value is at most 65535 before the next multiplication
        // and cannot overflow 32 bits.
        if (value > 65535) return false;
    }
    port = static_cast<std::uint16_t>(value);
    return true;
}

} // namespace

std::optional<UrlParts> parse_http_url(std::string_view text) {
    text = base::trim(text);
    std::size_t separator = text.find("://");
    if (separator == std::string_view::npos || separator == 0) return std::nullopt;
    std::string scheme = platform::text::ascii_lower(text.substr(0, separator));
    std::uint16_t default_port = 0;
    if (scheme == "http") default_port = 80;
    else if (scheme == "https") default_port = 443;
    else return std::nullopt;

    std::string_view rest = text.substr(separator + 3);
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    UrlParts parts;
    if (slash != std::string_view::npos) parts.path = std::string(rest.substr(slash));
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

    std::string_view host, port_text;
    if (authority.starts_with('[')) {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        // The colons inside the brackets belong to the address: "[::1]:8080" gives the host
        // "[::1]" and the port text "8080".
        host = authority.substr(0, close + 1);
        if (close + 1 < authority.size() && authority[close + 1] == ':') port_text = authority.substr(close + 2);
    } else if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port_text = authority.substr(colon + 1);
    } else {
        host = authority;
    }
    if (host.empty()) return std::nullopt;
    std::optional<std::uint16_t> port;
    if (!read_port(port_text, port)) return std::nullopt;
    // An absent port also differs from the default and is copied as absent.
    if (port != default_port) parts.port = port;
    parts.host = platform::text::ascii_lower(host);
    return parts;
}

} // namespace tallowin::plugins::util
