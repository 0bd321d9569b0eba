/*
 * Turns text into sites and back, and answers whether a host is on a list. Typed lines go through
 * parse_line, which sorts out the shape and leaves the port to parse_port and the name to
 * check_name; a sites record goes through the same parser but must already be in canonical
 * spelling. The list handed to a run has a stricter reader, parse_run_sites, which ends in settle,
 * and from_run_env feeds it from the environment. SiteList::allows compares exactly, so it relies
 * on names being stored in lower case without a trailing dot.
 */
#include "vortel-kernel/sites.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

namespace sites {
namespace {

constexpr std::size_t kMaxLineBytes = 300;
constexpr std::size_t kMaxNameBytes = 253;
constexpr std::size_t kMaxLabelBytes = 63;
constexpr std::size_t kClipChars = 80;

// Matched through is_under_any, so a.localhost is refused as reserved, while a bare localhost is
// already turned away in check_name for having a single label.
constexpr std::array<std::string_view, 11> kReserved{"localhost", "local", "internal", "home.arpa", "arpa", "onion",
                                                     "test",      "invalid", "example", "alt",     "fabric"};

// The code is kept as a view, not copied, so it has to outlive the refusal; the callers here pass
// literals.
std::unexpected<SiteRefusal> refuse(std::string_view code, std::string message) {
    return std::unexpected(SiteRefusal{std::move(message), code});
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

using base::split;

// "123" or "0x1f": what an address looks like in a name's last place.
bool looks_numeric(std::string_view label) {
    // all_of is true for an empty range, hence the test for an empty label. By the same rule a
    // bare "0x" counts as numeric below.
    if (!label.empty() && std::ranges::all_of(label, is_digit)) return true;
    return label.starts_with("0x") && std::ranges::all_of(label.substr(2), is_hex);
}

bool is_label(std::string_view label) {
    // The empty test has to come first, since front and back need at least one character.
    return !label.empty() && label.size() <= kMaxLabelBytes && label.front() != '-' && label.back() != '-' &&
           std::ranges::all_of(label, [](char c) { return is_lower_alnum(c) || c == '-'; });
}

std::optional<std::uint16_t> plain_port(std::string_view text) {
    // Five digits at most keep the value within 99999, so from_chars cannot overflow and its
    // result needs no check. 65536 gets past this test and is stopped by the range test below;
    // "0443" and "0" fail here on the leading 0.
    if (text.empty() || text.size() > 5 || text.front() == '0' || !std::ranges::all_of(text, is_digit))
        return std::nullopt;
    unsigned value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value < 1 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_blank(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !is_blank(text[i])) ++i;
        // Blanks at the end of the text leave i equal to start, and no empty word is added. The
        // words are views into the text given.
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

} // namespace

std::string_view kind_word(SiteKind kind) { return kind == SiteKind::tcp ? "tcp" : "udp"; }

std::string Site::text() const { return fmt::format("{}:{} {}", name, port, kind_word(kind)); }

std::string clip(std::string_view text) {
    // The sizes are in bytes but the cut is by characters: equal sizes mean that nothing was cut
    // off. A text of 81 characters comes out as 79 and the ellipsis.
    const auto head = base::first_chars(text, kClipChars);
    if (head.size() == text.size()) return std::string(text);
    return std::string(base::first_chars(text, kClipChars - 1)) + "…";
}

std::expected<std::uint16_t, SiteRefusal> parse_port(std::string_view port) {
    if (auto value = plain_port(port)) return *value;
    return refuse("port", fmt::format("`{}` is not a port; a port is a number from 1 to 65535, with no 0 in front",
                                      clip(port)));
}

// The order of the checks decides which refusal a name with several faults gets, and later checks
// lean on earlier ones: past the test for empty labels, each label has a first and a last
// character.
std::expected<std::string, SiteRefusal> check_name(std::string_view written) {
    const auto no_name = [] {
        return refuse("no_name", "a site needs a name before its port, like api.example.com:443 tcp");
    };
    const auto bad_name = [&] {
        return refuse("name", fmt::format("`{}` is not a site's name; a name is letters, digits and hyphens, with "
                                          "dots between them",
                                          clip(written)));
    };
    if (written.empty()) return no_name();
    std::string name = lower_ascii(written);
    if (name.ends_with('.')) {
        if (name == ".") return no_name();
        // A name ending in two dots keeps both, so that the empty label between them is refused
        // below rather than half repaired: "a.com." becomes "a.com", but "a.com.." is a bad name.
        if (!name.ends_with("..")) name.pop_back();
    }
    if (name.size() > kMaxNameBytes)
        return refuse("too_long", fmt::format("`{}` is longer than a site's name can be", clip(name)));
    const auto labels = split(name, '.');
    if (std::ranges::any_of(labels, [](std::string_view l) { return l.empty(); })) return bad_name();
    if (std::ranges::any_of(labels, [](std::string_view l) { return l.size() > kMaxLabelBytes; }))
        return refuse("too_long", fmt::format("`{}` has a part longer than 63 characters", clip(name)));
    if (!std::ranges::all_of(name, [](char c) { return is_lower_alnum(c) || c == '-' || c == '.'; }))
        return bad_name();
    if (std::ranges::any_of(labels, [](std::string_view l) { return l.front() == '-' || l.back() == '-'; }))
        return bad_name();
    if (looks_numeric(labels.back()))
        return refuse("address", fmt::format("`{}` is an address, not a name; a program names the sites it reaches, "
                                             "like api.example.com:443 tcp",
                                             clip(name)));
    // The name goes into the message uncut, because a single label has at most 63 bytes by now.
    if (labels.size() == 1)
        return refuse("single_label",
                      fmt::format("`{}` is not a full name; a site's name has a dot in it, like api.example.com", name));
    if (is_under_any(name, kReserved))
        return refuse("reserved",
                      fmt::format("`{}` is kept for private networks and tests, and no machine reaches it", clip(name)));
    return name;
}

// Checks run from the whole line inwards: length and bytes, number of words, the look of the first
// word, then port, name and kind. The first check that fails supplies the refusal, so moving one
// changes what people are told.
std::expected<Site, SiteRefusal> parse_line(std::string_view line) {
    std::size_t begin = 0;
    std::size_t end = line.size();
    while (begin < end && is_blank(line[begin])) ++begin;
    while (end > begin && is_blank(line[end - 1])) --end;
    const std::string_view trimmed = line.substr(begin, end - begin);

    if (trimmed.size() > kMaxLineBytes)
        return refuse("too_long", fmt::format("`{}` is longer than a site can be", clip(trimmed)));
    // A tab is let through because it separates words just as a space does.
    for (const char c : trimmed) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0x7F || (byte < 0x20 && c != '\t')) return refuse("control", "a site is one line of plain characters");
    }
    for (const char c : trimmed)
        if (static_cast<unsigned char>(c) >= 0x80)
            return refuse("not_ascii", "a site is written in plain ASCII; write a name in another script in its ASCII "
                                       "form, the one that begins xn--");
    const auto words = words_of(trimmed);
    if (words.empty()) return refuse("empty", "a site is empty; write one like api.example.com:443 tcp");
    if (words.size() >= 3)
        return refuse("shape", fmt::format("`{}` is not one site; write each like api.example.com:443 tcp, one to an "
                                           "entry",
                                           clip(trimmed)));
    const std::string_view first = words[0];
    if (first.find_first_of("/?#@") != std::string_view::npos)
        return refuse("url", fmt::format("`{}` is a web address; a site is a name, a port and tcp or udp, like "
                                         "api.example.com:443 tcp",
                                         clip(first)));
    if (first.find('*') != std::string_view::npos)
        return refuse("wildcard", fmt::format("`{}` has a wildcard; name each site in full", clip(first)));
    // Two colons or more, as in ::1, cannot be a name and a port. Past this point the first word
    // has at most one colon, so the split below is unambiguous.
    if (first.find_first_of("[]%") != std::string_view::npos || std::ranges::count(first, ':') >= 2)
        return refuse("address", fmt::format("`{}` is an address, not a name; a program names the sites it reaches, "
                                             "like api.example.com:443 tcp",
                                             clip(first)));
    const auto colon = first.find(':');
    if (colon == std::string_view::npos)
        return refuse("no_port", fmt::format("say which port `{0}` is reached on, like {0}:443", clip(first)));

    // The port is read before the name, so a word with both wrong is refused for its port.
    auto port = parse_port(first.substr(colon + 1));
    if (!port) return std::unexpected(std::move(port).error());
    auto name = check_name(first.substr(0, colon));
    if (!name) return std::unexpected(std::move(name).error());

    SiteKind kind = SiteKind::tcp;
    if (words.size() == 2) {
        const std::string word = lower_ascii(words[1]);
        if (word == "udp")
            kind = SiteKind::udp;
        else if (word != "tcp")
            return refuse("kind", fmt::format("`{}` is not tcp or udp", clip(words[1])));
    } else {
        // A missing kind is reported last, once name and port are known to be good, so the message
        // can show the finished line: "A.com:443" gets the example "a.com:443 tcp".
        return refuse("no_kind", fmt::format("say whether `{}` is reached over tcp or udp, like {}:{} tcp", clip(first),
                                             clip(*name), *port));
    }
    // Port 25 is refused for tcp alone; the same port over udp passes.
    if (kind == SiteKind::tcp && *port == 25)
        return refuse("mail_port", "no program can make tcp connections on port 25, which is how mail servers hand "
                                   "mail to each other; use your mail provider's port 587 or 465");
    return Site{std::move(*name), *port, kind};
}

// Accepts a finished spelling and repairs nothing: capitals fail is_label, and a trailing dot
// fails as an empty last label. It does not look at the reserved names, which check_name does.
bool is_machine_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameBytes) return false;
    const auto labels = split(name, '.');
    if (labels.size() < 2 || !std::ranges::all_of(labels, is_label)) return false;
    return !std::ranges::all_of(labels.back(), is_digit);
}

bool is_under_any(std::string_view name, std::span<const std::string_view> names) {
    return std::ranges::any_of(names, [&](std::string_view under) {
        // The dot in front of the ending keeps "notlocal" from counting as under "local". For
        // "a.local", 7 - 5 - 1 gives index 1, which is the dot; the size test keeps that
        // subtraction from going below zero.
        return name == under ||
               (name.size() > under.size() && name.ends_with(under) && name[name.size() - under.size() - 1] == '.');
    });
}

bool SiteList::allows(std::string_view host, std::uint16_t port, SiteKind kind) const {
    std::string name = lower_ascii(host);
    // One dot is dropped, so a host written with two still ends in a dot and matches no settled
    // name.
    if (name.ends_with('.')) name.pop_back();
    return std::ranges::any_of(sites, [&](const Site& s) { return s.port == port && s.kind == kind && s.name == name; });
}

SiteList settle(std::vector<Site> list) {
    // Unusable sites go first so that they take none of the limited places.
    std::erase_if(list, [](const Site& s) { return s.port == 0 || !is_machine_name(s.name); });
    // unique drops neighbours only, so the list must be sorted before it. The cut to kMaxSites
    // comes last: repeats do not use up places, and the sites kept are the lowest in order.
    std::ranges::sort(list);
    const auto repeats = std::ranges::unique(list);
    list.erase(repeats.begin(), repeats.end());
    if (list.size() > kMaxSites) list.resize(kMaxSites);
    return SiteList{std::move(list)};
}

// One bad entry refuses the whole list, unlike parse_all, which skips it. Text with no entries at
// all gives an empty list, not an error.
std::expected<SiteList, std::string> parse_run_sites(std::string_view text) {
    if (text.size() > kMaxSitesRecordBytes)
        return std::unexpected(fmt::format("the sites are longer than {} bytes", kMaxSitesRecordBytes));
    std::vector<Site> found;
    for (const std::string_view entry : split(text, ' ')) {
        // Several spaces in a row are tolerated.
        if (entry.empty()) continue;
        const auto equals = entry.find('=');
        if (equals == std::string_view::npos) return std::unexpected(std::string("a site has no `=`"));
        const std::string_view word = entry.substr(0, equals);
        if (word != "tcp" && word != "udp")
            return std::unexpected(fmt::format("`{}` is not `tcp` or `udp`", clip(word)));
        const std::string_view rest = entry.substr(equals + 1);
        const auto colon = rest.find(':');
        if (colon == std::string_view::npos) return std::unexpected(fmt::format("`{}` names no port", clip(rest)));
        const std::string_view host = rest.substr(0, colon);
        if (!is_machine_name(host))
            return std::unexpected(fmt::format("`{}` is not a name as the machine writes one", clip(host)));
        const auto port = plain_port(rest.substr(colon + 1));
        if (!port) return std::unexpected(fmt::format("`{}` is not a port from 1 to 65535", clip(rest.substr(colon + 1))));
        // Counts entries before repeats are removed, so a 65th entry is refused even if it repeats
        // another. As names and ports are already checked, settle has only sorting and removing
        // repeats left to do.
        if (found.size() == kMaxSites) return std::unexpected(fmt::format("a run may reach at most {} sites", kMaxSites));
        found.push_back(Site{std::string(host), *port, word == "tcp" ? SiteKind::tcp : SiteKind::udp});
    }
    return settle(std::move(found));
}

// Order and repeats stay as they were in the lines, and there is no limit on the number; a caller
// that needs those rules applies settle.
std::vector<Site> parse_all(std::span<const std::string> lines) {
    std::vector<Site> found;
    for (const auto& line : lines)
        if (auto site = parse_line(line); site && site->port != 0 && is_machine_name(site->name))
            found.push_back(std::move(*site));
    return found;
}

// The lines answered are views into the text, as is the line in a fault, so the text has to
// outlive them.
std::expected<std::vector<std::string_view>, SitesRecordFault> check_sites_record(std::string_view text) {
    using Kind = SitesRecordFault::Kind;
    const auto fault = [](Kind kind, std::string_view line = {}) {
        return std::unexpected(SitesRecordFault{kind, line});
    };
    if (text.size() > kMaxSitesRecordBytes) return fault(Kind::too_long);
    if (text.empty()) return fault(Kind::empty);
    if (text.back() != '\n') return fault(Kind::no_final_line_feed);
    std::vector<std::string_view> lines;
    // The final line feed is cut off first, since splitting on it would leave an empty piece that
    // looks like an empty line.
    for (const std::string_view line : split(text.substr(0, text.size() - 1), '\n')) {
        if (line.empty()) return fault(Kind::empty_line);
        const auto site = parse_line(line);
        // parse_line forgives capitals, extra blanks and a trailing dot; writing the site out
        // again and comparing demands the canonical spelling. "A.com:443 TCP" parses but comes
        // back as "a.com:443 tcp", so it is refused.
        if (!site || site->text() != line) return fault(Kind::not_a_site, line);
        // Lines are compared as text, which is not the order of Site: "a.com:443 tcp" comes before
        // "a.com:80 tcp" here because 4 is below 8, while Site puts port 80 first. Strictly less
        // also catches repeats.
        if (!lines.empty() && !(lines.back() < line)) return fault(Kind::out_of_order);
        if (lines.size() == kMaxSites) return fault(Kind::too_many);
        lines.push_back(line);
    }
    return lines;
}

std::expected<std::vector<Site>, std::string> read_sites_record(std::string_view text) {
    using Kind = SitesRecordFault::Kind;
    auto lines = check_sites_record(text);
    if (!lines) {
        // Each kind of fault returns its own sentence, so the code after the switch runs with
        // valid lines.
        switch (lines.error().kind) {
        case Kind::too_long:
            return std::unexpected(fmt::format("its sites record is longer than {} bytes", kMaxSitesRecordBytes));
        case Kind::empty: return std::unexpected(std::string("its sites record is empty"));
        case Kind::no_final_line_feed:
            return std::unexpected(std::string("its sites record does not end with a line feed"));
        case Kind::empty_line: return std::unexpected(std::string("its sites record has an empty line"));
        case Kind::not_a_site:
            return std::unexpected(
                std::string("its sites record names something that is not a site written as api.example.com:443 tcp"));
        case Kind::out_of_order:
            return std::unexpected(std::string("its sites record is out of order or lists a site twice"));
        case Kind::too_many: return std::unexpected(fmt::format("its sites record names more than {} sites", kMaxSites));
        }
    }
    std::vector<Site> found;
    found.reserve(lines->size());
    // Parsing again cannot fail, as check_sites_record has parsed each of these lines already.
    for (const auto line : *lines) found.push_back(*parse_line(line));
    return found;
}

// No entry means no sites and is not an error. The entries are removed before anything is judged,
// so env has lost them even when the answer is a refusal.
std::expected<std::vector<Site>, std::string> from_run_env(EnvList& env, RunKind kind) {
    const auto named = [](const auto& entry) { return entry.first == kRunSitesVariable; };
    const auto first = std::ranges::find_if(env, named);
    if (first == env.end()) return std::vector<Site>{};
    // Copied, because erasing the entries below would leave a reference into env pointing at
    // something else.
    const std::string value = first->second;
    const auto removed = std::erase_if(env, named);
    const auto refusal = [kind] {
        switch (kind) {
        case RunKind::program: return "the machine could not say which sites this program may reach, so it was not run";
        case RunKind::app: return "the machine could not say which sites this app may reach, so it was not opened";
        case RunKind::service:
            return "the machine could not say which sites this service may reach, so it was not started";
        }
        return "";
    };
    // Two or more entries are refused even if they agree. What exactly failed to parse is dropped
    // as well: the sentence depends only on the kind of run.
    if (removed >= 2) return std::unexpected(std::string(refusal()));
    auto list = parse_run_sites(value);
    if (!list) return std::unexpected(std::string(refusal()));
    return std::move(list->sites);
}

// Works on a copy and leaves the caller's env as it was; the other entries keep their order.
EnvList strip_from_env(const EnvList& env) {
    EnvList kept;
    for (const auto& entry : env)
        if (entry.first != kRunSitesVariable) kept.push_back(entry);
    return kept;
}

} // namespace sites
