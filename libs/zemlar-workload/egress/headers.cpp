/*
 * Turns a guest's header list into the one a request leaves with. outbound_headers first collects
 * the names listed by `connection` headers, then walks the list once, testing each header before
 * deciding whether to drop it. What remains keeps its order and its duplicates, and a user agent
 * is appended if none survived.
 */
#include "zemlar-workload/egress/headers.hpp"

#include "zemlar-workload/egress/error.hpp"
#include "zemlar-workload/egress/url.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>

#ifndef TALLOWIN_SERVICE_DOMAIN
#error "TALLOWIN_SERVICE_DOMAIN names the service domain the machine user agent carries"
#endif

namespace zemlar_workload::egress {

namespace {

// Compared with lower-cased names, so entries must be in lower case.
constexpr std::array<std::string_view, 10> kHopHeaders = {
    "te",         "host",           "upgrade",        "trailer",           "connection",
    "keep-alive", "content-length", "http2-settings", "transfer-encoding", "proxy-connection",
};
constexpr std::string_view kHubHeaderPrefix = "x-obrixnet-";

// Accepts 0x21 to 0x7E except the colon. The parameter is unsigned so that bytes from 0x80 up
// don't turn negative and slip under the upper bound.
bool header_name_byte(unsigned char c) { return c > 0x20 && c != ':' && c != 0x7F && c < 0x80; }

} // namespace

// The text is built on the first call and lives until the program ends, so the returned view stays
// valid.
std::string_view machine_user_agent() {
    static const std::string agent = fmt::format("{0}-machine/1 (+https://{0}/machines)", TALLOWIN_SERVICE_DOMAIN);
    return agent;
}

// "Connection: close, X-Foo" gives "close" and "x-foo". An empty piece is kept as an empty name,
// which matches no header because outbound_headers refuses empty names.
std::vector<std::string> connection_listed_names(const HeaderList& headers) {
    std::vector<std::string> listed;
    for (const auto& [name, value] : headers) {
        if (ascii_lower(name) != "connection") continue;
        size_t at = 0;
        while (true) {
            const size_t comma = value.find(',', at);
            const std::string_view piece =
                std::string_view(value).substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            listed.push_back(ascii_lower(base::trim(piece)));
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
    }
    return listed;
}

std::expected<HeaderList, std::string> outbound_headers(HeaderList headers) {
    const std::vector<std::string> listed = connection_listed_names(headers);
    HeaderList out;
    out.reserve(headers.size() + 1);
    bool has_agent = false;
    for (auto& [guest_name, value] : headers) {
        std::string name = ascii_lower(guest_name);
        // Must come before name.front(), which is undefined on an empty string.
        if (name.empty()) return std::unexpected(std::string(" isn't a header name"));
        const bool pseudo = name.front() == ':';
        if (!pseudo && !std::all_of(name.begin(), name.end(),
                                    [](char c) { return header_name_byte(static_cast<unsigned char>(c)); }))
            return std::unexpected(fmt::format("{} isn't a header name", trace::clip_field(name, 40)));
        // Values are tested even for headers dropped below, so a line break in a pseudo or hop
        // header still fails the whole request.
        if (std::any_of(value.begin(), value.end(), [](char c) { return c == '\0' || c == '\n' || c == '\r'; }))
            return std::unexpected(fmt::format("the {} header can't carry line breaks", trace::clip_field(name, 40)));
        if (pseudo) continue;
        if (std::find(kHopHeaders.begin(), kHopHeaders.end(), name) != kHopHeaders.end()) continue;
        if (name.size() >= kHubHeaderPrefix.size() && name.starts_with(kHubHeaderPrefix)) continue;
        if (std::find(listed.begin(), listed.end(), name) != listed.end()) continue;
        // Set only after the drops: if `connection` lists user-agent, the guest's own is removed
        // and the machine's takes its place.
        has_agent = has_agent || name == "user-agent";
        out.emplace_back(std::move(name), std::move(value));
    }
    if (!has_agent) out.emplace_back("user-agent", std::string(machine_user_agent()));
    return out;
}

} // namespace zemlar_workload::egress
