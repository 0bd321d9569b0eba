/*
 * Collects mentions by asking for page 0, 1, 2 and so on, and stops at a short page, a failed page
 * or the page limit.
 */
#include "plugins/parlen/mentions.hpp"

#include <fmt/format.h>

#include <iterator>

namespace tallowin::plugins::parlen {

std::expected<MentionInbox, std::string> fetch_mentions(const ParlenApi& api) {
    MentionInbox inbox;
    for (std::uint64_t page = 0; page < kMentionPages; ++page) {
        const auto path = fmt::format("{}/messages/mentions?page={}&pageSize={}", api.base_url, page, kPageSize);
        auto got = util::required(util::read_with(util::build_get(path, api.token, api.timeouts[0]).send(),
                                                  util::RecordReader<std::vector<Mention>>(&read_mentions)));
        // Failing on page 0 leaves nothing to show, so it is an error; later on, the mentions
        // already read are kept.
        if (!got) {
            if (page == 0) return std::unexpected(util::explain_failure("the @-mention inbox", std::move(got).error()));
            inbox.next_page_error = got.error().display();
            return inbox;
        }
        auto held = std::move(*got);
        const bool full = held.size() >= kPageSize;
        inbox.mentions.insert(inbox.mentions.end(), std::make_move_iterator(held.begin()),
                              std::make_move_iterator(held.end()));
        // An exactly full page proves nothing, so another is asked for and may come back empty.
        if (!full) {
            inbox.complete = true;
            return inbox;
        }
    }
    // Five full pages end here: `complete` stays false although no page failed.
    return inbox;
}

} // namespace tallowin::plugins::parlen
