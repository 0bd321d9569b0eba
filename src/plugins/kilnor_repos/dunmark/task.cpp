/*
 * Hands a message to the Dunmark and reports the one turn that streams back. `dunmark` checks and
 * cleans the arguments, takes the given conversation or opens a new one, posts the message and
 * reads the stream into a turn; `dunmark_transcript` then turns that into text. `DunmarkTask`
 * carries between them what the turn itself does not know, such as whether the conversation is
 * new. Argument checks come before the conversation is opened, so a refused call leaves no empty
 * one behind.
 */
#include "plugins/kilnor_repos/dunmark/dunmark.hpp"

#include "hub/event_stream.hpp"
#include "plugins/kilnor/code/turn.hpp"
#include "plugins/kilnor/read_record.hpp"
#include "plugins/kilnor_repos/browse/common.hpp"
#include "plugins/kilnor_repos/builds/verbs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace tallowin::plugins::kilnor_repos {
namespace {

namespace code = kilnor_code;

constexpr std::size_t kMostMessageChars = 20'000;
// A title from the caller may have up to 120 characters; one made from the message is shortened to
// 80.
constexpr std::size_t kMostTitleChars = 120;
constexpr std::size_t kTitleChars = 80;
// Leaves 1,200 of the 4,000 characters in `clip_answer` for the header and for the vibe, tool and
// token lines that follow the reply.
constexpr std::size_t kReplyChars = 2'800;
constexpr std::string_view kCleanedLine = "(control or invisible characters were removed from your message)\n";

std::string conversations_path(std::string_view slug) {
    return "/repositories/" + util::encode_path(slug) + "/dunmark/conversations";
}

// The id of a conversation opened for the task, as the forge wrote it.
std::expected<std::string, std::string> open_conversation(const KilnorApi& api, std::string_view slug,
                                                          const std::string& title) {
    base::json::Value body = base::json::Value::object();
    // A blank title is left out, so the request body is then an empty object.
    if (given(title)) body.set("title", std::string(base::trim(title)));
    auto opened = send_json<code::DunmarkConversation>(api, conversations_path(slug), body, "the new conversation",
                                                       &kilnor::read_record<code::DunmarkConversation>);
    if (!opened) return std::unexpected(note_push_access_error(slug, std::move(opened).error()));
    const std::string_view id = base::trim(opened->id);
    // The id becomes part of the stream's path and of the follow-up call suggested to the reader,
    // and `kilnor.dunmark_conversations` accepts only a UUID. Without a usable id the task stops
    // here, before the message is sent.
    if (!util::is_uuid(id))
        return std::unexpected(
            std::string("kilnor opened a Dunmark conversation but did not say which (no id came back)"));
    return std::string(id);
}

std::string names(const std::vector<std::string>& list) {
    std::string out;
    for (const std::string& name : list)
        out += (out.empty() ? "" : ", ") + util::one_line(name, 40);
    return out;
}

// An error takes precedence over a stop reason, and a turn with neither adds nothing. The timeout
// is shown as at least one second, because a setting of 500 ms is cut to 0 when converted to whole
// seconds.
std::string turn_end(const code::DunmarkTurn& turn, std::int64_t timeout_seconds) {
    if (turn.error) return "it stopped with an error: " + util::one_line(*turn.error, 300) + "\n";
    if (!turn.stopped) return {};
    return fmt::format("({} — the turn may still be running on kilnor after {}; check kilnor.dunmark_conversations "
                       "before asking again)\n",
                       util::one_line(*turn.stopped, 160), fmt_duration(std::max<std::int64_t>(timeout_seconds, 1)));
}

} // namespace

// Only a turn that has an error and neither text nor a vibe becomes a failure. If there was some
// reply or a vibe before the error, the answer succeeds with that work shown, and `turn_end` adds
// the error as the last line.
Answer dunmark_transcript(const code::DunmarkTurn& turn, const DunmarkTask& task, const KilnorApi& api) {
    const std::string_view said = base::trim(turn.text);
    if (said.empty() && !turn.vibe && turn.error)
        return std::unexpected(fmt::format("the Dunmark stopped: {} (conversation {})",
                                           util::one_line(*turn.error, 400), task.conversation));
    std::string out = fmt::format("the Dunmark on {} (conversation {}{}):\n", task.slug, task.conversation,
                                  task.opened_now ? ", new" : "");
    if (task.message_cleaned) out += kCleanedLine;
    if (said.empty()) {
        out += "(no reply text)\n";
    } else {
        const std::string reply = util::sanitize_untrusted(said);
        out += util::clip(reply, kReplyChars) + "\n";
        // The count is taken on the cleaned reply, the same string that was clipped. `text_cut`
        // covers the other case, where the turn's text was already cut before it got here and may
        // fit the cap.
        if (turn.text_cut || util::char_count(reply) > kReplyChars)
            out += "(reply clipped — read it all with kilnor.dunmark_conversations)\n";
    }
    // The id is shortened for display only; the web address uses the whole trimmed id.
    if (turn.vibe)
        out += fmt::format("working vibe: {} on branch {} — {}\nweb: {}/vibes/{}\n",
                           util::one_line(turn.vibe->vibe_id, 40), util::one_line(turn.vibe->branch, 120),
                           util::one_line(turn.vibe->title, 120), api.repository_url(task.slug),
                           util::percent_encode_segment(base::trim(turn.vibe->vibe_id)));
    if (!turn.tools.empty()) {
        out += "tools: " + names(turn.tools);
        if (!turn.failed_tools.empty()) out += " (failed: " + names(turn.failed_tools) + ")";
        out += "\n";
    }
    // The line is left out only when both counts are zero.
    if (turn.input_tokens > 0 || turn.output_tokens > 0)
        out += fmt::format("tokens: {} in, {} out (kilnor's budget)\n", group_digits(turn.input_tokens),
                           group_digits(turn.output_tokens));
    // Being set is what marks a handed-over turn, so a blank instance still gets the sentence,
    // with "?" in place of the name.
    if (turn.dispatched) {
        const std::string instance = given(*turn.dispatched) ? util::one_line(*turn.dispatched, 60) : "?";
        // Doubled braces print as single ones, so the hint ends in an argument object that can be
        // passed to the next call as it stands.
        out +=
            fmt::format("this conversation is answered by a torvane agent — the turn was handed to it (instance {}); "
                        "its reply lands in the conversation later: kilnor.dunmark_conversations {{\"repo\": \"{}\", "
                        "\"conversation\": \"{}\"}}\n",
                        instance, task.slug, task.conversation);
    }
    return out + turn_end(turn, task.timeout_seconds);
}

Answer dunmark(const KilnorApi& api, const base::json::Value& args) {
    auto message = util::args::req_raw_str(args, "message");
    if (!message) return refused(message.error());
    // The length is measured on the message as given, before cleaning, so removed characters count
    // here.
    if (const std::size_t n = util::char_count(*message); n > kMostMessageChars)
        return std::unexpected(fmt::format("`message` is too long ({} characters; at most {})", n, kMostMessageChars));
    auto conversation = util::args::opt_uuid(args, "conversation");
    if (!conversation) return refused(conversation.error());
    auto title = arg_str_capped(args, "title", kMostTitleChars);
    if (!title) return refused(title.error());
    auto slug = api.resolve_repo(args);
    if (!slug) return refused(slug.error());

    // The Dunmark can push: what it is told must not hide words from the person who allowed it.
    const std::string cleaned = util::sanitize_untrusted(*message);
    // Cleaning can empty a message that was accepted above, so it is tested again before a
    // conversation is opened for it.
    if (!given(cleaned))
        return std::unexpected(std::string("`message` is empty once its control and invisible characters are removed"));

    DunmarkTask task{.slug = *slug, .message_cleaned = cleaned != *message};
    task.timeout_seconds = std::chrono::duration_cast<std::chrono::seconds>(api.settings.dunmark_timeout).count();
    if (*conversation) {
        task.conversation = std::move(**conversation);
    } else {
        // The fallback title is taken from the cleaned message, so it carries nothing that was
        // removed from the text.
        auto opened = open_conversation(api, *slug, *title ? **title : util::one_line(cleaned, kTitleChars));
        if (!opened) return std::unexpected(std::move(opened).error());
        task.conversation = std::move(*opened);
        task.opened_now = true;
    }

    base::json::Value body = base::json::Value::object();
    // What is sent is the cleaned text, and `message_cleaned` makes the answer say so when it
    // differs from what was given.
    body.set("content", cleaned);
    auto stream = hub::open_event_stream(
        api.url(conversations_path(*slug) + "/" + util::encode_segment(task.conversation) + "/messages/stream"),
        api.token, body, api.settings.dunmark_timeout);
    // A conversation opened just above is not undone if this fails; the error is built with its
    // id.
    if (!stream) return std::unexpected(note_conversation_error(*slug, task.conversation, std::move(stream).error()));
    // The turn is read to its end before any answer is built, so the call does not return until
    // the stream has ended or was given up.
    const code::DunmarkTurn turn = code::read_turn_stream(code::event_stream_reader(std::move(*stream)));
    return dunmark_transcript(turn, task, api);
}

} // namespace tallowin::plugins::kilnor_repos
