#pragma once
// The headers a machine's web request leaves the computer with: names in
// lower case, every name and value tested, connection-level, framing and
// the hub's own headers dropped, and the machine's user agent when the
// guest gave none.

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zemlar_workload {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

namespace egress {
// "<domain>-machine/1 (+https://<domain>/machines)" for the build's service domain.
[[nodiscard]] std::string_view machine_user_agent();
// The lower-cased, trimmed names the `connection` headers list, in order.
[[nodiscard]] std::vector<std::string> connection_listed_names(const HeaderList& headers);
// The outbound list, or why the request can't leave (without "egress_refused: ").
[[nodiscard]] std::expected<HeaderList, std::string> outbound_headers(HeaderList headers);
} // namespace egress

} // namespace zemlar_workload
