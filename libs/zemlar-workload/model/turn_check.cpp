/*
 * Checks a requested model turn against rules of shape and size, and answers with the first
 * problem as a refusal: `model_invalid` for a malformed turn, `model_too_large` for one over a
 * cap. check_turn takes the model and the message and tool counts first, then walks the messages,
 * compares the byte totals, and ends with the tools and options. Each list's count is therefore
 * capped before that list is walked. The character helpers keep guest text quoted in a refusal
 * short and cut it between characters, not inside a UTF-8 sequence.
 */
#include "zemlar-workload/model/turn_check.hpp"

#include "zemlar-workload/saturating.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

namespace zemlar_workload::model {

namespace {

std::unexpected<obrixnet::Refusal> turn_invalid(std::string message) {
    return std::unexpected(obrixnet::Refusal::make("model_invalid", std::move(message)));
}
std::unexpected<obrixnet::Refusal> turn_too_large(std::string message) {
    return std::unexpected(obrixnet::Refusal::make("model_too_large", std::move(message)));
}

// Continuation bytes have 10 as their top two bits. In "é" (C3 A9), C3 masks to C0 and starts a
// character, while A9 masks to 80 and continues it.
bool is_utf8_continuation(char c) { return (uint8_t(c) & 0xC0) == 0x80; }

// Unicode white space at `text`'s front or back: its byte length, else 0.
size_t space_at(std::string_view text, bool back) {
    // No entry is the start or the end of another, so the order of the list does not affect which
    // one matches.
    static constexpr std::string_view kSpaces[] = {" ",      "\t",     "\n",     "\v",     "\f",     "\r",     "\u0085",
                                                   "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
                                                   "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028",
                                                   "\u2029", "\u202F", "\u205F", "\u3000"};
    for (std::string_view s : kSpaces)
        if (back ? text.ends_with(s) : text.starts_with(s)) return s.size();
    return 0;
}

// Peels whole white space sequences off the front, so empty text counts as blank. Every round
// removes at least one byte or returns, which ends the loop.
bool blank(std::string_view text) {
    while (!text.empty()) {
        const size_t n = space_at(text, false);
        if (n == 0) return false;
        text.remove_prefix(n);
    }
    return true;
}

} // namespace

// Counts the bytes that start a character and returns a view into the caller's memory, which has
// to outlive it. With "aéb" and n = 2, `b` at byte 3 finds the count already at 2, so the first 3
// bytes come back.
std::string_view first_chars(std::string_view text, size_t n) {
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (is_utf8_continuation(text[i])) continue;
        // Tested before counting, so the cut falls where the next character starts and the last
        // kept one has all its continuation bytes.
        if (chars == n) return text.substr(0, i);
        ++chars;
    }
    return text;
}

std::string clip_chars(std::string_view text, size_t n) {
    const std::string_view kept = first_chars(text, n);
    // The kept text is a prefix, so equal sizes mean nothing was cut. A cut result is n characters
    // plus the ellipsis.
    return kept.size() == text.size() ? std::string(text) : std::string(kept) + "…";
}

bool is_tool_name(std::string_view name) {
    if (name.empty() || name.size() > kToolNameBytes) return false;
    // Spelled-out ASCII ranges do not depend on the locale, and they make the byte cap a character
    // cap as well.
    return std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

std::expected<void, obrixnet::Refusal> check_turn(const TurnRequest& turn) {
    if (blank(turn.model)) return turn_invalid("a turn has to name a model");
    if (turn.model.size() > kModelIdBytes)
        return turn_invalid(fmt::format("a model id is at most {} bytes", kModelIdBytes));
    if (turn.messages.empty()) return turn_invalid("a turn needs at least one message");
    if (turn.messages.size() > kTurnMessages)
        return turn_too_large(
            fmt::format("a turn may carry {} messages; this one has {}", kTurnMessages, turn.messages.size()));
    if (turn.tools.size() > kTurnTools)
        return turn_too_large(
            fmt::format("a turn may offer {} tools; this one offers {}", kTurnTools, turn.tools.size()));

    // Sums saturate so that an enormous turn cannot wrap round to a small total and pass the caps
    // after the loop.
    uint64_t text = 0, images = 0;
    for (const ChatMessage& m : turn.messages) {
        const std::string_view role = m.role;
        // Roles are left out of the text total: the four accepted ones are at most 9 bytes. A
        // rejected role can be of any length, hence the clipping.
        if (role != "system" && role != "user" && role != "assistant" && role != "tool")
            return turn_invalid(
                fmt::format("`{}` is not a role; use system, user, assistant or tool", clip_chars(role, 32)));
        // After this pair of checks, a message has a `tool_call_id` exactly when its role is
        // "tool".
        if (role == "tool") {
            if (m.tool_call_id.empty()) return turn_invalid("a tool message has to say which call it answers");
        } else if (!m.tool_call_id.empty()) {
            return turn_invalid("only a tool message answers a call");
        }
        if (role != "assistant" && !m.tool_calls.empty())
            return turn_invalid("only an assistant turn makes tool calls");
        if (role != "user" && !m.images.empty()) return turn_invalid("only a user turn may carry images");
        text = saturating_add(text, m.content.size() + m.tool_call_id.size());
        for (const ChatToolCall& c : m.tool_calls)
            text = saturating_add(text, c.id.size() + c.name.size() + c.arguments.size());
        for (const auto& image : m.images)
            images = saturating_add(images, image.size());
    }
    // The cap is on the sum over all messages and is inclusive: 1,048,576 bytes pass and one more
    // is refused.
    if (text > kTurnTextBytes)
        return turn_too_large(fmt::format("a turn may carry {} bytes of text; this one has {}", kTurnTextBytes, text));
    if (images > kTurnImageBytes)
        return turn_too_large(
            fmt::format("a turn may carry {} bytes of images; this one has {}", kTurnImageBytes, images));

    for (size_t i = 0; i < turn.tools.size(); ++i) {
        const ChatToolSpec& tool = turn.tools[i];
        if (!is_tool_name(tool.name))
            return turn_invalid(fmt::format("`{}` is not a tool name; use letters, digits, `_` and `-`, at most {}",
                                            clip_chars(tool.name, kToolNameBytes), kToolNameBytes));
        // Searching only the tools before this one keeps it from matching itself. With at most 64
        // tools that is no more than 2,016 comparisons. The name can be quoted whole because it
        // has passed is_tool_name.
        if (std::ranges::any_of(turn.tools.first(i), [&](const ChatToolSpec& t) { return t.name == tool.name; }))
            return turn_invalid(fmt::format("the tool {} is offered twice", tool.name));
        // Tools have their own cap, apart from the message text: 64 tools of 16,384 bytes add at
        // most 1 MiB.
        const size_t size = tool.name.size() + tool.description.size() + tool.parameters.size();
        if (size > kToolBytes)
            return turn_too_large(
                fmt::format("the tool {} is {} bytes; a tool may be {}", tool.name, size, kToolBytes));
    }
    if (turn.options.size() > kTurnOptions)
        return turn_too_large(
            fmt::format("a turn may carry {} options; this one has {}", kTurnOptions, turn.options.size()));
    // Key and value share one cap, and only the clipped key is quoted in the refusal.
    for (const auto& [key, value] : turn.options)
        if (key.size() + value.size() > kOptionBytes)
            return turn_too_large(
                fmt::format("the option {} is longer than {} bytes", clip_chars(key, 32), kOptionBytes));
    return {};
}

} // namespace zemlar_workload::model
