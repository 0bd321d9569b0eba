#pragma once
// How a machine's URL names a site: only https, only by name, never by
// address. Pure functions of their text: no lookup, no clock.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zemlar_workload {

struct EgressUrl {
    std::string name; // ASCII, lower case, no trailing dot
    std::string path; // never empty; begins with "/"
    uint16_t port = 443;
    friend bool operator==(const EgressUrl&, const EgressUrl&) = default;
};

namespace egress {
// The site `url` names, or why it names none (without the "egress_refused: " in front).
[[nodiscard]] std::expected<EgressUrl, std::string> check_url(std::string_view url);
// Whether `host` is written as an address rather than a name.
[[nodiscard]] bool host_is_address(std::string_view host);
// ASCII letters in lower case, every other byte as it stands.
[[nodiscard]] std::string ascii_lower(std::string_view s);
// ASCII lower case, one trailing "." dropped.
[[nodiscard]] std::string normalize_name(std::string_view name);
// 1 to 253 bytes, two labels at least, each 1 to 63 of a–z, 0–9 and inner "-".
[[nodiscard]] bool is_dns_name(std::string_view name);
} // namespace egress

} // namespace zemlar_workload
