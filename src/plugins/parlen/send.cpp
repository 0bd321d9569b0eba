/*
 * Posts a message under the operator's name and reports in words what happened. The target is
 * resolved strictly and checked for kinds that take no posts, then a reply's message is fetched to
 * find its thread root, and only after that does the one writing request go out. Any failure up to
 * that point returns with nothing posted. The closing text is put together from facts gathered on
 * the way, among them whether the operator was seated before the post, which has to be read before
 * the request changes it.
 */
#include "plugins/parlen/writes.hpp"

#include "base/text.hpp"
#include "hub/client.hpp"
#include "platform/text.hpp"
#include "plugins/parlen/labels.hpp"
#include "plugins/parlen/resolve.hpp"
#include "plugins/parlen/slash.hpp"
#include "plugins/util/text.hpp"

#include <fmt/format.h>

namespace tallowin::plugins::parlen {
namespace {

using platform::text::equal_ignoring_ascii_case;

constexpr std::size_t kSendOperatorChars = 60;
constexpr std::size_t kSendIdChars = 40;

// Gives the refusal sentence for a conversation that must not be posted to, or nullopt when a post
// may go ahead. Kind is tested before the archived flag, so an archived email thread is refused as
// an email thread, the reason that would still hold if it were reopened.
std::optional<std::string> post_refusal(const ResolvedConversation& resolved, const std::string& label) {
    const auto& c = resolved.conversation;
    const auto kind = base::trim(c.kind);
    if (equal_ignoring_ascii_case(kind, "LIVE"))
        return fmt::format("{} is a live room — it keeps no transcript, and parlen takes no messages there.", label);
    if (equal_ignoring_ascii_case(kind, "EMAIL_THREAD"))
        return fmt::format("{} is an email thread — a post there is emailed to people outside the Meridel, and the "
                           "assistant does not send email. Reply from parlen yourself.",
                           label);
    if (c.archived) return fmt::format("{} is archived — parlen takes no new messages there.", label);
    return std::nullopt;
}

// Only channels can count as not joined; every other kind is taken as seated. An explicit joined
// flag wins, and without one the presence of a notification preference stands in for membership.
bool operator_seated(const Conversation& c) {
    if (!equal_ignoring_ascii_case(base::trim(c.kind), "CHANNEL")) return true;
    if (c.joined) return *c.joined;
    return c.my_notification_preference.has_value();
}

// Both ids go through parse_id before the request is built, so a malformed one comes back as an
// error and never reaches the URL or the body.
Reply<Message> post_message(const ParlenApi& api, const Conversation& c, const verb::Send& message,
                            const std::optional<std::string>& root) {
    auto id = parse_id(c.id);
    if (!id) return std::unexpected(std::move(id).error());
    auto body = base::json::Value::object();
    body.set("bodyText", message.body);
    // The parent field is left out altogether for a top-level post; it is set only when there is a
    // root to reply under.
    if (root) {
        auto root_id = parse_id(*root);
        if (!root_id) return std::unexpected(std::move(root_id).error());
        body.set("parentMessageId", *root_id);
    }
    body.set("metadataJson", std::string(kPostMetadata));
    auto request = util::build_request(false, fmt::format("{}/conversations/{}/messages", api.base_url, *id), api.token,
                                       api.timeouts[1]);
    request.json_body(body);
    return message_reply(request.send());
}

} // namespace

std::expected<std::string, std::string> send(const ParlenApi& api, const verb::Send& message, const hub::Me& me) {
    // Strict, because a post can't be taken back by a later lookup: a lone match from an
    // incomplete search is refused instead of guessed at.
    auto resolved = resolve_conversation(api, message.conversation, true);
    if (!resolved) return std::unexpected(std::move(resolved).error());
    // A reference into resolved, which therefore has to stay alive and unmoved until the answer is
    // built.
    const auto& c = resolved->conversation;
    const auto label = conversation_label(*resolved);
    if (auto refused = post_refusal(*resolved, label)) return std::unexpected(std::move(*refused));

    std::optional<std::string> root;
    bool went_to_root = false;
    if (message.reply_to) {
        auto replied = get_message(api, *message.reply_to);
        if (!replied)
            return std::unexpected(
                util::explain_failure(fmt::format("message {}", *message.reply_to), std::move(replied).error()));
        // A reply must belong to the conversation named. A message whose conversation id is blank
        // is refused too, as its place can't be confirmed, while a difference in letter case alone
        // is not a mismatch.
        const auto where = base::trim(replied->conversation_id);
        if (where.empty() || !equal_ignoring_ascii_case(where, base::trim(c.id)))
            return std::unexpected(fmt::format("message {} is in conversation {}, not in {} ({}) — nothing was sent",
                                               *message.reply_to,
                                               util::one_line(replied->conversation_id, kSendIdChars), label, c.id));
        // Replies attach to a thread's root, not to another reply. Given m2 whose parent is m1,
        // root becomes m1 and the answer says so; given m1 itself, with a missing or blank parent,
        // root is m1 and no remark is added.
        if (replied->parent_message_id && !base::trim(*replied->parent_message_id).empty()) {
            root = std::string(base::trim(*replied->parent_message_id));
            went_to_root = true;
        } else {
            root = replied->id;
        }
    }
    // Taken before the post, since posting to a channel joins the operator to it and the answer
    // has to tell whether that happened.
    const bool was_seated = operator_seated(c);
    auto posted = post_message(api, c, message, root);
    if (!posted) return std::unexpected(util::explain_failure(conversation_title(c), std::move(posted).error()));

    std::string answer = fmt::format("Posted as {} (@{}) in {} — conversation {}",
                                     util::one_line(hub::shown_name(me), kSendOperatorChars),
                                     util::one_line(me.username, kSendOperatorChars), label, c.id);
    // A post that came back without an id is still reported as posted, just with no message number
    // to quote.
    if (!base::trim(posted->id).empty())
        answer += fmt::format(", message {}", util::one_line(posted->id, kSendIdChars));
    answer += '.';
    if (root)
        answer += fmt::format(
            " It is a reply in the thread of {}{}", util::one_line(*root, kSendIdChars),
            went_to_root ? " (the message given was itself a reply, so it went to that thread's root)." : ".");
    answer += " It went out under the operator's name: the people there see it as them typing, not as your Daemon.";
    // The command and the cleaned flag arrive with the message and are reported as given; the body
    // is not classified again here. A command found in neither table falls back to the word "ran".
    if (message.command) {
        const auto* row = find_command(*message.command);
        answer +=
            fmt::format(" parlen ran it as the `{}` slash command, which {} — the room sees what the command made "
                        "of it, not the text as typed.",
                        *message.command, row ? row->does : std::string_view("ran"));
    }
    if (!was_seated) answer += " They were not seated in this channel — posting joined them to it.";
    // Counts the mentions in the posted message as the service returned it, not the names typed in
    // the body.
    if (const auto n = posted->mention_user_ids.size(); n >= 1)
        answer += fmt::format(" It @-mentions {} {}, who were notified.", n, n == 1 ? "person" : "people");
    if (message.cleaned) answer += " Control or invisible characters were removed from the body before sending.";
    return answer;
}

} // namespace tallowin::plugins::parlen
