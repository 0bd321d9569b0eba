#pragma once
// The pieces of an http or https URL that decide whether two URLs point at the
// same place: host, port and path.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tallowin::plugins::util {

struct UrlParts {
    std::string host;                  // ASCII lower case; an IPv6 literal keeps its brackets
    std::string path;                  // from the first "/" after the host, before "?" or "#"; may be empty
    std::optional<std::uint16_t> port; // only when written and not the scheme's default
    friend bool operator==(const UrlParts&, const UrlParts&) = default;
};

// Nothing for another scheme, an empty host or a port that is not a number up to 65535.
// User information before the host is dropped.
[[nodiscard]] std::optional<UrlParts> parse_http_url(std::string_view text);

} // namespace tallowin::plugins::util
