/*
 * Answers with a conversation's catch-up summary, either the stored one or one written on the
 * spot. Both public verbs run the same steps and differ in a single flag, which sets how strictly
 * the name is resolved, which service call is made and how the result is introduced. Having no
 * stored summary counts as an answer, not as a failure.
 */
#include "plugins/parlen/summary.hpp"

#include "base/text.hpp"
#include "plugins/parlen/labels.hpp"
#include "plugins/parlen/resolve.hpp"
#include "plugins/util/text.hpp"
#include "plugins/util/when.hpp"

#include <fmt/format.h>

namespace tallowin::plugins::parlen {
namespace {

constexpr std::size_t kModelChars = 60;
constexpr std::size_t kSummaryChars = 3'000;

std::expected<std::string, std::string> summary_verb(const ParlenApi& api, std::string_view conversation, bool fresh) {
    // The flag doubles as strictness: writing a summary is a change and needs a sure match, while
    // reading the latest one may go by a lone match from an incomplete search.
    auto resolved = resolve_conversation(api, conversation, fresh);
    if (!resolved) return std::unexpected(std::move(resolved).error());
    const auto subject = conversation_title(resolved->conversation);
    auto id = parse_id(resolved->conversation.id);
    if (!id) return std::unexpected(util::explain_failure(subject, std::move(id).error()));
    auto got = fresh ? generate_summary(api, *id) : latest_summary(api, *id);
    if (!got) return std::unexpected(util::explain_failure(subject, std::move(got).error()));
    return summary_text(*resolved, *got, fresh);
}

} // namespace

std::string summary_text(const ResolvedConversation& r, const std::optional<Summary>& s, bool fresh) {
    const auto found = search_note(r);
    // The note brings its own leading newline, so it fits into either format string and leaves no
    // blank line when there is none.
    const auto note = found ? '\n' + *found : std::string();
    if (!s)
        return fmt::format("No catch-up summary yet for {} ({}). parlen.summarize writes one — it runs parlen's model, "
                           "so it asks first.{}",
                           conversation_label(r), r.conversation.id, note);
    const auto author = s->model_id && !base::trim(*s->model_id).empty()
                            ? fmt::format(" by {}", util::one_line(base::trim(*s->model_id), kModelChars))
                            : std::string();
    // Cleaned before it is cut, so the 3,000 limit applies to the text that is really shown. A
    // summary left blank prints as "(empty)" so that the heading doesn't end in nothing.
    auto text = util::clip(util::sanitize_untrusted(s->summary_text), kSummaryChars);
    if (base::trim(text).empty()) text = "(empty)";
    return fmt::format("{} catch-up for {} ({}) — {} message{}, from {} to {}, written {}{}:{}\n{}",
                       fresh ? "A fresh" : "The latest", conversation_label(r), r.conversation.id,
                       s->message_count_in_window, s->message_count_in_window == 1 ? "" : "s",
                       util::when(s->window_start), util::when(s->window_end), util::when(s->created_at), author, note,
                       text);
}

std::expected<std::string, std::string> summary(const ParlenApi& api, std::string_view conversation) {
    return summary_verb(api, conversation, false);
}

std::expected<std::string, std::string> summarize(const ParlenApi& api, std::string_view conversation) {
    return summary_verb(api, conversation, true);
}

} // namespace tallowin::plugins::parlen
