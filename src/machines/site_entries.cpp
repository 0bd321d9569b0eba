#include "machines/net/machine_net.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

namespace tallowin::machines {
namespace {

constexpr std::size_t kMaxSites = 64;

std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; });
    return out;
}

std::vector<std::string_view> split(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0, at = 0;
    const auto cut = [&](std::size_t end) {
        if (end > start) pieces.push_back(text.substr(start, end - start));
    };
    while (at < text.size()) {
        const auto ch = base::decode_utf8(text, at);
        const std::size_t width = std::max<std::size_t>(ch.length, 1);
        if (ch.cp == U',' || ch.cp == U';' || base::is_white_space(ch.cp)) {
            cut(at);
            start = at + width;
        }
        at += width;
    }
    cut(text.size());
    return pieces;
}

bool all_of(std::string_view text, bool (*accept)(char)) { return !text.empty() && std::ranges::all_of(text, accept); }
bool decimal(char c) { return c >= '0' && c <= '9'; }
bool hexadecimal(char c) { return decimal(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::optional<std::uint16_t> port_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (!all_of(text, decimal)) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    if (value == 0) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::string_view without_trailing_dots(std::string_view host) {
    while (host.ends_with('.')) host.remove_suffix(1);
    return host;
}

// Bracketed, holding a colon, or ending in a numeric label (as resolvers read 10.1 or host.0x1F).
bool looks_like_address(std::string_view host) {
    if (host.starts_with('[') || host.find(':') != std::string_view::npos) return true;
    const std::size_t dot = host.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
    if (all_of(last, decimal)) return true;
    return (last.starts_with("0x") || last.starts_with("0X")) && all_of(last.substr(2), hexadecimal);
}

bool on_local_network(std::string_view host) {
    constexpr std::array<std::string_view, 4> kLocal{"local", "home.arpa", "internal", "localhost"};
    return std::ranges::any_of(kLocal, [&](std::string_view suffix) {
        return host == suffix || (host.size() > suffix.size() && host.ends_with(suffix) &&
                                  host[host.size() - suffix.size() - 1] == '.');
    });
}

bool site_name(std::string_view host) {
    if (host.size() > 253 || host.find('.') == std::string_view::npos) return false;
    std::size_t start = 0;
    while (start <= host.size()) {
        const std::size_t end = std::min(host.find('.', start), host.size());
        const std::string_view label = host.substr(start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        if (!std::ranges::all_of(label, [](char c) { return (c >= 'a' && c <= 'z') || decimal(c) || c == '-'; }))
            return false;
        start = end + 1;
    }
    return true;
}

// The entry as a site, or the sentence of why not.
struct Parsed {
    std::optional<SiteEntry> site;
    std::string problem;
};

Parsed parse(std::string_view entry) {
    const auto fail = [](std::string problem) { return Parsed{std::nullopt, std::move(problem)}; };
    std::string_view authority = entry;
    bool udp = false;
    if (const std::size_t scheme = entry.find("://"); scheme != std::string_view::npos) {
        authority = entry.substr(scheme + 3);
        authority = authority.substr(0, std::min(authority.find_first_of("/?#"), authority.size()));
    } else if (const std::size_t slash = entry.find('/'); slash != std::string_view::npos) {
        const std::string protocol = lower(entry.substr(slash + 1));
        if (protocol != "tcp" && protocol != "udp")
            return fail(fmt::format("{}: only /udp or /tcp can follow the port, like time.example.org:123/udp", entry));
        udp = protocol == "udp";
        authority = entry.substr(0, slash);
    }
    if (authority.empty()) return fail("an entry needs a site's name, like example.com");
    if (authority.starts_with('[') || std::ranges::count(authority, ':') >= 2)
        return fail(fmt::format("{} is an address; list a site by its name", entry));
    std::string_view host = authority;
    std::uint16_t port = 443;
    if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        const std::string_view port_text = authority.substr(colon + 1);
        const auto number = port_number(port_text);
        if (!number) return fail(fmt::format("{}: {} is not a port", entry, port_text));
        port = *number;
    } else if (udp) {
        return fail(fmt::format("{}: say which port, like {}:123/udp", entry, without_trailing_dots(host)));
    }
    const std::string name = lower(without_trailing_dots(host));
    if (looks_like_address(name)) return fail(fmt::format("{} is an address; list a site by its name", entry));
    if (on_local_network(name))
        return fail(fmt::format("{} is a name on this computer's own network; local machines reach only the internet",
                                entry));
    if (!site_name(name)) return fail(fmt::format("{} is not a site's name", entry));
    return Parsed{SiteEntry{name, port, udp}, {}};
}

} // namespace

SiteList MachineNet::site_entries(std::string_view text) {
    SiteList out;
    for (const std::string_view piece : split(text)) {
        const std::string_view entry = base::trim(piece);
        if (entry.empty()) continue;
        Parsed parsed = parse(entry);
        if (!parsed.site) {
            out.problems.push_back(std::move(parsed.problem));
            continue;
        }
        if (std::ranges::find(out.entries, *parsed.site) != out.entries.end()) continue;
        if (out.entries.size() >= kMaxSites) {
            out.problems.push_back(fmt::format("{}: only the first {} sites are used", entry, kMaxSites));
            continue;
        }
        out.entries.push_back(std::move(*parsed.site));
    }
    return out;
}

} // namespace tallowin::machines
