#include "zemlar-workload/egress/url.hpp"

#include "zemlar-workload/egress/error.hpp"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>

namespace zemlar_workload::egress {

namespace {

bool url_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool url_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Four decimal parts 0 to 255 with no leading zeros and nothing else.
bool strict_dotted_quad(std::string_view s) {
    int parts = 0;
    size_t at = 0;
    while (true) {
        const size_t dot = s.find('.', at);
        const std::string_view part = s.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
        // The length test comes before std::stoi, so the parse sees one to three digits and can't
        // throw. "01" fails for its leading zero, while "0" alone passes.
        if (!url_digits(part) || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
        if (std::stoi(std::string(part)) > 255) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        at = dot + 1;
    }
    return parts == 4;
}

// A number is all decimal digits, or 0x followed by hex digits as in "0x7f". A bare "0x" counts
// too, because std::all_of is true for an empty range.
bool label_is_number(std::string_view label) {
    if (url_digits(label)) return true;
    if (label.size() >= 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X'))
        return std::all_of(label.begin() + 2, label.end(), url_hex);
    return false;
}

} // namespace

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

std::string normalize_name(std::string_view name) {
    std::string out = ascii_lower(name);
    if (!out.empty() && out.back() == '.') out.pop_back();
    return out;
}

bool is_dns_name(std::string_view name) {
    if (name.empty() || name.size() > 253 || name.find('.') == std::string_view::npos) return false;
    size_t at = 0;
    // The bound includes name.size() so that a trailing dot gets one more pass: "a.b." reaches at
    // = 4, finds an empty label and is refused. Without a trailing dot, at ends one past the size
    // and the loop stops.
    while (at <= name.size()) {
        size_t dot = name.find('.', at);
        if (dot == std::string_view::npos) dot = name.size();
        const std::string_view label = name.substr(at, dot - at);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char c : label)
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
        at = dot + 1;
    }
    return true;
}

bool host_is_address(std::string_view host) {
    // All trailing dots go here, where normalize_name drops just one, so "1.2.3.4.." still counts
    // as an address.
    while (!host.empty() && host.back() == '.')
        host.remove_suffix(1);
    if (host.empty()) return false;
    if (host.front() == '[' || host.find(':') != std::string_view::npos) return true;
    if (host.size() <= 15 && strict_dotted_quad(host)) return true;
    bool all_numbers = true;
    std::string_view last;
    size_t at = 0;
    while (true) {
        const size_t dot = host.find('.', at);
        last = host.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
        if (last.empty() || !label_is_number(last)) all_numbers = false;
        if (dot == std::string_view::npos) break;
        at = dot + 1;
    }
    return all_numbers || (!last.empty() && label_is_number(last));
}

std::expected<EgressUrl, std::string> check_url(std::string_view url) {
    if (url.empty()) return std::unexpected(std::string("an address is needed, like https://api.example.com/"));
    // The cast keeps bytes from 0x80 up out of this test where char is signed; in a host they get
    // their own answer further down.
    if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) < 0x21 || c == 0x7F; }))
        return std::unexpected(std::string("an address can't carry spaces or control characters"));
    const size_t sep = url.find("://");
    auto not_https = [url] { return fmt::format("{} isn't an https address", trace::clip_field(url, 80)); };
    if (sep == std::string_view::npos) return std::unexpected(not_https());
    const std::string scheme = ascii_lower(url.substr(0, sep));
    if (scheme == "http") return std::unexpected(std::string("machines reach the internet over https only"));
    if (scheme != "https") return std::unexpected(not_https());
    const std::string_view rest = url.substr(sep + 3);
    if (rest.find('#') != std::string_view::npos)
        return std::unexpected(std::string("an address can't carry a #fragment"));
    const size_t cut = rest.find_first_of("/?");
    const std::string_view authority = rest.substr(0, cut);
    const std::string_view path = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut);
    if (authority.find('@') != std::string_view::npos)
        return std::unexpected(std::string("an address can't carry a user name or password"));
    constexpr std::string_view kByName = "machines reach the internet by name, not by address";
    // Must come before the port split, whose rfind(':') would cut inside a bracketed address.
    if (authority.starts_with('[')) return std::unexpected(std::string(kByName));

    std::string_view host = authority;
    uint16_t port = 443;
    // Splitting at the last colon leaves an earlier one in the host: "a:b:443" gives "a:b", which
    // host_is_address then refuses.
    if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        std::string_view text = authority.substr(colon + 1);
        std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
        uint32_t number = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        // An empty port, a second "+" or trailing text fails here, and so does a number too large
        // for 32 bits. ":+443" passes as 443.
        if (!url_digits(digits) || ec != std::errc{} || end != digits.data() + digits.size())
            return std::unexpected(fmt::format("{} isn't a port", trace::clip_field(text, 16)));
        if (number == 0 || number > 65535) return std::unexpected(fmt::format("{} isn't a port", number));
        port = uint16_t(number);
    }
    if (host.empty()) return std::unexpected(std::string("the address names no site"));
    if (std::any_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return std::unexpected(
            fmt::format("{} isn't a name this machine can reach; use its xn-- form", trace::clip_field(host, 80)));
    if (host_is_address(host)) return std::unexpected(std::string(kByName));
    std::string name = normalize_name(host);
    if (!is_dns_name(name))
        return std::unexpected(fmt::format("{} isn't a name this machine can reach", trace::clip_field(host, 80)));
    std::string out_path = path.empty()            ? std::string("/")
                           : path.starts_with('?') ? "/" + std::string(path)
                                                   : std::string(path);
    return EgressUrl{.name = std::move(name), .path = std::move(out_path), .port = port};
}

} // namespace zemlar_workload::egress
