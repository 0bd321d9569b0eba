#pragma once
// The pieces of an http or https URL that decide where a request goes, and the
// rule that keeps secrets off plain http: a bearer token (or any secret) may
// travel over http:// only to this computer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvane::http {

struct UrlParts {
    std::string host;                  // ASCII lower case; an IPv6 literal keeps its brackets
    std::string path;                  // from the first "/" after the host, before "?" or "#"; may be empty
    std::optional<std::uint16_t> port; // only when written and not the scheme's default
    friend bool operator==(const UrlParts&, const UrlParts&) = default;
};

// Nothing for another scheme, an empty host or a port that is not a number up to 65535.
// User information before the host is dropped.
[[nodiscard]] std::optional<UrlParts> parse_http_url(std::string_view text);

// "localhost", "[::1]" or an address of 127.0.0.0/8 in four decimal parts
// (the host as parse_http_url gives it: lower case, brackets kept).
[[nodiscard]] bool is_loopback_host(std::string_view host);

// Why a secret must not be sent to `url`: "{origin} must use https unless it
// is on this computer" for plain http to another host; nothing otherwise. The
// origin never shows the URL's user information.
[[nodiscard]] std::optional<std::string> cleartext_refusal(std::string_view url);

} // namespace halvane::http
