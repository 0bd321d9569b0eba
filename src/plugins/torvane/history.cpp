/*
 * Turns one chat session's messages into a text of bounded size. history_verb resolves the agent,
 * fetches the messages and passes them to render_history, which sorts them, gives each an equal
 * share of the byte budget and keeps the newest that fit. message_line builds one entry from a
 * head, a clipped body and a tally of tools. Nothing is kept between calls.
 */
#include "plugins/torvane/agents.hpp"
#include "plugins/torvane/format.hpp"
#include "plugins/torvane/verbs.hpp"
#include "plugins/util/text.hpp"

#include "platform/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallowin::plugins::torvane {
namespace {

constexpr std::size_t kHistoryBytes = 3'560;
// Floor for the clip length of a message's text, so that a high limit cannot shrink bodies to
// nothing. Because of it a line may exceed its share.
constexpr std::size_t kLeastContentChars = 120;

std::string speaker(const TMessage& m, std::string_view label) {
    const std::string role = platform::text::ascii_lower(m.role);
    if (role == "user") {
        // A display name wins over a username whenever it is present; if the chosen name comes out
        // blank, the speaker is plain `user`.
        const std::optional<std::string>& name = m.sender_display_name ? m.sender_display_name : m.sender_username;
        const std::string shown = util::one_line(name.value_or(""), 40);
        return shown.empty() ? "user" : fmt::format("user ({})", shown);
    }
    if (role == "agent" || role == "assistant") return std::string(label);
    return util::one_line(role, 20);
}

std::string message_line(const TMessage& m, std::string_view label, std::size_t budget, const util::Clock& clock) {
    const std::string head =
        fmt::format("[{}] {}: ", util::relative_age(whole_seconds(m.timestamp), clock), speaker(m, label));
    std::string tools;
    if (!m.tool_executions.empty()) {
        std::vector<std::string> names;
        for (const TToolExecution& t : m.tool_executions) names.push_back(t.tool_name);
        tools = fmt::format("\n   (tools: {})", name_tally(names));
    }
    std::string body;
    if (m.is_encrypted) {
        body = "(encrypted — read it in torvane)";
    } else {
        // Head and tools are paid for first. With 10 messages the share is 3560 / 10 = 356, so a
        // 30-byte head without tools leaves 356 - 34 = 322; with 50 messages the share is 71 and
        // the floor of 120 applies. The comparison below keeps the unsigned subtraction from
        // wrapping.
        const std::size_t taken = tools.size() + head.size() + 4;
        const std::size_t room = budget > taken ? budget - taken : 0;
        body = util::clip(util::sanitize_untrusted(m.content), std::max(kLeastContentChars, room));
    }
    return head + body + tools;
}

} // namespace

std::string render_history(std::string_view label, std::string_view session, std::vector<TMessage> messages,
                           std::uint64_t limit, const util::Clock& clock) {
    if (messages.empty())
        return fmt::format("No messages in session {} with {} — is it the right session? torvane.sessions lists them.",
                           session, label);
    // Ascending order lets the loop walk back from the newest; messages with equal timestamps stay
    // in the order of the reply.
    std::ranges::stable_sort(messages, {}, &TMessage::timestamp);
    // The limit must be at least 1, since kept is the divisor on the next line.
    const std::size_t kept = std::min<std::size_t>(messages.size(), limit);
    const std::size_t budget = kHistoryBytes / kept;
    std::vector<std::string> taken;
    std::size_t used = 0;
    for (std::size_t i = 0; i < kept; ++i) {
        std::string line = message_line(messages[messages.size() - 1 - i], label, budget, clock);
        // The newest line is taken whatever its size. The first older line that does not fit ends
        // the walk, so the messages shown have no gap between them.
        if (!taken.empty() && used + line.size() >= kHistoryBytes) break;
        used += line.size() + 1;
        taken.push_back(std::move(line));
    }
    std::ranges::reverse(taken);
    // Counts only messages within the limit that were dropped for length, not those beyond the
    // limit.
    const std::size_t cut = kept - taken.size();
    std::string text = fmt::format("The last {} message{} in session {} with {}, oldest first:", taken.size(),
                                   taken.size() == 1 ? "" : "s", session, label);
    if (cut > 0)
        text += fmt::format("\n(+{} older cut for length — a smaller `limit` gives each message more room)", cut);
    for (const std::string& line : taken) text += "\n" + line;
    return text;
}

Explained<std::string> history_verb(const TorvaneCallContext& context, const request::History& args) {
    auto agent = agent_id_and_label(context, args.agent);
    if (!agent) return std::unexpected(std::move(agent).error());
    auto messages = get_or_explain(
        context, fmt::format("/api/agent/{}/chat/history?sessionId={}&limit={}", agent->id.text(), args.session, args.limit),
        fmt::format("session `{}` of {}", args.session, agent->label), &read_messages);
    if (!messages) return std::unexpected(std::move(messages).error());
    return render_history(agent->label, args.session, std::move(*messages), args.limit, context.clock);
}

} // namespace tallowin::plugins::torvane
