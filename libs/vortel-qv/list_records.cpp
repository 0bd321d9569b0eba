/*
 * Turns the newline-separated text of the owner, sites, secrets and actor records into lists, and
 * turns owner and actor lists back into text. The owner, secrets and actor parsers test the body's
 * size first, then walk its lines and answer the first fault with a refusal that quotes the bad
 * part through `excerpt`. Lines must rise strictly in byte order, so one set of lines has one
 * accepted text and a repeated line shows up as an order fault. For sites the kernel does the
 * checking and only the wording is chosen here. The writers neither sort nor check, so what they
 * are given must already be in order to be parsed again.
 */
#include "vortel-qv/list_records.hpp"

#include "vortel-qv/header_records.hpp"
#include "base/text.hpp"
#include "vortel-kernel/ice/records.hpp"
#include "vortel-kernel/sites.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

namespace qv {
namespace {

constexpr std::size_t kMaxOwnerLines = 256;
constexpr std::size_t kMaxSecrets = 64;
constexpr std::size_t kMaxActorLines = 256;
constexpr std::size_t kMaxActorLineBytes = 200;

bool is_decimal(char c) { return c >= '0' && c <= '9'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

using base::split;

// The names' rules are the kernel's, which reads the same records.
using vortel_kernel::ice::is_app_name;
using vortel_kernel::ice::is_scope_of;
using vortel_kernel::ice::is_secret_name;

std::string_view expose_word(ExposeTo to) {
    switch (to) {
    case ExposeTo::prompt: return "prompt";
    case ExposeTo::kin: return "kin";
    case ExposeTo::fabric: return "fabric";
    }
    // Reached only by a value outside the enum, since each enumerator returns above.
    return "prompt";
}

// Puts a line feed between lines and none after the last, because the owner and actor parsers
// refuse an empty line: two lines a and b become "a\nb". An empty list gives an empty text, which
// those parsers refuse as well.
template <class Line>
std::string join_lines(const std::vector<Line>& lines, auto&& text_of) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i != 0) out += '\n';
        out += text_of(lines[i]);
    }
    return out;
}

} // namespace

// `previous` and `methods` hold views into `body` and last only for this call; the lines handed
// back own copies of their fields.
Read<std::vector<OwnerLine>> parse_owner_record(std::string_view body) {
    if (body.size() > kMaxOwnerBytes) return damaged(fmt::format("its owner record is longer than {} bytes", kMaxOwnerBytes));
    if (body.empty()) return damaged("its owner record is empty");
    std::vector<OwnerLine> lines;
    // (app, method) pairs seen so far, kept sorted; at most 256 of them.
    std::vector<std::pair<std::string_view, std::string_view>> methods;
    std::string_view previous;
    for (const auto line : split(body, '\n')) {
        if (line.empty()) return damaged("its owner record has an empty line");
        // Tested before the line is added, so 256 lines pass and the 257th is refused.
        if (lines.size() == kMaxOwnerLines)
            return damaged(fmt::format("its owner record has more than {} lines", kMaxOwnerLines));
        // Finds the two blanks of a line. With no blank at all, `second` becomes npos too, so the
        // one test below covers zero, one and three or more blanks. In "shop read /a.B/C" they
        // stand at 4 and 9, and the scope is the 9 - 4 - 1 = 4 bytes after the first.
        const auto blank = line.find(' ');
        const auto second = blank == std::string_view::npos ? blank : line.find(' ', blank + 1);
        if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos)
            return damaged(fmt::format("its owner record's line `{}` is not `APP SCOPE METHOD`", excerpt(line)));
        const auto app = line.substr(0, blank);
        const auto scope = line.substr(blank + 1, second - blank - 1);
        const auto method = line.substr(second + 1);
        // The app is checked first, because the scope is then judged against it.
        if (!is_app_name(app))
            return damaged(fmt::format("its owner record names `{}`, which is not an app's name", excerpt(app)));
        if (!is_scope_of(scope, app))
            return damaged(fmt::format("its owner record names `{}`, which is not one of {}'s scopes", excerpt(scope),
                                       excerpt(app)));
        if (!is_full_method_name(method))
            return damaged(fmt::format("its owner record names `{}`, which is not a full method name", excerpt(method)));
        // Compares whole lines, and strictly, so an equal neighbour fails here too.
        if (!lines.empty() && !(previous < line)) return damaged("its owner record is out of order or lists something twice");
        // The order test can't see one method listed under two scopes: "a r m" and "a w m" rise as
        // text but share the pair (a, m). This second check, on app and method alone, refuses
        // them.
        const std::pair key{app, method};
        // The first place not less than the key is both where an equal pair would stand and where
        // a new one goes in without breaking the order that the search relies on.
        const auto place = std::ranges::lower_bound(methods, key);
        if (place != methods.end() && *place == key)
            return damaged(fmt::format("its owner record lists `{}` twice", excerpt(method)));
        methods.insert(place, key);
        previous = line;
        lines.push_back(OwnerLine{std::string(app), std::string(scope), std::string(method)});
    }
    return lines;
}

// Same rules and same first fault as `parse_owner_record`, with the refusal flattened by its
// `text()`.
std::expected<std::vector<OwnerLine>, std::string> owner_lines_from_text(std::string_view text) {
    auto lines = parse_owner_record(text);
    if (!lines) return std::unexpected(lines.error().text());
    return std::move(*lines);
}

// A line stays only if app, scope and method all equal those of a declared line. Nothing is
// reordered, so sorted lines stay sorted, and an empty `declared` removes them all. Each line is
// searched for linearly, so the cost grows with the product of the two lengths.
std::vector<OwnerLine> retain_owner_lines(std::vector<OwnerLine> lines, const std::vector<OwnerLine>& declared) {
    std::erase_if(lines, [&](const OwnerLine& line) { return std::ranges::find(declared, line) == declared.end(); });
    return lines;
}

// Writes the fields as they are, in the list's order; `parse_owner_record` takes the result back
// only if the lines are valid and sorted.
std::string owner_record_text(const std::vector<OwnerLine>& lines) {
    return join_lines(lines, [](const OwnerLine& l) { return fmt::format("{} {} {}", l.app, l.scope, l.method); });
}

// Parsing alone isn't enough: the site is written out again and compared, so a line that parses
// but is spelled differently from its own text is refused.
bool is_site_line(std::string_view line) {
    const auto site = sites::parse_line(line);
    return site && site->text() == line;
}

Read<std::vector<std::string>> parse_sites_record(std::string_view body) {
    using Kind = sites::SitesRecordFault::Kind;
    auto lines = sites::check_sites_record(body);
    if (!lines) {
        switch (lines.error().kind) {
        case Kind::too_long:
            return damaged(fmt::format("its sites record is longer than {} bytes", sites::kMaxSitesRecordBytes));
        case Kind::empty: return damaged("its sites record is empty");
        case Kind::no_final_line_feed: return damaged("its sites record does not end with a line feed");
        case Kind::empty_line: return damaged("its sites record has an empty line");
        case Kind::not_a_site:
            return damaged(fmt::format("its sites record names `{}`, which is not a site written as api.example.com:443 tcp",
                                       excerpt(lines.error().line)));
        case Kind::out_of_order: return damaged("its sites record is out of order or lists a site twice");
        case Kind::too_many: return damaged(fmt::format("its sites record names more than {} sites", sites::kMaxSites));
        }
    }
    // Builds strings that own their text, so the result doesn't depend on `body` staying alive.
    return std::vector<std::string>(lines->begin(), lines->end());
}

Read<std::vector<std::string>> parse_secrets_record(std::string_view body) {
    if (body.size() > kMaxSecretsBytes)
        return damaged(fmt::format("its secrets record is longer than {} bytes", kMaxSecretsBytes));
    if (body.empty()) return damaged("its secrets record is empty");
    std::vector<std::string> names;
    std::size_t counted = 0;
    for (const auto line : split(body, '\n')) {
        if (line.empty()) return damaged("its secrets record has an empty line");
        // A lone "*" is accepted where a name would go and skips the name check, but it still has
        // to stand in byte order with the rest.
        const bool star = line == "*";
        if (!star && !is_secret_name(line))
            return damaged(fmt::format("its secrets record names `{}`, which is not a secret name", excerpt(line)));
        if (!names.empty() && !(names.back() < line))
            return damaged("its secrets record is out of order or lists something twice");
        // `counted` is compared before it goes up: the 64th name sees 63 and passes, the 65th sees
        // 64 and is refused. The star never reaches the increment, so a record may hold 65 lines
        // when one of them is the star.
        if (!star && counted++ == kMaxSecrets)
            return damaged(fmt::format("its secrets record names more than {} secrets", kMaxSecrets));
        names.emplace_back(line);
    }
    return names;
}

// The check shared by the three line forms. A name is 1 to 40 bytes, starts with a lowercase
// letter and goes on with lowercase letters, digits or hyphens; a schema in uppercase hex is
// refused, so an identity has one spelling.
Read<ActorIdentity> actor_identity(std::string_view name, std::string_view schema) {
    if (name.empty() || name.size() > 40 || !is_lower(name.front()) ||
        !std::ranges::all_of(name, [](char c) { return is_lower(c) || is_decimal(c) || c == '-'; }))
        return damaged(fmt::format("its actor record names `{}`, which is not an actor's name", excerpt(name)));
    if (schema.size() != 16 ||
        !std::ranges::all_of(schema, [](char c) { return is_decimal(c) || (c >= 'a' && c <= 'f'); }))
        return damaged(
            fmt::format("its actor record has `{}` where a schema of 16 lowercase hex digits goes", excerpt(schema)));
    return ActorIdentity{std::string(name), std::string(schema)};
}

// The number of words and the first word choose the form: five for a peer on a named machine, four
// for a peer here or an expose line. "peer here" with five words therefore fails as a bad way to
// reach a peer, not as an unreadable line.
Read<ActorLine> parse_actor_line(std::string_view line) {
    const auto words = split(line, ' ');
    if (words.size() == 5 && words[0] == "peer") {
        if (words[1] != "live" && words[1] != "post")
            return damaged(fmt::format("its actor record reaches a peer by `{}`; only `live` and `post` reach another "
                                       "machine",
                                       excerpt(words[1])));
        if (!is_dns_label(words[2]))
            return damaged(
                fmt::format("its actor record names the machine `{}`, which is not a machine's label", excerpt(words[2])));
        auto identity = actor_identity(words[3], words[4]);
        if (!identity) return std::unexpected(identity.error());
        return ActorLine{ActorLine::Peer{std::string(words[2]), std::move(*identity),
                                         words[1] == "live" ? PeerWay::live : PeerWay::post}};
    }
    if (words.size() == 4 && words[0] == "peer" && words[1] == "here") {
        auto identity = actor_identity(words[2], words[3]);
        if (!identity) return std::unexpected(identity.error());
        return ActorLine{ActorLine::PeerHere{std::move(*identity)}};
    }
    if (words.size() == 4 && words[0] == "expose") {
        const auto to = words[1] == "prompt" ? std::optional(ExposeTo::prompt)
                        : words[1] == "kin"  ? std::optional(ExposeTo::kin)
                        : words[1] == "fabric" ? std::optional(ExposeTo::fabric)
                                               : std::nullopt;
        if (!to)
            return damaged(fmt::format("its actor record exposes a name to `{}`; only `prompt`, `kin` and `fabric` can be",
                                       excerpt(words[1])));
        auto identity = actor_identity(words[2], words[3]);
        if (!identity) return std::unexpected(identity.error());
        return ActorLine{ActorLine::Expose{*to, std::move(*identity)}};
    }
    // Also takes known words in the wrong number, such as "peer live" followed by only two more
    // words.
    return damaged(fmt::format("its actor record has a line it cannot read: `{}`", excerpt(line)));
}

Read<std::vector<ActorLine>> parse_actor_record(std::string_view body) {
    if (body.size() > kMaxActorBytes) return damaged(fmt::format("its actor record is longer than {} bytes", kMaxActorBytes));
    if (body.empty()) return damaged("its actor record is empty");
    std::vector<ActorLine> lines;
    std::string_view previous;
    std::size_t count = 0;
    for (const auto line : split(body, '\n')) {
        if (++count > kMaxActorLines) return damaged(fmt::format("its actor record has more than {} lines", kMaxActorLines));
        if (line.size() > kMaxActorLineBytes)
            return damaged(fmt::format("its actor record has a line longer than {} bytes", kMaxActorLineBytes));
        if (line.empty()) return damaged("its actor record has an empty line");
        // Order is judged on the raw text before parsing. By their first words, expose lines thus
        // come before peer lines, and "peer here" before "peer live" before "peer post".
        if (count > 1 && !(previous < line)) return damaged("its actor record is out of order or lists something twice");
        previous = line;
        auto parsed = parse_actor_line(line);
        if (!parsed) return std::unexpected(parsed.error());
        lines.push_back(std::move(*parsed));
    }
    return lines;
}

// Writes the words in the order `parse_actor_line` reads them, so a change to one form must be
// made in both places. The last branch takes whatever is neither Expose nor Peer, so a new
// alternative needs a branch of its own.
std::string ActorLine::text() const {
    return std::visit(
        [](const auto& l) -> std::string {
            using T = std::decay_t<decltype(l)>;
            if constexpr (std::is_same_v<T, Expose>)
                return fmt::format("expose {} {} {}", expose_word(l.to), l.identity.name, l.identity.schema);
            else if constexpr (std::is_same_v<T, Peer>)
                return fmt::format("peer {} {} {} {}", l.way == PeerWay::live ? "live" : "post", l.machine,
                                   l.identity.name, l.identity.schema);
            else
                return fmt::format("peer here {} {}", l.identity.name, l.identity.schema);
        },
        line);
}

std::string actor_record_text(const std::vector<ActorLine>& lines) {
    return join_lines(lines, [](const ActorLine& l) { return l.text(); });
}

} // namespace qv
