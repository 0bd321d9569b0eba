/*
 * Turns what a caller typed into one person or into an error text that helps to choose.
 * resolve_person takes an id straight to the person; other text goes to the directory, where a
 * full username wins at once. Failing that, it gathers matches by handle, by name and by handle
 * prefix, and accepts one only if the directory's answer was complete. The lists hold pointers
 * into the returned page, which has to stay unchanged while they are in use.
 */
#include "plugins/parlen/people.hpp"

#include "base/text.hpp"
#include "platform/text.hpp"
#include "plugins/parlen/lookups.hpp"
#include "plugins/util/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallowin::plugins::parlen {
namespace {

using platform::text::equal_ignoring_ascii_case;

constexpr std::size_t kPersonNameChars = 60;
constexpr std::size_t kPersonIdChars = 40;
constexpr std::size_t kShownPeople = 12;

void append_choices(std::string& out, const std::vector<const User*>& users) {
    for (std::size_t i = 0; i < std::min(users.size(), kShownPeople); ++i)
        out += fmt::format("\n- @{}  {}  {}", util::one_line(handle_of(users[i]->username), kPersonNameChars),
                           util::one_line(users[i]->display_name, kPersonNameChars),
                           util::one_line(users[i]->id, kPersonIdChars));
    // The rest are counted: 15 people give 12 lines and "(+3 more)".
    if (users.size() > kShownPeople) out += fmt::format("\n(+{} more)", users.size() - kShownPeople);
}

std::vector<const User*> pointers(const std::vector<User>& users) {
    std::vector<const User*> out;
    for (const auto& u : users)
        out.push_back(&u);
    return out;
}

std::string choices_text(std::string_view name, const std::vector<const User*>& users) {
    auto out = fmt::format("`{}` could be {} people, so nothing was done — use one of these usernames or ids:",
                           util::one_line(name, kPersonNameChars), users.size());
    append_choices(out, users);
    return out;
}

} // namespace

std::string_view handle_of(std::string_view username) { return username.substr(0, username.find('@')); }

std::string person_choices(std::string_view name, const std::vector<User>& users) {
    return choices_text(name, pointers(users));
}

std::expected<User, std::string> resolve_person(const ParlenApi& api, std::string_view text) {
    const auto trimmed = base::trim(text);
    // Text that parses as an id is final: if that lookup fails, the error is returned and no name
    // search follows.
    if (const auto id = parse_id(trimmed)) {
        auto user = get_user(api, *id);
        if (!user)
            return std::unexpected(util::explain_failure(fmt::format("person {}", trimmed), std::move(user).error()));
        return std::move(*user);
    }
    auto name = trimmed;
    // Strips repeated signs, then blanks: "@@ann" and "@ ann" both become "ann".
    while (name.starts_with('@'))
        name.remove_prefix(1);
    name = base::trim(name);
    if (name.empty()) return std::unexpected(std::string("name a person — @username, a name, or an id"));

    auto page = search_users(api, name, kPeopleAsked);
    if (!page) return std::unexpected(util::explain_failure("the people directory", std::move(page).error()));
    const auto& users = page->content;
    // Has to come before the check for a partial answer, which would otherwise turn down an exact
    // username.
    for (const auto& u : users)
        if (equal_ignoring_ascii_case(u.username, name)) return u;

    const auto query_stem = handle_of(name);
    const auto lower_stem = util::lower_full(query_stem);
    std::vector<const User*> by_handle, by_name, by_prefix;
    for (const auto& u : users) {
        const auto handle = handle_of(u.username);
        if (equal_ignoring_ascii_case(handle, query_stem)) by_handle.push_back(&u);
        if (names_match(u.display_name, name)) by_name.push_back(&u);
        // An empty stem is a prefix of every handle, so it must not match. "@ @x" leads to one:
        // stripping leaves "@x", and nothing stands before its "@".
        if (!lower_stem.empty() && util::lower_full(handle).starts_with(lower_stem)) by_prefix.push_back(&u);
    }

    const auto n = static_cast<std::int64_t>(users.size());
    // With 250 matches and 200 returned, a single hit might have a twin among the other 50.
    if (page->last == false || page->total_elements > n) {
        auto out = fmt::format("`{}` matches {} people in the directory and only {} came back, so no match among them "
                               "can be called unique — nothing was done. Name the person by exact @username or id",
                               util::one_line(name, kPersonNameChars), std::max(page->total_elements, n), n);
        std::vector<const User*> close;
        // One person can be in all three lists, so ids are compared to show them once.
        for (const auto* list : {&by_handle, &by_name, &by_prefix})
            for (const User* u : *list)
                if (std::ranges::none_of(close, [&](const User* c) { return c->id == u->id; })) close.push_back(u);
        if (close.empty()) return std::unexpected(out + " (parlen.people finds them).");
        out += "; close matches among those read:";
        append_choices(out, close);
        return std::unexpected(std::move(out));
    }

    // The first list that is not empty decides. For "ann" with usernames ann@x and anna@x, the
    // handle list holds one person, who is returned although the prefix list holds two.
    for (const auto* list : {&by_handle, &by_name, &by_prefix}) {
        if (list->empty()) continue;
        if (list->size() == 1) return *list->front();
        return std::unexpected(choices_text(name, *list));
    }
    return std::unexpected(
        fmt::format("nobody with the username or name `{}` — parlen.people {{query: \"{}\"}} searches "
                    "the directory",
                    util::one_line(name, kPersonNameChars), util::one_line(query_stem, kPersonNameChars)));
}

} // namespace tallowin::plugins::parlen
