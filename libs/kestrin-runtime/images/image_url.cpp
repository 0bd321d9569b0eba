/*
 * Turns text into a host and an escaped path, or refuses it. Parsing splits off the authority,
 * checks its port and host, and passes the remainder to the path normaliser. Joining sends
 * absolute targets through the same parser and resolves relative ones against the base path, so a
 * redirect meets the same rules as a first address.
 */
#include "kestrin-runtime/images/image_url.hpp"

#include "kestrin-runtime/text.hpp"

#include <algorithm>

namespace kestrin_runtime {

namespace {

constexpr std::string_view kHttps = "https://";

bool lower_alpha(char c) { return c >= 'a' && c <= 'z'; }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool hex(char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool ascii_alpha(char c) { return lower_alpha(c) || (c >= 'A' && c <= 'Z'); }

// Leaves out "%", which the normaliser checks together with its two digits, and "#", which callers
// cut off beforehand.
bool path_char(char c) {
    return ascii_alpha(c) || digit(c) || std::string_view("!$&'()*+,-./:;=?@_~").find(c) != std::string_view::npos;
}

std::string_view before_fragment(std::string_view text) { return text.substr(0, text.find('#')); }

} // namespace

bool is_image_host(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    const std::size_t last_dot = host.rfind('.');
    if (last_dot == std::string_view::npos) return false;
    const std::string_view top = host.substr(last_dot + 1);
    if (top.size() < 2 || !std::ranges::all_of(top, lower_alpha)) return false;
    std::string_view rest = host.substr(0, last_dot);
    // Checks the labels before the top one from left to right; "a..com" fails on the empty label
    // between its dots.
    while (true) {
        const std::size_t dot = rest.find('.');
        const std::string_view label = rest.substr(0, dot);
        if (label.empty() || label.front() == '-' || label.back() == '-') return false;
        if (!std::ranges::all_of(label, [](char c) { return lower_alpha(c) || digit(c) || c == '-'; })) return false;
        if (dot == std::string_view::npos) return true;
        rest.remove_prefix(dot + 1);
    }
}

std::optional<std::string> normalize_url_path(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 1);
    // An empty text becomes "/", and "?q=1" becomes "/?q=1".
    if (!text.starts_with('/')) out.push_back('/');
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The unsigned copy is needed because char may be signed, and bytes from 0x80 up would
        // then compare as negative. The UTF-8 bytes C3 A9 come out as "%C3%A9".
        const auto byte = static_cast<unsigned char>(text[i]);
        const char c = text[i];
        if (byte >= 0x80) {
            constexpr std::string_view digits = "0123456789ABCDEF";
            out.push_back('%');
            out.push_back(digits[byte >> 4]);
            out.push_back(digits[byte & 0xf]);
        } else if (c == '%') {
            if (i + 2 >= text.size() || !hex(text[i + 1]) || !hex(text[i + 2])) return std::nullopt;
            // A valid escape is copied as it stands, so normalising an already escaped path again
            // does not escape it twice.
            out.append(text.substr(i, 3));
            i += 2;
        } else if (path_char(c)) {
            out.push_back(c);
        } else {
            return std::nullopt;
        }
    }
    return out;
}

std::optional<ImageUrl> ImageUrl::parse(std::string_view text) {
    if (!text.starts_with(kHttps)) return std::nullopt;
    text = before_fragment(text);
    text.remove_prefix(kHttps.size());
    const std::size_t end = text.find_first_of("/?");
    std::string_view authority = text.substr(0, end);
    const std::string_view rest = end == std::string_view::npos ? std::string_view() : text.substr(end);
    // Refuses user names before the host, escaped hosts and bracketed IPv6 literals before the
    // port is looked for.
    if (authority.find_first_of("%@[\\]") != std::string_view::npos) return std::nullopt;
    if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
        const std::string_view port = authority.substr(colon + 1);
        // An empty port and 443 are both accepted and dropped, so addresses written with or
        // without them compare equal.
        if (!port.empty() && port != "443") return std::nullopt;
        authority = authority.substr(0, colon);
    }
    auto host = text::ascii_lower(authority);
    if (!host || !is_image_host(*host)) return std::nullopt;
    auto path = normalize_url_path(rest);
    if (!path) return std::nullopt;
    return ImageUrl{std::move(*host), std::move(*path)};
}

std::optional<ImageUrl> ImageUrl::join(const ImageUrl& base, std::string_view location) {
    if (location.starts_with(kHttps)) return parse(location);
    if (location.starts_with("//")) return parse("https:" + std::string(location));
    // A colon makes a scheme only if the text before it has a scheme's form: "http:" is refused
    // here, while "a/b:c" goes on as a relative path because of its slash.
    if (const std::size_t colon = location.find(':'); colon != std::string_view::npos) {
        const std::string_view scheme = location.substr(0, colon);
        const bool is_scheme = !scheme.empty() && ascii_alpha(scheme.front()) &&
                               std::ranges::all_of(scheme, [](char c) {
                                   return ascii_alpha(c) || digit(c) || c == '+' || c == '-' || c == '.';
                               });
        if (is_scheme) return std::nullopt;
    }
    const std::string_view relative = before_fragment(location);
    // An empty target, or one holding only a fragment, means the base address itself, query
    // included.
    if (relative.empty()) return base;
    const std::string_view base_path = std::string_view(base.path).substr(0, base.path.find('?'));
    std::string joined;
    // With the base "/a/b.png?x=1", the target "?y=2" gives "/a/b.png?y=2", "/d.png" replaces the
    // whole path, and "c.png" gives "/a/c.png".
    if (relative.starts_with('?'))
        joined = std::string(base_path) + std::string(relative);
    else if (relative.starts_with('/'))
        joined = relative;
    else
        joined = std::string(base_path.substr(0, base_path.rfind('/') + 1)) + std::string(relative);
    auto path = normalize_url_path(joined);
    if (!path) return std::nullopt;
    return ImageUrl{base.host, std::move(*path)};
}

} // namespace kestrin_runtime
