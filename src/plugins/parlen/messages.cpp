/*
 * Fetches messages and lays them out as text that fits the answer budget. read_recent and
 * read_thread make the requests, sort what comes back oldest first and pass it to read and thread.
 * Those write a header, turn each message into a block with message_block, and keep as many of the
 * newest blocks as the rest of the budget holds. The sort has to come first: newest_that_fit
 * counts from the back of the list, and older_hint looks for its paging instant from the first
 * kept message onwards.
 */
#include "plugins/parlen/messages.hpp"

#include "base/rfc3339.hpp"
#include "base/text.hpp"
#include "platform/text.hpp"
#include "plugins/parlen/labels.hpp"
#include "plugins/parlen/order.hpp"
#include "plugins/parlen/resolve.hpp"
#include "plugins/util/text.hpp"
#include "plugins/util/when.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace tallowin::plugins::parlen {
namespace {

using platform::text::equal_ignoring_ascii_case;

constexpr std::size_t kMessageIdChars = 40;
// Room for what read adds after the budget is measured: the message count, the hint for older
// messages and the note on those that did not fit.
constexpr std::size_t kReadReserve = 260;
// Room for the "Replies:" heading and the line counting left-out replies, both written after the
// blocks are chosen.
constexpr std::size_t kThreadReserve = 80;
constexpr std::size_t kReadBodyChars = 280;
constexpr std::size_t kReplyBodyChars = 240;
constexpr std::size_t kThreadRootChars = 1'500;
constexpr std::size_t kTopicChars = 120;
constexpr std::size_t kReactionChars = 60;

std::string plural(std::size_t n, std::string_view one, std::string_view many) {
    return std::string(n == 1 ? one : many);
}

// What is left of the answer budget once `used` characters and a reserve are spent.
std::size_t budget_after(std::string_view text, std::size_t reserve) {
    // The sizes are unsigned, so an overspent budget must become 0 here; plain subtraction would
    // wrap to a huge number and let every block in.
    const auto used = util::char_count(text) + reserve;
    return used > kAnswerBudget ? 0 : kAnswerBudget - used;
}

// How many of the newest blocks fit, each with its line feed; the newest always does.
std::size_t newest_that_fit(const std::vector<std::string>& blocks, std::size_t budget) {
    // Counts from the back and stops at the first block that does not fit, so the kept ones are an
    // unbroken run. Blocks of 100, 200 and 50 characters with a budget of 260 give 51, then 252,
    // then 353, so two are kept.
    std::size_t total = 0, kept = 0;
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
        total += util::char_count(*it) + 1;
        // Without the `kept > 0` test, one block larger than the budget would leave an answer with
        // no message at all.
        if (kept > 0 && total > budget) break;
        ++kept;
    }
    return kept;
}

// Where the next older page starts. The service pages strictly before an
// instant, so when another message of this page shares the oldest shown one's
// instant the hint asks from a microsecond later: one message may show twice,
// none is skipped. A time that does not read would page from the newest again.
std::string older_hint(std::string_view conversation_id, const std::vector<Message>& page, std::size_t first_kept) {
    for (std::size_t i = first_kept; i < page.size(); ++i) {
        const auto at = sort_time(page[i].created_at);
        // Messages without a readable time sort to the front and cannot serve as a bound, so the
        // search moves on to the first kept one that has a time.
        if (!at) continue;
        // The whole page is searched, omitted messages included, since one of those may hold the
        // same instant. Comparing addresses keeps the message from matching itself.
        const bool shared = std::ranges::any_of(
            page, [&](const Message& m) { return &m != &page[i] && sort_time(m.created_at) == at; });
        // With a shared instant ending in .000005 the hint asks before .000006, which brings both
        // messages back. An instant that is not shared is passed on in the service's own spelling.
        const auto before = shared ? base::utc_timestamp(std::chrono::sys_time<std::chrono::nanoseconds>(
                                         std::chrono::microseconds(*at + 1)))
                                   : util::one_line(page[i].created_at, kMessageIdChars);
        return fmt::format(" Older: parlen.read {{conversation: \"{}\", before: \"{}\"}}",
                           util::one_line(conversation_id, kMessageIdChars), before);
    }
    return " Older messages cannot be paged to: their times are unreadable.";
}

// Puts two spaces before each line and drops a carriage return at its end: "a\r\nb\n" becomes "
// a\n  b". A final line feed adds no empty line, because the loop ends once `start` reaches the
// size.
std::string indented(std::string_view body) {
    std::string out;
    std::size_t start = 0;
    while (start < body.size()) {
        auto end = body.find('\n', start);
        if (end == std::string_view::npos) end = body.size();
        auto line = body.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!out.empty()) out += '\n';
        out += "  ";
        out += line;
        start = end + 1;
    }
    return out;
}

} // namespace

// A display name of nothing but blanks counts as missing, so the answer does not show an empty
// sender.
std::string sender_name(const Message& m) {
    if (m.sender_display_name) {
        const auto name = base::trim(*m.sender_display_name);
        if (!name.empty()) return std::string(name);
    }
    const auto kind = base::trim(m.sender_kind);
    if (!kind.empty()) return platform::text::ascii_lower(kind);
    return "someone";
}

std::string message_body(const Message& m) {
    const auto body = base::trim(m.body_text);
    if (!body.empty()) return std::string(body);
    const auto n = m.attachment_ids.size();
    if (n == 0) return {};
    if (n == 1) return "(an attachment)";
    return fmt::format("({} attachments)", n);
}

// Marks follow the body in a fixed order. A pinned message with three replies, one of them unread,
// and a thumbs-up given twice ends in " [3 replies, 1 unread] [👍 2] (pinned)".
std::string message_block(const Message& m, std::size_t body_limit) {
    auto sender = util::one_line(sender_name(m), kMessageIdChars);
    // The mark is added after the name has been cut to length, so a long display name cannot push
    // it off, and it comes from the sender's kind, not from the name.
    if (equal_ignoring_ascii_case(m.sender_kind, "agent") || equal_ignoring_ascii_case(m.sender_kind, "plugin"))
        sender += " (agent)";
    else if (equal_ignoring_ascii_case(m.sender_kind, "system"))
        sender += " (system)";
    auto body = util::one_line(message_body(m), body_limit);
    if (body.empty()) body = "(no text)";
    auto line =
        fmt::format("- {} {}, {}: {}", util::one_line(m.id, kMessageIdChars), sender, util::when(m.created_at), body);
    if (m.thread_count > 0) {
        line += fmt::format(" [{} repl{}", m.thread_count, m.thread_count == 1 ? "y" : "ies");
        if (m.thread_unread_count >= 1) line += fmt::format(", {} unread", m.thread_unread_count);
        line += ']';
    }
    std::string reactions;
    for (const auto& r : m.reactions) {
        const auto emoji = base::trim(r.emoji);
        // A reaction with a blank emoji or a count of zero or less is skipped; if none remain, the
        // brackets are left out too.
        if (emoji.empty() || r.count <= 0) continue;
        reactions += fmt::format("{}{} {}", reactions.empty() ? "" : "  ", emoji, r.count);
    }
    if (!reactions.empty()) line += fmt::format(" [{}]", util::one_line(reactions, kReactionChars));
    if (m.pinned) line += " (pinned)";
    if (m.edited_at && !base::trim(*m.edited_at).empty()) line += " (edited)";
    return line;
}

// Writes the header first, since its length decides how many blocks fit. `messages` must already
// be sorted, and `limit` must be the number the page was asked with, because it decides whether
// the start of the conversation was reached.
std::string read(const ResolvedConversation& r, const std::vector<Message>& messages, std::uint64_t limit,
                 const std::optional<std::string>& before) {
    const auto& c = r.conversation;
    auto out = fmt::format("{} — conversation {}", conversation_label(r), util::one_line(c.id, kMessageIdChars));
    if (c.my_unread_count > 0) out += fmt::format(" · {} unread", c.my_unread_count);
    if (c.topic && !base::trim(*c.topic).empty())
        out += fmt::format(" · topic: {}", util::one_line(*c.topic, kTopicChars));
    if (const auto note = search_note(r)) out += '\n' + *note;
    // An empty page means two things: with `before` set, nothing older exists; without it, the
    // conversation has no messages.
    if (messages.empty())
        return out +
               (before ? "\nNo messages before that — this is the start of the conversation." : "\nNo messages yet.");

    std::vector<std::string> blocks;
    blocks.reserve(messages.size());
    for (const auto& m : messages)
        blocks.push_back(message_block(m, kReadBodyChars));
    const auto kept = newest_that_fit(blocks, budget_after(out, kReadReserve));
    const auto omitted = messages.size() - kept;
    out += fmt::format("\n{} message{}{}, oldest first.", kept, kept == 1 ? "" : "s",
                       before ? fmt::format(" before {}", *before) : std::string());
    // A page that reaches the limit may have older messages behind it. With a limit of 20, 20
    // messages lead to a paging hint, while 19 that all fit are said to reach the start.
    if (omitted > 0 || messages.size() >= limit) {
        // `omitted` is also the index of the oldest message shown, so the next page starts right
        // before it and brings back the ones that did not fit here.
        out += older_hint(c.id, messages, omitted);
        if (omitted > 0) out += fmt::format(" ({} older on this page did not fit)", omitted);
    } else {
        out += " That is the start of the conversation.";
    }
    for (std::size_t i = omitted; i < blocks.size(); ++i)
        out += '\n' + blocks[i];
    return out;
}

std::string thread(const Message& root, const std::vector<Message>& replies, std::string_view message) {
    const auto root_id = util::one_line(root.id, kMessageIdChars);
    const auto conversation_id = util::one_line(root.conversation_id, kMessageIdChars);
    const auto n = replies.size();
    auto out = fmt::format("Thread {} in conversation {} — {} {}, oldest first.", root_id, conversation_id, n,
                           plural(n, "reply", "replies"));
    const auto named = base::trim(message);
    // Tells the caller that the id it gave was a reply and that the thread is shown from its root.
    // The ids are compared without regard to case.
    if (!named.empty() && !equal_ignoring_ascii_case(named, base::trim(root.id)))
        out += fmt::format(" ({} is a reply in it.)", message);
    out += fmt::format("\nReply in it with parlen.send {{conversation: \"{}\", reply_to: \"{}\", body}}.",
                       conversation_id, root_id);
    // The root is given more room than a reply and is not put through message_block, so its text
    // is cleaned and clipped here. The indent sets its lines apart from those this function
    // writes, such as "Replies:".
    auto body = util::clip(util::sanitize_untrusted(message_body(root)), kThreadRootChars);
    // Tested after cleaning and clipping, so that a body left blank by them is covered as well.
    if (base::trim(body).empty()) body = "(no text)";
    out += fmt::format("\n\nRoot — {}, {}:\n{}", util::one_line(sender_name(root), kMessageIdChars),
                       util::when(root.created_at), indented(body));
    if (n == 0) return out + "\nNo replies yet.";

    std::vector<std::string> blocks;
    blocks.reserve(n);
    for (const auto& m : replies)
        blocks.push_back(message_block(m, kReplyBodyChars));
    // Measured once the root is in `out`: a long root leaves less room for replies, though the
    // newest reply is shown in any case.
    const auto kept = newest_that_fit(blocks, budget_after(out, kThreadReserve));
    const auto left_out = n - kept;
    out += "\nReplies:";
    if (left_out > 0)
        out += fmt::format("\n({} earlier {} did not fit)", left_out, plural(left_out, "reply", "replies"));
    for (std::size_t i = left_out; i < n; ++i)
        out += '\n' + blocks[i];
    return out;
}

std::expected<std::string, std::string> read_recent(const ParlenApi& api, std::string_view conversation,
                                                    std::uint64_t limit, const std::optional<std::string>& before) {
    auto resolved = resolve_conversation(api, conversation, false);
    if (!resolved) return std::unexpected(std::move(resolved).error());
    const auto subject = conversation_title(resolved->conversation);
    // The id is parsed even though it comes from a resolved conversation, because it becomes part
    // of the request path.
    auto id = parse_id(resolved->conversation.id);
    if (!id) return std::unexpected(util::explain_failure(subject, std::move(id).error()));
    // `before` has to be encoded: the "+" of an offset such as +02:00 can be read as a space in a
    // query string. Without it, the first page of `limit` messages is asked for.
    const auto path =
        before ? fmt::format("/conversations/{}/messages?before={}&limit={}", *id, util::url_encode(*before), limit)
               : fmt::format("/conversations/{}/messages?page=0&pageSize={}", *id, limit);
    auto page = get_messages(api, path);
    if (!page) return std::unexpected(util::explain_failure(subject, std::move(page).error()));
    sort_oldest_first(*page);
    return read(*resolved, *page, limit, before);
}

std::expected<std::string, std::string> read_thread(const ParlenApi& api, std::string_view message) {
    auto named = get_message(api, message);
    if (!named)
        return std::unexpected(util::explain_failure(fmt::format("message {}", message), std::move(named).error()));
    auto root = std::move(*named);
    // The thread is requested by its root's id, so a reply is first exchanged for its parent. One
    // step is enough as long as a reply's parent is the root itself.
    if (root.parent_message_id && !base::trim(*root.parent_message_id).empty()) {
        const std::string parent(base::trim(*root.parent_message_id));
        auto got = get_message(api, parent);
        if (!got)
            return std::unexpected(
                util::explain_failure(fmt::format("the thread root {}", parent), std::move(got).error()));
        root = std::move(*got);
    }
    const auto subject = fmt::format("thread {}", root.id);
    auto id = parse_id(root.id);
    if (!id) return std::unexpected(util::explain_failure(subject, std::move(id).error()));
    auto replies = get_messages(api, fmt::format("/messages/{}/thread", *id));
    if (!replies) return std::unexpected(util::explain_failure(subject, std::move(replies).error()));
    sort_oldest_first(*replies);
    // `message` goes along as the caller gave it, so that thread can tell whether it named the
    // root or a reply.
    return thread(root, *replies, message);
}

} // namespace tallowin::plugins::parlen
