/*
 * Lists the people who match a query, with their presence if asked. people searches the directory
 * first, then makes one presence request for the ids found, and person_line joins the two by id.
 * Presence is an extra: if it cannot be read, the answer says so and still lists everyone who came
 * back.
 */
#include "plugins/parlen/presence.hpp"

#include "base/text.hpp"
#include "platform/text.hpp"
#include "plugins/parlen/labels.hpp"
#include "plugins/parlen/lookups.hpp"
#include "plugins/parlen/people.hpp"
#include "plugins/util/text.hpp"
#include "plugins/util/when.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace tallowin::plugins::parlen {
namespace {

using platform::text::ascii_lower;
using platform::text::equal_ignoring_ascii_case;

constexpr std::size_t kPresenceIdChars = 40;
constexpr std::size_t kPresenceNameChars = 60;
constexpr std::size_t kPresenceWordChars = 20;
constexpr std::size_t kCustomStatusChars = 80;
constexpr std::size_t kPresenceErrorChars = 600;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Only the hyphenated form: the presence query takes nothing else.
bool uuid_form(std::string_view id) {
    if (id.size() != 36) return false;
    // The hyphens of the 8-4-4-4-12 form stand at 8, 13, 18 and 23; a hyphen elsewhere, or a digit
    // in one of those places, fails.
    for (std::size_t i = 0; i < id.size(); ++i)
        if (i == 8 || i == 13 || i == 18 || i == 23 ? id[i] != '-' : !is_hex(id[i])) return false;
    return true;
}

// A status not known here is shown in lower case and cut to length, so a new one still appears.
// Last-seen is given for offline people alone, and a custom status is added to whatever state came
// out: away ("lunch").
std::string state_of(const Presence& p) {
    const auto status = base::trim(p.status);
    std::string state;
    if (status.empty())
        state = "presence unknown";
    else if (equal_ignoring_ascii_case(status, "AWAY"))
        state = "away";
    else if (equal_ignoring_ascii_case(status, "ONLINE"))
        state = "online";
    else if (equal_ignoring_ascii_case(status, "DO_NOT_DISTURB"))
        state = "do not disturb";
    else if (equal_ignoring_ascii_case(status, "OFFLINE"))
        state = p.last_seen_at && !base::trim(*p.last_seen_at).empty()
                    ? fmt::format("offline, last seen {}", util::when(base::trim(*p.last_seen_at)))
                    : "offline";
    else
        state = util::one_line(ascii_lower(status), kPresenceWordChars);
    if (p.custom_status && !base::trim(*p.custom_status).empty())
        return fmt::format("{} (\"{}\")", state, util::one_line(base::trim(*p.custom_status), kCustomStatusChars));
    return state;
}

// `presence` is empty when it was not asked for or could not be read, and then no state is
// written. A person missing from a list that was read gets none either, rather than "presence
// unknown".
std::string person_line(const User& u, const std::optional<std::vector<Presence>>& presence) {
    auto line = fmt::format("- {} @{} — {}", util::one_line(u.id, kPresenceIdChars),
                            util::one_line(handle_of(u.username), kPresenceNameChars),
                            util::one_line(u.display_name, kPresenceNameChars));
    if (u.in_meridel == false) line += " · not in this Meridel";
    // Human is the ordinary case and goes unsaid; a blank kind is passed over too.
    if (!base::trim(u.kind).empty() && !equal_ignoring_ascii_case(u.kind, "human"))
        line += fmt::format(" · {}", util::one_line(ascii_lower(u.kind), kPresenceWordChars));
    if (presence) {
        const auto entry =
            std::ranges::find_if(*presence, [&](const Presence& p) { return same_id(p.identity_id, u.id); });
        if (entry != presence->end()) line += fmt::format(" · {}", state_of(*entry));
    }
    return line;
}

} // namespace

std::expected<std::string, std::string> people(const ParlenApi& api, std::string_view query, bool presence) {
    auto lookup = query;
    while (lookup.starts_with('@'))
        lookup.remove_prefix(1);
    lookup = base::trim(lookup);
    // A query of "@" alone is empty after stripping, so it is searched for as typed.
    if (lookup.empty()) lookup = query;
    auto page = search_users(api, lookup, kPeopleListed);
    if (!page) return std::unexpected(util::explain_failure("the people directory", std::move(page).error()));

    const auto shown = util::one_line(query, kPresenceNameChars);
    const auto& users = page->content;
    if (users.empty()) return fmt::format("Nobody in the directory matches \"{}\".", shown);
    // A negative total is raised to 0 before the cast, which would otherwise make it enormous.
    const auto total = static_cast<std::size_t>(std::max<std::int64_t>(page->total_elements, 0));
    // The directory's total may be lower than what it sent: a total of 0 with three people counts
    // as three.
    const auto n = std::max(users.size(), total);
    auto out = fmt::format("{} {} matching \"{}\" (id, @handle, name):", n, n == 1 ? "person" : "people", shown);

    std::optional<std::vector<Presence>> known;
    if (presence) {
        std::vector<std::string> ids;
        // People whose id has another form are kept out of the presence request but remain in the
        // list.
        for (const auto& u : users)
            if (uuid_form(u.id))
                if (auto id = parse_id(u.id)) ids.push_back(std::move(*id));
        // With no id to ask about, an empty list stands in for the answer and no request is made.
        if (ids.empty()) {
            known.emplace();
        } else if (auto got = get_presence(api, ids)) {
            known = std::move(*got);
        } else {
            out += fmt::format("\n(presence could not be read: {})",
                               util::one_line(got.error().display(), kPresenceErrorChars));
        }
    }
    std::vector<std::string> lines;
    lines.reserve(users.size());
    for (const auto& u : users)
        lines.push_back(person_line(u, known));
    // Passing `n` instead of the number of lines lets people the directory counted but did not
    // return be part of the total.
    push_more_line(out, lines, n, "narrow the query");
    return out;
}

} // namespace tallowin::plugins::parlen
