/*
 * Turns what a caller typed for a conversation into exactly one conversation, or into an error
 * text that says how to name it better. resolve_conversation picks the route by the form of the
 * text: an id, @person, space/channel or a bare name. The name route is the widest: it reads the
 * channels of several spaces in parallel, adds the operator's own list, and tracks what it could
 * not cover. That gap ends up as a note on the result or, for strict callers, as a refusal.
 */
#include "plugins/parlen/resolve.hpp"

#include "base/text.hpp"
#include "platform/text.hpp"
#include "plugins/parlen/labels.hpp"
#include "plugins/parlen/lookups.hpp"
#include "plugins/parlen/people.hpp"
#include "plugins/util/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

namespace tallowin::plugins::parlen {
namespace {

using platform::text::equal_ignoring_ascii_case;
using Resolved = std::expected<ResolvedConversation, std::string>;

constexpr std::size_t kResolveNameChars = 60;
constexpr std::size_t kResolveIdChars = 40;
constexpr std::size_t kResolveSpaceChars = 40;
constexpr std::size_t kOwnListCap = kOwnListPages * kPageSize;

SurfaceError stopped() { return SurfaceError::network("the read stopped unexpectedly"); }

Resolved by_id(const ParlenApi& api, std::string_view text, const std::string& id) {
    auto c = get_conversation(api, id);
    if (!c) return std::unexpected(util::explain_failure(fmt::format("conversation {}", text), std::move(c).error()));
    return ResolvedConversation{std::move(*c), std::nullopt, std::nullopt};
}

// Looks for an existing DM in the operator's own list and never opens one; the error texts point
// to the verb that does.
Resolved by_person(const ParlenApi& api, std::string_view person_text) {
    auto person = resolve_person(api, person_text);
    if (!person) return std::unexpected(std::move(person).error());
    auto own = list_all_conversations(api);
    if (!own) return std::unexpected(std::move(own).error());
    auto dms = find_dm_with(own->list, *person);
    if (dms.size() == 1) return std::move(dms.front());
    if (dms.size() > 1) return std::unexpected(conversation_choices(person_text, dms));
    const auto handle = util::one_line(handle_of(person->username), kResolveNameChars);
    // This test must come before the plain "no DM" answer: with a capped list the DM may exist but
    // be older than what was read.
    if (own->capped)
        return std::unexpected(fmt::format("no DM with @{0} among your newest {1} conversations — it may be older than "
                                           "that; parlen.open_dm {{person: \"@{0}\"}} finds it (or opens one) and "
                                           "answers with its id",
                                           handle, kOwnListCap));
    return std::unexpected(
        fmt::format("you have no DM with @{0} yet — parlen.open_dm {{person: \"@{0}\"}} opens one", handle));
}

std::expected<std::vector<Space>, std::string> spaces_of(const ParlenApi& api) {
    auto spaces = get_spaces(api);
    if (!spaces) return std::unexpected(util::explain_failure("parlen's spaces", std::move(spaces).error()));
    return std::move(*spaces);
}

// Needs a slash in name, which resolve_conversation has checked. The split is at the first one, so
// "eng/a/b" means channel "a/b" in space "eng".
Resolved by_space_and_channel(const ParlenApi& api, std::string_view name) {
    const auto slash = name.find('/');
    const auto space_part = base::trim(name.substr(0, slash)), channel_part = base::trim(name.substr(slash + 1));
    auto spaces = spaces_of(api);
    if (!spaces) return std::unexpected(std::move(spaces).error());
    auto space = pick_space(*spaces, space_part);
    if (!space) return std::unexpected(std::move(space).error());
    const auto label = space_label(*space);
    auto channels = get_space_channels(api, space->id);
    if (!channels)
        return std::unexpected(util::explain_failure(fmt::format("space {}", label), std::move(channels).error()));
    if (auto found = pick_channel(*channels, channel_part))
        return ResolvedConversation{std::move(*found), util::one_line(label, kResolveSpaceChars), std::nullopt};
    return std::unexpected(
        fmt::format("no channel `{}` in {} that you can see — parlen.conversations {{space: \"{}\"}} "
                    "lists them",
                    util::one_line(channel_part, kResolveNameChars), util::one_line(label, kResolveNameChars),
                    util::one_line(label, kResolveNameChars)));
}

// Whether a conversation of the own list is one named `name`.
bool own_match(const Conversation& c, std::string_view name, bool channel_mark) {
    if (equal_ignoring_ascii_case(c.kind, "channel")) return name_fits(c.slug, name) || name_fits(c.name, name);
    if (channel_mark) return false;
    return name_fits(c.name, name) || name_fits(c.slug, name) ||
           (equal_ignoring_ascii_case(c.kind, "dm") && name_fits(c.counterpart_display_name, name));
}

// Gathers candidates from the space reads and then from the own list, and answers only if one
// remains. A space that cannot be read is counted and skipped, but a failure of the space list or
// the own list ends the search.
Resolved by_name(const ParlenApi& api, std::string_view name, bool channel_mark, bool strict) {
    auto spaces = spaces_of(api);
    if (!spaces) return std::unexpected(std::move(spaces).error());
    const auto searched = std::min(spaces->size(), kSearchedSpaces);
    const auto reads = read_space_channels(api, std::span(*spaces).first(searched));

    std::vector<ResolvedConversation> candidates;
    std::size_t failed = 0;
    for (std::size_t i = 0; i < reads.size(); ++i) {
        if (!reads[i]) {
            ++failed;
            continue;
        }
        if (auto found = pick_channel(*reads[i], name))
            candidates.push_back(
                {std::move(*found), util::one_line(space_label((*spaces)[i]), kResolveSpaceChars), std::nullopt});
    }

    auto own = list_all_conversations(api);
    if (!own) return std::unexpected(std::move(own).error());
    for (const auto& u : own->list) {
        // A channel can turn up in both sources. Merging by id keeps it one candidate; added
        // twice, it would look like an ambiguous name.
        const auto known =
            std::ranges::find_if(candidates, [&](const auto& c) { return same_id(c.conversation.id, u.id); });
        if (known != candidates.end()) {
            // The own list's counts are the operator's; a space read may know `joined` where the list does not.
            const auto joined = known->conversation.joined ? known->conversation.joined : u.joined;
            // The whole record is replaced, so joined has to be saved beforehand and put back.
            known->conversation = u;
            known->conversation.joined = joined;
            continue;
        }
        if (own_match(u, name, channel_mark))
            candidates.push_back({u, space_name_of(u.space_id, *spaces), std::nullopt});
    }

    // Each note names a part that was searched incompletely, and an empty list means full cover.
    // With 5 spaces searched and 2 failures the text is "the channels of 3 of 5 spaces (2 could
    // not be read)".
    std::vector<std::string> notes;
    if (spaces->size() > kSearchedSpaces)
        notes.push_back(
            fmt::format("the channels of only the first {} of your {} spaces", kSearchedSpaces, spaces->size()));
    if (failed > 0)
        notes.push_back(
            fmt::format("the channels of {} of {} spaces ({} could not be read)", searched - failed, searched, failed));
    if (!channel_mark && own->capped) notes.push_back(fmt::format("only your newest {} conversations", kOwnListCap));
    const auto scope = fmt::format("{}", fmt::join(notes, " and "));
    const auto shown = util::one_line(name, kResolveNameChars);

    if (candidates.size() == 1) {
        auto& one = candidates.front();
        if (notes.empty()) return std::move(one);
        // One match in a partial search may not be the only one. Strict callers get an error with
        // the id to repeat the call with; others get the conversation with the gap in its note.
        if (strict)
            return std::unexpected(fmt::format(
                "`{}` matched one conversation — {} {} — but {} were searched, so another "
                "with that name may lie past them and nothing was done. Call again with "
                "its id, or name it as space/channel",
                shown, util::one_line(one.conversation.id, kResolveIdChars), conversation_label(one), scope));
        one.note = scope;
        return std::move(one);
    }
    if (candidates.size() > 1) return std::unexpected(conversation_choices(name, candidates));
    auto none =
        fmt::format("no {} called `{}` that you can see — parlen.conversations {{query: \"{}\"}} searches names; "
                    "a DM is `@username`",
                    channel_mark ? "channel" : "conversation", shown, shown);
    if (!notes.empty()) none += fmt::format(" ({} were searched — name it as space/channel or by id)", scope);
    return std::unexpected(std::move(none));
}

} // namespace

// Results line up with spaces by index, which by_name uses to label a channel with its space.
std::vector<Reply<std::vector<Conversation>>> read_space_channels(const ParlenApi& api, std::span<const Space> spaces) {
    // Slots start out as failures, so a read whose thread never started needs no further handling.
    std::vector<Reply<std::vector<Conversation>>> results(spaces.size(), std::unexpected(stopped()));
    // Works in batches: the next one starts after the whole previous one has been joined. If the
    // limit were 4, 10 spaces would run as 4, 4 and 2.
    for (std::size_t start = 0; start < spaces.size(); start += kChannelReadsAtOnce) {
        const auto end = std::min(start + kChannelReadsAtOnce, spaces.size());
        std::vector<std::jthread> workers;
        workers.reserve(end - start);
        for (std::size_t i = start; i < end; ++i) {
            try {
                // Each worker writes only its own slot, which nothing reads before the join.
                workers.emplace_back([&api, &results, id = spaces[i].id, i] {
                    // An exception that leaves a thread's function ends the program, so it becomes
                    // a failure of this slot.
                    try {
                        results[i] = get_space_channels(api, id);
                    } catch (...) {
                        results[i] = std::unexpected(stopped());
                    }
                });
            } catch (const std::system_error&) {
                // Not started: the slot keeps its failure and the other reads go on.
            }
        }
        // The workers hold references to api and results, so they must finish before the function
        // returns.
        for (auto& w : workers)
            w.join();
    }
    return results;
}

std::expected<ResolvedConversation, std::string> resolve_conversation(const ParlenApi& api, std::string_view text,
                                                                      bool strict) {
    const auto trimmed = base::trim(text);
    // Ids are tried first, so a text that parses as an id is never searched as a name.
    if (const auto id = parse_id(trimmed)) return by_id(api, trimmed, *id);
    if (trimmed.starts_with('@')) return by_person(api, trimmed.substr(1));
    const bool channel_mark = trimmed.starts_with('#');
    auto name = trimmed;
    // Strips repeated marks, and the second trim drops a space behind them: "## general" becomes
    // "general". channel_mark was taken before and still holds.
    while (name.starts_with('#'))
        name.remove_prefix(1);
    name = base::trim(name);
    if (name.find('/') != std::string_view::npos) return by_space_and_channel(api, name);
    // strict matters on this route alone; the others do not search by a partial list of spaces.
    return by_name(api, name, channel_mark, strict);
}

} // namespace tallowin::plugins::parlen
