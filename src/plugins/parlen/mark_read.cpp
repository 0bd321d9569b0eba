/*
 * Marks one conversation read and, when asked, also clears the unread @-mentions in it. The read
 * mark comes first and decides between success and failure; from then on each problem with the
 * mentions is added to a successful answer, because the mark has already been made. Mentions are
 * fetched as one inbox, narrowed to this conversation, and cleared with one request each.
 */
#include "plugins/parlen/mark_read.hpp"

#include "base/text.hpp"
#include "platform/text.hpp"
#include "plugins/parlen/labels.hpp"
#include "plugins/parlen/mentions.hpp"
#include "plugins/parlen/resolve.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace tallowin::plugins::parlen {
namespace {

// The read mark's reply: a seat, or nothing.
std::expected<void, SurfaceError> post_read(const ParlenApi& api, std::string_view conversation_id) {
    // An id that does not parse ends the call before a request is built, so only a parsed id
    // reaches the path.
    auto id = parse_id(conversation_id);
    if (!id) return std::unexpected(std::move(id).error());
    auto request = util::build_request(false, fmt::format("{}/conversations/{}/read", api.base_url, *id), api.token,
                                       api.timeouts[1]);
    request.json_body(base::json::Value::object());
    auto seat = util::read_with(request.send(), util::RecordReader<Participant>(&read_participant));
    // The mark may have been set even though its reply was lost or unreadable, so the error goes
    // through util::unsure_write. mark_read inspects the kind and status of what is returned here.
    if (!seat) return std::unexpected(util::unsure_write(std::move(seat).error()));
    return {};
}

// Mentions are cleared by the id of the message that holds them, not by conversation.
std::expected<void, SurfaceError> clear_mention(const ParlenApi& api, std::string_view message_id) {
    auto id = parse_id(message_id);
    if (!id) return std::unexpected(std::move(id).error());
    return util::post_json(fmt::format("{}/messages/mentions/{}/read", api.base_url, *id), api.token,
                           base::json::Value::object(), api.timeouts[1]);
}

} // namespace

std::expected<std::string, std::string> mark_read(const ParlenApi& api, std::string_view conversation, bool mentions) {
    auto resolved = resolve_conversation(api, conversation, true);
    if (!resolved) return std::unexpected(std::move(resolved).error());
    const auto& c = resolved->conversation;
    const auto label = conversation_label(*resolved);
    if (auto marked = post_read(api, c.id); !marked) {
        // A 404 gets its own sentence, since here it means there is no seat to mark rather than a
        // call worth repeating.
        if (marked.error().kind == SurfaceError::Kind::Http && marked.error().status == 404)
            return std::unexpected(fmt::format(
                "you hold no seat in {} ({}), so there is nothing of yours to mark read (or it is gone)", label, c.id));
        return std::unexpected(util::explain_failure(conversation_title(c), std::move(marked).error()));
    }
    std::string answer = fmt::format("Marked {} ({}) read.", label, c.id);
    if (!mentions) return answer;
    const auto inbox = fetch_mentions(api);
    if (!inbox)
        return answer +
               fmt::format(" Your @-mentions there could not be read, so none were cleared ({}).", inbox.error());
    const auto here = base::trim(c.id);
    // Holds pointers into inbox->mentions, so `inbox` must stay alive and unchanged until the loop
    // below is done.
    std::vector<const Mention*> matching;
    for (const auto& m : inbox->mentions) {
        const auto where = base::trim(m.conversation_id);
        // A mention with a blank conversation id is skipped, so it is never taken to belong here.
        if (m.unread && !where.empty() && platform::text::equal_ignoring_ascii_case(where, here))
            matching.push_back(&m);
    }
    std::size_t cleared = 0;
    std::vector<std::string> failures;
    // At most kMentionsClearedAtOnce requests are sent per call, and one failure does not stop the
    // rest. Every mention tried ends up either in `cleared` or in `failures`.
    for (std::size_t i = 0; i < std::min(matching.size(), kMentionsClearedAtOnce); ++i) {
        if (auto done = clear_mention(api, matching[i]->message_id))
            ++cleared;
        else
            failures.push_back(done.error().display());
    }
    if (cleared > 0) answer += fmt::format(" Cleared {} unread @-mention{} there.", cleared, cleared == 1 ? "" : "s");
    // Counts only mentions that were not tried; those that failed are reported next, with the
    // first error standing for all.
    if (matching.size() > kMentionsClearedAtOnce)
        answer += fmt::format(" {} more are still unread.", matching.size() - kMentionsClearedAtOnce);
    if (!failures.empty()) answer += fmt::format(" {} could not be cleared ({}).", failures.size(), failures.front());
    if (!inbox->complete)
        answer += fmt::format(" Only your newest {} @-mentions were checked, so older unread ones there may remain.",
                              inbox->mentions.size());
    return answer;
}

} // namespace tallowin::plugins::parlen
