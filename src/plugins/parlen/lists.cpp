/*
 * Turns records fetched from the service into the text answers for conversations, activity and
 * threads. Each public function follows the same path: fetch, keep what was asked for, write a
 * heading, render one line per item, and hand the lines to push_more_line, which cuts them to the
 * budget and counts the rest. Conversations come from one of two sources that fill the same
 * Listing, so filtering, sorting and rendering are shared. A failed fetch ends the call when the
 * answer would be wrong without it; where the answer still holds, it is dropped or reported as a
 * note.
 */
#include "plugins/parlen/lists.hpp"

#include "base/text.hpp"
#include "platform/text.hpp"
#include "plugins/parlen/labels.hpp"
#include "plugins/parlen/lookups.hpp"
#include "plugins/parlen/messages.hpp"
#include "plugins/parlen/order.hpp"
#include "plugins/util/text.hpp"
#include "plugins/util/when.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <vector>

namespace tallowin::plugins::parlen {
namespace {

using platform::text::equal_ignoring_ascii_case;

constexpr std::size_t kListIdChars = 40;
constexpr std::size_t kPlaceChars = 40;
constexpr std::size_t kListQueryChars = 60;
constexpr std::size_t kActivityPreviewChars = 160;
constexpr std::size_t kListRootChars = 140;
constexpr std::size_t kListErrorChars = 600;
constexpr std::uint64_t kUnreadThreadPages = 5;
constexpr std::uint64_t kThreadPageSize = 100;

// Only the field is lower-cased here, so `lowered` must already be lower case or its capitals can
// never match.
bool contains_lower(const std::optional<std::string>& field, const std::string& lowered) {
    return field && platform::text::ascii_lower(*field).find(lowered) != std::string::npos;
}

// The filters combine with "and", while the query needs to occur in just one of the four text
// fields.
bool passes(const Conversation& c, const ConversationFilter& f) {
    if (f.kind && !equal_ignoring_ascii_case(c.kind, *f.kind)) return false;
    if (f.unread && c.my_unread_count <= 0) return false;
    if (f.query) {
        const auto q = platform::text::ascii_lower(*f.query);
        if (!contains_lower(c.name, q) && !contains_lower(c.slug, q) &&
            !contains_lower(c.counterpart_display_name, q) && !contains_lower(c.topic, q))
            return false;
    }
    return true;
}

// The operator's own view of each channel, from the first page of their list.
void take_own_view(std::vector<Conversation>& channels, const std::vector<Conversation>& own) {
    for (auto& channel : channels) {
        if (base::trim(channel.id).empty()) continue;
        const auto entry = std::ranges::find_if(own, [&](const Conversation& o) { return same_id(o.id, channel.id); });
        if (entry == own.end()) continue;
        // These three are overwritten even when the own entry has no value, so a mute that is
        // absent there is cleared here. The preview and sender below are replaced only by present
        // values, so the channel's own text is not lost.
        channel.my_unread_count = entry->my_unread_count;
        channel.my_notification_preference = entry->my_notification_preference;
        channel.my_muted_until = entry->my_muted_until;
        if (entry->last_message_preview) channel.last_message_preview = entry->last_message_preview;
        if (entry->last_message_sender_name) channel.last_message_sender_name = entry->last_message_sender_name;
        if (!channel.joined) channel.joined = true;
    }
}

// What both sources hand to list_conversations. `noun` is made plural by adding "s", `place`
// carries its own leading space so that it can stay empty, and `notes` are printed between the
// heading and the lines.
struct Listing {
    std::vector<Conversation> conversations;
    std::vector<Space> spaces;
    std::string noun = "conversation";
    std::string place;
    std::vector<std::string> notes;
    bool capped = false;
};

std::expected<Listing, std::string> own_listing(const ParlenApi& api) {
    auto own = list_all_conversations(api);
    if (!own) return std::unexpected(std::move(own).error());
    Listing listing;
    listing.conversations = std::move(own->list);
    listing.capped = own->capped;
    // A failure here is tolerated: with no spaces, space_name_of finds nothing and the lines
    // merely lose their " in {space}" part.
    if (auto spaces = get_spaces(api)) listing.spaces = std::move(*spaces);
    return listing;
}

std::expected<Listing, std::string> space_listing(const ParlenApi& api, std::string_view wanted, bool unread) {
    auto spaces = get_spaces(api);
    if (!spaces) return std::unexpected(util::explain_failure("parlen's spaces", std::move(spaces).error()));
    // pick_space returns a copy, so `space` remains usable after the `spaces` list is moved into
    // the listing below.
    auto space = pick_space(*spaces, wanted);
    if (!space) return std::unexpected(std::move(space).error());
    const auto trimmed_slug = base::trim(space->slug);
    const std::string label(trimmed_slug.empty() ? base::trim(space->name) : trimmed_slug);
    auto channels = get_space_channels(api, space->id);
    if (!channels)
        return std::unexpected(util::explain_failure(fmt::format("space {}", label), std::move(channels).error()));
    Listing listing;
    listing.conversations = std::move(*channels);
    listing.spaces = std::move(*spaces);
    listing.noun = "channel";
    listing.place = fmt::format(" in {}", util::one_line(label, kPlaceChars));
    auto own = get_conversations_page(api, 0);
    if (own) {
        // The own list supplies the unread counts. When the caller filters on unread, a failed
        // read must end the call, because passes() would otherwise keep or drop channels on counts
        // that are not the operator's. Without that filter the channels are still worth listing,
        // and a note tells what is unknown.
        take_own_view(listing.conversations, *own);
    } else if (unread) {
        return std::unexpected(util::explain_failure("your unread counts", std::move(own).error()));
    } else {
        listing.notes.push_back(fmt::format("(your unread counts and mutes could not be read: {})",
                                            util::one_line(own.error().display(), kListErrorChars)));
    }
    return listing;
}

} // namespace

// Filters the whole listing before applying `limit`, so the heading gives the number of matches
// rather than the number shown. With 40 matches and a limit of 25, the heading says 40 and, if all
// 25 lines fit the budget, the answer ends in "(+15 more — …)".
std::expected<std::string, std::string> list_conversations(const ParlenApi& api, const ConversationFilter& filter) {
    auto listing = filter.space ? space_listing(api, *filter.space, filter.unread) : own_listing(api);
    if (!listing) return std::unexpected(std::move(listing).error());

    std::vector<Conversation> kept;
    // Kept conversations are moved out, so listing->conversations must not be read after this
    // loop; `kept` takes its place.
    for (auto& c : listing->conversations)
        if (passes(c, filter)) kept.push_back(std::move(c));
    sort_newest_first(kept);
    const auto n = kept.size();

    std::vector<std::string> qualifiers;
    if (filter.kind) qualifiers.push_back(kind_label(*filter.kind));
    if (filter.unread) qualifiers.emplace_back("with unread messages");
    if (filter.query)
        qualifiers.push_back(fmt::format("matching \"{}\"", util::one_line(*filter.query, kListQueryChars)));
    const auto qualified = qualifiers.empty() ? std::string() : fmt::format(" ({})", fmt::join(qualifiers, ", "));

    auto out = n > 0 ? fmt::format("{} {}{}{}{}, newest activity first:", n, listing->noun, n == 1 ? "" : "s",
                                   listing->place, qualified)
                     : fmt::format("No {}s{}{}.", listing->noun, listing->place, qualified);
    if (!filter.space && listing->capped)
        out += fmt::format("\n(read the first {} of your conversations only)", kOwnListPages * kPageSize);
    // Notes go in before the lines, so their length counts against the budget and the cut cannot
    // drop them.
    for (const auto& note : listing->notes)
        out += '\n' + note;

    std::vector<std::string> lines;
    for (std::size_t i = 0; i < std::min<std::size_t>(filter.limit, n); ++i)
        lines.push_back(conversation_line(kept[i], space_name_of(kept[i].space_id, listing->spaces)));
    // Passing `n` instead of lines.size() makes the closing count include matches cut by `limit`
    // as well as by the budget. With no matches both are zero and nothing is added.
    push_more_line(out, lines, n, "narrow with query, kind or unread, or raise limit");
    return out;
}

// Reads a single page and shows its items in the order received; an absent `since` is left out of
// the request and of the heading.
std::expected<std::string, std::string> activity(const ParlenApi& api, const std::optional<std::string>& since,
                                                 std::uint64_t limit) {
    auto page = get_activity(api, query_string({{"since", since}, {"limit", std::to_string(limit)}}));
    if (!page) return std::unexpected(util::explain_failure("parlen's activity", std::move(page).error()));
    const auto since_text = since ? fmt::format(" since {}", *since) : std::string();
    if (page->items.empty()) return fmt::format("Nothing landed in the operator's rooms{}.", since_text);

    auto out = fmt::format("What landed in the operator's rooms{}, newest first", since_text);
    if (filled(page->seen_at))
        out += fmt::format(" (they last looked at activity {})", util::when(base::trim(*page->seen_at)));
    out += ':';
    std::vector<std::string> lines;
    for (const auto& item : page->items) {
        auto line = fmt::format("- {} in {} ({}) · {}, {}", util::one_line(item.message_id, kListIdChars),
                                short_label(item.conversation_kind, item.conversation_name),
                                util::one_line(item.conversation_id, kListIdChars),
                                util::one_line(item.sender_display_name, kListIdChars), util::when(item.at));
        if (filled(item.parent_message_id)) line += " · thread reply";
        line += fmt::format(": {}", util::one_line(item.preview, kActivityPreviewChars));
        lines.push_back(std::move(line));
    }
    // The total is the number of lines, so the count covers only items cut by the budget. Items
    // beyond this page are announced separately through next_cursor.
    push_more_line(out, lines, lines.size(), "");
    if (filled(page->next_cursor))
        out += "\n(more happened before these — narrow with a later `since`, or parlen.read one conversation)";
    return out;
}

// Without `unread`, one page of `limit` threads is enough. With it, threads are filtered here
// after being fetched, so larger pages are read until `limit` matches are found, the list ends or
// kUnreadThreadPages is reached: at 100 a page, at most 500 threads. `checked` counts the threads
// read and `found` those kept, which lets the answer say how far the search went.
std::expected<std::string, std::string> threads(const ParlenApi& api, std::string_view scope, bool unread,
                                                std::uint64_t limit) {
    std::vector<ThreadItem> found;
    std::size_t checked = 0;
    bool more = false;
    std::string stop_note;
    if (!unread) {
        auto page = get_threads(api, scope, std::nullopt, limit);
        if (!page) return std::unexpected(threads_failure_text(std::move(page).error()));
        found = std::move(page->items);
        checked = found.size();
        more = filled(page->next_cursor).has_value();
    } else {
        std::optional<std::string> cursor;
        for (std::uint64_t call = 0; call < kUnreadThreadPages; ++call) {
            auto page = get_threads(api, scope, cursor, kThreadPageSize);
            if (!page) {
                // Only a failure on the first page fails the call. Later on, the threads already
                // found are kept and the answer says where reading stopped; `more` is still true
                // from the page before.
                if (call == 0) return std::unexpected(threads_failure_text(std::move(page).error()));
                stop_note = fmt::format(" (stopped after {} threads: {})", checked,
                                        util::one_line(page.error().display(), kListErrorChars));
                break;
            }
            checked += page->items.size();
            for (auto& item : page->items)
                if (item.unread_replies >= 1) found.push_back(std::move(item));
            more = filled(page->next_cursor).has_value();
            if (found.size() >= limit || !more) break;
            // `more` was just taken from filled(), so next_cursor holds text here. It is copied
            // because `page` ends with this pass of the loop.
            cursor = std::string(base::trim(*page->next_cursor));
        }
    }

    const auto scope_text = scope == "all" ? "in the operator's rooms" : "the operator is in";
    const auto unread_text = unread ? " with unread replies" : "";
    if (found.empty()) {
        auto out = fmt::format("No threads {}{}", scope_text, unread_text);
        // Finding none is only true of the threads read, so the sentence is limited to them when
        // older ones exist.
        if (more && checked > 0) out += fmt::format(" among the newest {} — older threads were not checked", checked);
        return out + "." + stop_note;
    }
    const auto n = found.size();
    auto out = fmt::format("{} thread{} {}{}, newest activity first. parlen.thread {{message}} reads one:", n,
                           n == 1 ? "" : "s", scope_text, unread_text);
    std::vector<std::string> lines;
    // The last page can push `found` past `limit`: with 30 found and a limit of 25, 25 lines are
    // built and the rest are counted as more.
    for (std::size_t i = 0; i < std::min<std::size_t>(limit, n); ++i) {
        const auto& t = found[i];
        auto line = fmt::format("- {} in {} ({}) · {} repl{}", util::one_line(t.parent.id, kListIdChars),
                                short_label(t.conversation_kind, t.conversation_name),
                                util::one_line(t.conversation_id, kListIdChars), t.reply_count,
                                t.reply_count == 1 ? "y" : "ies");
        if (t.unread_replies > 0) line += fmt::format(", {} unread", t.unread_replies);
        if (filled(t.last_reply_at)) {
            const auto sender = filled(t.last_reply_sender_name)
                                    ? util::one_line(base::trim(*t.last_reply_sender_name), kListIdChars) + " "
                                    : std::string();
            line += fmt::format(" · last {}{}", sender, util::when(*t.last_reply_at));
        }
        if (t.muted) line += " · muted";
        line += fmt::format(" — {}: {}", util::one_line(sender_name(t.parent), kListIdChars),
                            util::one_line(message_body(t.parent), kListRootChars));
        lines.push_back(std::move(line));
    }
    push_more_line(out, lines, n, "raise limit");
    // push_more_line counted threads that were found but not shown; this speaks of older threads
    // that were never fetched.
    if (more) {
        if (unread)
            out += fmt::format("\n(only the newest {} threads were checked — older ones may have unread replies too)",
                               checked);
        else
            out += "\n(more threads are older than these)";
    }
    if (!stop_note.empty()) {
        out += '\n';
        // The note begins with a space so that it can follow a full stop in the empty answer; on a
        // line of its own that space is trimmed.
        out += base::trim(stop_note);
    }
    return out;
}

} // namespace tallowin::plugins::parlen
