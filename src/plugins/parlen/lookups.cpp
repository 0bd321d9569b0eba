/*
 * Matches a caller's words against fetched records. Comparison rests on two rules, names_match for
 * names and same_id for ids, and the pickers run them over a list in order of strictness,
 * returning copies of what they find. Only list_all_conversations calls the service; the others
 * work on lists the caller already holds. When nothing or too much fits, the text built here names
 * the choices so that the next call can be exact.
 */
#include "plugins/parlen/lookups.hpp"

#include "base/text.hpp"
#include "platform/text.hpp"
#include "plugins/parlen/labels.hpp"
#include "plugins/util/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

namespace tallowin::plugins::parlen {
namespace {

using platform::text::equal_ignoring_ascii_case;

constexpr std::size_t kLookupWantedChars = 60;
constexpr std::size_t kLookupLabelChars = 40;
constexpr std::size_t kLookupIdChars = 40;
constexpr std::size_t kNamedSpaces = 20;
constexpr std::size_t kShownChoices = 12;

bool is_kind(std::string_view kind, std::string_view wanted) { return equal_ignoring_ascii_case(kind, wanted); }

} // namespace

// The ASCII comparison settles the common case first; the full lower-casing is needed for pairs
// such as "ÉQUIPE" and "équipe". A blank `wanted` matches nothing either, since the candidate is
// not blank by then.
bool names_match(std::string_view candidate, std::string_view wanted) {
    const auto c = base::trim(candidate), w = base::trim(wanted);
    if (c.empty()) return false;
    if (equal_ignoring_ascii_case(c, w)) return true;
    return util::lower_full(c) == util::lower_full(w);
}

bool name_fits(const std::optional<std::string>& candidate, std::string_view wanted) {
    return candidate && names_match(*candidate, wanted);
}

bool same_id(std::string_view a, std::string_view b) {
    const auto x = base::trim(a);
    return !x.empty() && equal_ignoring_ascii_case(x, base::trim(b));
}

// Reads pages until one comes back short, which marks the end of the list. A failure on any page
// discards what was read, so a partial list is never passed off as whole. Ten full pages set
// `capped`, even if the list happens to end exactly there.
std::expected<OwnConversations, std::string> list_all_conversations(const ParlenApi& api) {
    OwnConversations own;
    std::unordered_set<std::string> seen;
    for (std::uint64_t page = 0; page < kOwnListPages; ++page) {
        auto got = get_conversations_page(api, page);
        if (!got) return std::unexpected(util::explain_failure("your conversation list", std::move(got).error()));
        const bool full = got->size() >= kPageSize;
        // A conversation that turns up on two pages is kept once, with ids compared in lower case.
        // Those with an empty id cannot be told apart, so they are all kept.
        for (auto& c : *got)
            if (c.id.empty() || seen.insert(platform::text::ascii_lower(c.id)).second) own.list.push_back(std::move(c));
        if (!full) return own;
    }
    own.capped = true;
    return own;
}

// Two passes let an exact id or slug win over a name that stands earlier in the list: for "ops", a
// second space with the slug "ops" beats a first one named "Ops".
std::expected<Space, std::string> pick_space(const std::vector<Space>& spaces, std::string_view wanted) {
    const auto w = base::trim(wanted);
    for (const auto& s : spaces)
        if (same_id(s.id, w) || equal_ignoring_ascii_case(base::trim(s.slug), w)) return s;
    for (const auto& s : spaces)
        if (names_match(s.name, w)) return s;
    std::string yours;
    for (std::size_t i = 0; i < std::min(spaces.size(), kNamedSpaces); ++i)
        yours += (i ? ", " : "") + space_label(spaces[i]);
    return std::unexpected(fmt::format("you are not in a space called `{}` — your spaces: {}",
                                       util::one_line(w, kLookupWantedChars), yours.empty() ? "none" : yours));
}

std::string space_label(const Space& space) {
    const auto slug = base::trim(space.slug);
    return util::one_line(slug.empty() ? base::trim(space.name) : slug, kLookupLabelChars);
}

std::optional<std::string> space_name_of(std::string_view space_id, const std::vector<Space>& spaces) {
    for (const auto& s : spaces)
        if (same_id(s.id, space_id)) return space_label(s);
    return std::nullopt;
}

std::optional<Conversation> pick_channel(const std::vector<Conversation>& conversations, std::string_view wanted) {
    auto w = base::trim(wanted);
    // Accepts the form decorated_name writes: "# general" loses its mark, then the second trim
    // removes the space left behind.
    while (w.starts_with('#'))
        w.remove_prefix(1);
    w = base::trim(w);
    for (const auto& c : conversations)
        if (is_kind(c.kind, "channel") && name_fits(c.slug, w)) return c;
    for (const auto& c : conversations)
        if (is_kind(c.kind, "channel") && name_fits(c.name, w)) return c;
    return std::nullopt;
}

// Compares the counterpart's id, not the name, so two people who share a name are kept apart.
std::vector<ResolvedConversation> find_dm_with(const std::vector<Conversation>& conversations, const User& person) {
    std::vector<ResolvedConversation> dms;
    for (const auto& c : conversations)
        if (is_kind(c.kind, "dm") && c.counterpart_identity_id && same_id(*c.counterpart_identity_id, person.id))
            dms.push_back({c, std::nullopt, std::nullopt});
    return dms;
}

std::string conversation_choices(std::string_view text, const std::vector<ResolvedConversation>& items) {
    auto out =
        fmt::format("`{}` matches {} conversations, so nothing was done — call again with the id of the one meant:",
                    util::one_line(text, kLookupWantedChars), items.size());
    // The heading gives the full count while the list stops at kShownChoices: 15 matches show 12
    // and "(+3 more)".
    for (std::size_t i = 0; i < std::min(items.size(), kShownChoices); ++i) {
        out += fmt::format("\n- {} {}", util::one_line(items[i].conversation.id, kLookupIdChars),
                           conversation_label(items[i]));
        if (items[i].conversation.joined == false) out += " · not joined";
    }
    if (items.size() > kShownChoices) out += fmt::format("\n(+{} more)", items.size() - kShownChoices);
    return out;
}

} // namespace tallowin::plugins::parlen
