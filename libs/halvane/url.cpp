/*
 * Splits http and https URLs into host, path and port, and decides whether a URL would carry a
 * secret in clear text to another machine. parse_http_url does the splitting and lower-cases the
 * host, which is_loopback_host relies on because it compares exact text. cleartext_refusal
 * combines the two and has its own fallback for naming the origin when the parse fails.
 */
#include "halvane/url.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

#include <charconv>

namespace halvane::http {
namespace {

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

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
        // Checked after each digit, so value is at most 65535 * 10 + 9 before the test and cannot
        // overflow, however long the text is. Leading zeros do no harm: "0080" is 80.
        if (value > 65535) return false;
    }
    port = static_cast<std::uint16_t>(value);
    return true;
}

// 127.0.0.0/8 written as four decimal parts.
bool is_loopback_v4(std::string_view host) {
    int parts = 0;
    int first = -1;
    while (!host.empty()) {
        const auto dot = host.find('.');
        const std::string_view part = host.substr(0, dot);
        int value = -1;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        // from_chars stops at the first character it cannot use, so comparing end with the part's
        // end turns down a part like "1x".
        if (part.empty() || ec != std::errc{} || end != part.data() + part.size() || value > 255) return false;
        if (parts == 0) first = value;
        ++parts;
        if (dot == std::string_view::npos) break;
        host.remove_prefix(dot + 1);
        // The text ended in a dot. Without this, "127.0.0.1." would leave the loop with four parts
        // and pass.
        if (host.empty()) return false;
    }
    return parts == 4 && first == 127;
}

} // namespace

std::optional<UrlParts> parse_http_url(std::string_view text) {
    text = base::trim(text);
    std::size_t separator = text.find("://");
    if (separator == std::string_view::npos || separator == 0) return std::nullopt;
    std::string scheme = ascii_lower(text.substr(0, separator));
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
    // The last "@" counts, since a password may contain one: "u:p@w@[::1]:8443" leaves
    // "[::1]:8443".
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

    std::string_view host, port_text;
    // An IPv6 literal has colons of its own, so its port is looked for only after the closing
    // bracket.
    if (authority.starts_with('[')) {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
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
    if (port != default_port) parts.port = port;
    parts.host = ascii_lower(host);
    return parts;
}

bool is_loopback_host(std::string_view host) {
    return host == "localhost" || host == "[::1]" || is_loopback_v4(host);
}

std::optional<std::string> cleartext_refusal(std::string_view url) {
    const std::string_view trimmed = base::trim(url);
    // Other schemes end here without being parsed, so an empty answer does not mean that the URL
    // is well formed.
    if (trimmed.size() < 7 || ascii_lower(trimmed.substr(0, 7)) != "http://") return std::nullopt;
    const auto parts = parse_http_url(trimmed);
    // A plain http URL that does not parse falls through and is refused.
    if (parts && is_loopback_host(parts->host)) return std::nullopt;
    std::string origin = "http://";
    if (parts) {
        origin += parts->host;
        if (parts->port) origin += fmt::format(":{}", *parts->port);
    } else {
        std::string_view authority = trimmed.substr(7);
        authority = authority.substr(0, authority.find_first_of("/?#"));
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
        origin += ascii_lower(authority); // never the user information
    }
    return origin + " must use https unless it is on this computer";
}

} // namespace halvane::http
