/*
 * Builds one text answer out of four reads that run at the same time: mentions, conversations,
 * unread threads and unread mail. Each read that succeeds adds a count to the headline, and each
 * that fails or stops short adds a note, so a partial answer still says what it lacks. The lists
 * of mentions and conversations follow, cut by `limit` and by a text budget. Only when all four
 * reads fail does the call itself fail.
 */
#include "plugins/parlen/inbox.hpp"

#include "base/text.hpp"
#include "plugins/parlen/labels.hpp"
#include "plugins/parlen/lookups.hpp"
#include "plugins/parlen/mentions.hpp"
#include "plugins/parlen/order.hpp"
#include "plugins/util/text.hpp"
#include "plugins/util/when.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace tallowin::plugins::parlen {
namespace {

constexpr std::size_t kMentionBudget = 1'900;
// Wide enough for the 36 characters of a UUID, so such an id stays whole and can be handed to
// another verb.
constexpr std::size_t kInboxIdChars = 40;
constexpr std::size_t kExcerptChars = 160;
constexpr std::size_t kNoteErrorChars = 600;

// The singular is for exactly 1, so zero reads "0 unread @-mentions".
std::string inbox_count(std::int64_t n, std::string_view one, std::string_view many) {
    return fmt::format("{} {}", n, n == 1 ? one : many);
}

std::string mention_line(const Mention& m) {
    // A parent id that is present but blank counts as no parent, so the line is not marked as a
    // thread reply.
    const bool reply = m.parent_message_id && !base::trim(*m.parent_message_id).empty();
    return fmt::format("- {} in {} ({}) · {}, {}{}: {}", util::one_line(m.message_id, kInboxIdChars),
                       short_label(m.conversation_kind, m.conversation_name),
                       util::one_line(m.conversation_id, kInboxIdChars),
                       util::one_line(m.sender_display_name, kInboxIdChars), util::when(m.created_at),
                       reply ? " · thread reply" : "", util::one_line(m.body_preview, kExcerptChars));
}

} // namespace

std::expected<std::string, std::string> inbox(const ParlenApi& api, std::uint64_t limit) {
    // All four workers start before the first join, so the wait is about as long as the slowest
    // read, not the sum. They share `api` by reference, which must therefore bear calls from
    // several threads; the workers' destructors join, so none outlives this call.
    Worker<MentionInbox> mentions_read([&api] { return fetch_mentions(api); });
    Worker<OwnConversations> conversations_read([&api] { return list_all_conversations(api); });
    Worker<std::int64_t> threads_read([&api] { return thread_list_unread(api); });
    Worker<std::int64_t> mail_read([&api] { return mailbox_unread(api); });
    auto mentions = mentions_read.join();
    auto conversations = conversations_read.join();
    const auto threads = threads_read.join();
    const auto mail = mail_read.join();
    // One read that worked is enough for an answer. When none did, the error of the mentions
    // stands for all four.
    if (!mentions && !conversations && !threads && !mail) return std::unexpected(std::move(mentions).error());

    std::vector<std::string> parts, notes;
    // Points into `mentions`, which has to stay alive and unchanged until the lines are written
    // further down.
    std::vector<const Mention*> unread_mentions;
    if (!mentions) {
        notes.push_back(fmt::format("(mentions could not be read: {})", mentions.error()));
    } else {
        for (const auto& m : mentions->mentions)
            if (m.unread) unread_mentions.push_back(&m);
        parts.push_back(
            inbox_count(static_cast<std::int64_t>(unread_mentions.size()), "unread @-mention", "unread @-mentions"));
        // Counts every mention fetched, read ones included, because the notes below tell how far
        // back the check went, not how many were unread.
        const auto read = mentions->mentions.size();
        if (!mentions->complete && !mentions->next_page_error)
            notes.push_back(fmt::format("(checked the newest {} @-mentions only — older ones were not read)", read));
        else if (!mentions->complete)
            notes.push_back(fmt::format("(checked the newest {} @-mentions only — the next page failed: {})", read,
                                        util::one_line(*mentions->next_page_error, kNoteErrorChars)));
    }
    std::vector<Conversation> unread_conversations;
    if (!conversations) {
        notes.push_back(fmt::format("(conversations could not be read: {})", conversations.error()));
    } else {
        std::int64_t messages = 0;
        for (auto& c : conversations->list)
            if (c.my_unread_count > 0) {
                messages += c.my_unread_count;
                // Moves the entry out of the fetched list, so conversations->list must not be read
                // after this loop; `capped` is still intact.
                unread_conversations.push_back(std::move(c));
            }
        parts.push_back(fmt::format(
            "{} with unread messages ({})",
            inbox_count(static_cast<std::int64_t>(unread_conversations.size()), "conversation", "conversations"),
            inbox_count(messages, "message", "messages")));
        if (conversations->capped)
            notes.push_back(fmt::format("(checked your newest {} conversations only)", kOwnListPages * kPageSize));
    }
    if (!threads)
        notes.push_back(fmt::format("(threads could not be read: {})", threads.error()));
    else
        parts.push_back(inbox_count(*threads, "thread with unread replies", "threads with unread replies"));
    if (!mail)
        notes.push_back(fmt::format("(mail could not be read: {})", mail.error()));
    else
        parts.push_back(inbox_count(*mail, "unread mail message", "unread mail messages"));

    // The empty `notes` matters as much as the zeros: a failed read or a list cut short could hide
    // something, so the all-clear is given only when each source was read as far as it should be.
    if (unread_mentions.empty() && unread_conversations.empty() && threads && *threads == 0 && mail && *mail == 0 &&
        notes.empty())
        return "Inbox: nothing needs the operator — no unread mentions, conversations, threads or mail.";

    std::string answer = "Inbox: ";
    for (std::size_t i = 0; i < parts.size(); ++i)
        answer += (i ? " · " : "") + parts[i];
    answer += '.';
    for (const auto& note : notes)
        answer += '\n' + note;
    if (!unread_mentions.empty()) {
        answer += "\nUnread @-mentions, newest first:";
        std::vector<std::string> lines;
        // `limit` applies to each list separately: 10 allows up to ten mentions and ten
        // conversations. The full count goes to append_within_budget beside the lines.
        for (std::size_t i = 0; i < std::min<std::size_t>(limit, unread_mentions.size()); ++i)
            lines.push_back(mention_line(*unread_mentions[i]));
        append_within_budget(answer, lines, unread_mentions.size(), kMentionBudget, "clear them with parlen.mark_read");
    }
    if (!unread_conversations.empty()) {
        answer += "\nConversations with unread messages:";
        // Sorted before the cut to `limit`, so the entries left out are the oldest, not whichever
        // came last in the fetch.
        sort_newest_first(unread_conversations);
        std::vector<std::string> lines;
        for (std::size_t i = 0; i < std::min<std::size_t>(limit, unread_conversations.size()); ++i)
            lines.push_back(conversation_line(unread_conversations[i], std::nullopt));
        append_within_budget(answer, lines, unread_conversations.size(), kAnswerBudget,
                             "raise limit, or parlen.conversations {unread: true}");
    }
    // Threads are known here only as a number, so the answer points to the verb that lists them.
    if (threads && *threads > 0) answer += "\n(parlen.threads {unread: true} lists the threads.)";
    return answer;
}

} // namespace tallowin::plugins::parlen
