/*
 * Decides whether a browser's request may reach a machine's pages, and shapes the headers and
 * short texts that go back. The request check first scrubs the page cookies and the referrer, then
 * tests the host, then looks for signs of another page, and last wants the key or the cookie. A
 * right key in the query is answered with a redirect that sets the cookie, so the browser's next
 * request passes by cookie. On the way back, the machine's own attempts at the page cookie or the
 * referrer policy are removed.
 */
#include "zemlar-workload/machine_http/page_checks.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace zemlar_workload::machine_pages {
namespace {

using machine_http::http::same_name;

// The server's port is appended to this. Browsers do not keep cookies apart by port, so two page
// servers on one host would otherwise overwrite each other's cookie.
constexpr std::string_view kCookiePrefix = "tallowin_page_";
constexpr std::string_view kKey = "tallowin_key";
constexpr std::string_view kNotOwnAddress = "This machine's pages answer only at their own address on this computer.";
constexpr std::string_view kAnotherPage = "This machine's pages answer only to themselves, not to another page.";

// Folds ASCII letters only, whatever the locale: " LocalHost:8080 " becomes "localhost:8080".
std::string lower_trimmed(std::string_view value) {
    std::string out(base::trim(value));
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The pointer leads into `headers` and holds only until that list changes; null means no such
// header.
const std::string* first(const Headers& headers, std::string_view name) {
    const auto found = std::ranges::find_if(headers, [&](const auto& h) { return same_name(h.first, name); });
    return found == headers.end() ? nullptr : &found->second;
}

std::string join(const std::vector<std::string_view>& pieces, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i != 0) out += separator;
        out += pieces[i];
    }
    return out;
}

} // namespace

bool token_matches(std::string_view candidate, std::string_view token) {
    // The loop below indexes the candidate by the token's length, so unequal lengths must leave
    // first.
    if (candidate.size() != token.size()) return false;
    // Every byte is looked at, so the time taken tells nothing of where they differ.
    volatile unsigned char differ = 0;
    for (size_t i = 0; i < token.size(); ++i)
        differ = differ | static_cast<unsigned char>(candidate[i] ^ token[i]);
    return differ == 0;
}

PageVerdict check_request(RequestHead& head, const PageServer& server) {
    const std::string cookie_name = fmt::format("{}{}", kCookiePrefix, server.port);
    bool cookie_valid = false;
    for (auto& [name, value] : head.headers) {
        if (!same_name(name, "cookie")) continue;
        std::vector<std::string_view> kept;
        for (const auto piece : base::split(value, ';')) {
            const auto trimmed = base::trim(piece);
            if (trimmed.empty()) continue;
            const auto equals = trimmed.find('=');
            if (equals != std::string_view::npos && trimmed.substr(0, equals).starts_with(kCookiePrefix)) {
                if (trimmed.substr(0, equals) == cookie_name && token_matches(trimmed.substr(equals + 1), server.token))
                    cookie_valid = true;
                // Cookies with the page prefix are dropped even when they belong to another port
                // or carry a wrong token. On port 8080, "a=1; tallowin_page_8080=T; b=2" goes on
                // as "a=1; b=2".
                continue;
            }
            kept.push_back(trimmed);
        }
        // The kept pieces are views into `value`; join builds a separate string before the
        // assignment replaces the text they point to.
        value = join(kept, "; ");
    }
    std::erase_if(head.headers, [](const auto& h) { return same_name(h.first, "cookie") && h.second.empty(); });
    std::erase_if(head.headers, [](const auto& h) { return same_name(h.first, "referer"); });

    // Exactly one host header is accepted, since with two it would be unclear which one counts. It
    // must name the port too, so a bare "localhost" is refused.
    const auto hosts = std::ranges::count_if(head.headers, [](const auto& h) { return same_name(h.first, "host"); });
    const std::string host = hosts == 1 ? lower_trimmed(*first(head.headers, "host")) : std::string();
    if (hosts != 1 || (host != fmt::format("127.0.0.1:{}", server.port) && host != fmt::format("localhost:{}", server.port)))
        return Refuse{std::string(kNotOwnAddress)};

    // Browsers send "none" when the user opens the address directly. "same-site" is refused as
    // well, because a page on another port of this host counts as that. A missing header decides
    // nothing yet.
    const auto* site = first(head.headers, "sec-fetch-site");
    if (site) {
        const auto value = lower_trimmed(*site);
        if (value != "none" && value != "same-origin") return Refuse{std::string(kAnotherPage)};
    }
    // An opaque origin, sent as "null", equals neither address and is refused.
    const auto* origin = first(head.headers, "origin");
    if (origin) {
        const auto value = lower_trimmed(*origin);
        if (value != fmt::format("http://127.0.0.1:{}", server.port) && value != fmt::format("http://localhost:{}", server.port))
            return Refuse{std::string(kAnotherPage)};
    }
    // A request that may change something must carry at least one of the two headers checked
    // above; with neither, nothing shows which page sent it.
    if (!same_name(head.method, "GET") && !same_name(head.method, "HEAD") && !site && !origin)
        return Refuse{std::string(kAnotherPage)};

    if (const auto question = head.target.find('?'); question != std::string::npos) {
        std::vector<std::string_view> kept;
        bool key_valid = false;
        const std::string_view query = std::string_view(head.target).substr(question + 1);
        for (const auto piece : base::split(query, '&')) {
            if (piece.empty()) continue;
            const auto equals = piece.find('=');
            // A key that does not match stays in the query like any other parameter, and the
            // cookie then decides.
            if (equals != std::string_view::npos && piece.substr(0, equals) == kKey &&
                token_matches(piece.substr(equals + 1), server.token)) {
                key_valid = true;
                continue;
            }
            kept.push_back(piece);
        }
        // Redirecting takes the key out of the address the browser shows:
        // "/a?x=1&tallowin_key=T&y=2" leads to "/a?x=1&y=2". This happens even if the cookie was
        // already valid.
        if (key_valid) {
            std::string location = head.target.substr(0, question);
            if (!kept.empty()) location += "?" + join(kept, "&");
            return Redirect{std::move(location),
                            fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", cookie_name, server.token)};
        }
    }
    if (cookie_valid) return Pass{};
    return Refuse{fmt::format("Open this machine's pages from tallowin: {} → \"Open this machine's page\".",
                              server.palette_chord)};
}

std::string write_status(std::uint16_t status, std::string_view text, const Headers& extra) {
    const auto reason = [&]() -> std::string_view {
        switch (status) {
        case 303: return "See Other";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 408: return "Request Timeout";
        case 411: return "Length Required";
        case 413: return "Payload Too Large";
        case 431: return "Request Header Fields Too Large";
        default: return "Error";
        }
    }();
    std::string body(base::trim_end(text));
    // Added before the length is taken, so content-length counts the newline; an empty text stays
    // a body of 0 bytes.
    if (!body.empty()) body += '\n';
    std::string out = fmt::format("HTTP/1.1 {} {}\r\ncontent-type: text/plain; charset=utf-8\r\ncontent-length: {}\r\n"
                                  "referrer-policy: no-referrer\r\nconnection: close\r\n",
                                  status, reason, body.size());
    for (const auto& [name, value] : extra) out += fmt::format("{}: {}\r\n", name, value);
    return out + "\r\n" + body;
}

void with_page_headers(Headers& answer) {
    // Removing the machine's referrer-policy first leaves the one appended below as the only one.
    // Blanks before a set-cookie value are skipped so that they cannot hide the prefix.
    std::erase_if(answer, [](const auto& h) {
        if (same_name(h.first, "referrer-policy")) return true;
        std::string_view value = h.second;
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        return same_name(h.first, "set-cookie") && value.starts_with(kCookiePrefix);
    });
    answer.emplace_back("referrer-policy", "no-referrer");
}

} // namespace zemlar_workload::machine_pages
