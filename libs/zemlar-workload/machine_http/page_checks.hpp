#pragma once
// A machine's pages answer only the owner's own browser tab on this computer:
// the server's own address, no request on behalf of another page, and the
// page key (exchanged for a cookie) or that cookie. The page's cookies and the
// referrer are taken out on the way, so the machine never sees them.

#include "zemlar-workload/machine_http/wire.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace zemlar_workload::machine_pages {

using machine_http::Headers;
using machine_http::RequestHead;

struct PageServer {
    std::uint16_t port = 0;
    std::string token;
    std::string palette_chord = "⌘K"; // as the page server shows it to the user
};

struct Pass {};
struct Redirect {
    std::string location;
    std::string cookie;
};
struct Refuse {
    std::string message;
};
using PageVerdict = std::variant<Pass, Redirect, Refuse>;

// Scrubs `head`'s headers in place and says whether the request goes on.
[[nodiscard]] PageVerdict check_request(RequestHead& head, const PageServer& server);

// The page server's own short answers: 303 redirects and 4xx refusals.
[[nodiscard]] std::string write_status(std::uint16_t status, std::string_view text, const Headers& extra);

// A machine's answer as it leaves for the browser: the machine can neither set
// nor clear the page cookie, and no referrer leaves the page.
void with_page_headers(Headers& answer);

// Equal length and every byte equal, compared without stopping early.
[[nodiscard]] bool token_matches(std::string_view candidate, std::string_view token);

} // namespace zemlar_workload::machine_pages
