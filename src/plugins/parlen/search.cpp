/*
 * Turns a search request into one service query and its reply into lines of text. The conversation
 * and the sender are resolved to ids first, and a failure in either ends the call before any
 * search is sent. The query is then built from those ids and the caller's filters, and the page
 * that comes back is printed one hit to a line. A note on how the conversation was found closes
 * the answer, whether or not there were hits.
 */
#include "plugins/parlen/search.hpp"

#include "base/text.hpp"
#include "plugins/parlen/labels.hpp"
#include "plugins/parlen/people.hpp"
#include "plugins/parlen/resolve.hpp"
#include "plugins/util/text.hpp"
#include "plugins/util/when.hpp"

#include <fmt/format.h>

#include <vector>

namespace tallowin::plugins::parlen {
namespace {

constexpr std::size_t kSearchIdChars = 40;
constexpr std::size_t kSearchQueryChars = 80;
constexpr std::size_t kSearchDirectionChars = 8;
constexpr std::size_t kSearchPreviewChars = 200;
constexpr std::size_t kSearchCursorChars = 200;

// Service text is put through one_line with a cap per field, so a long preview or name can't swamp
// the list. The two optional parts sit before the colon, which leaves the preview last on the
// line.
std::string hit_line(const SearchHit& hit) {
    auto line = fmt::format("- {} in {} ({}) · {}, {}", util::one_line(hit.message_id, kSearchIdChars),
                            short_label(hit.conversation_kind, hit.conversation_name),
                            util::one_line(hit.conversation_id, kSearchIdChars),
                            util::one_line(hit.sender_display_name, kSearchIdChars), util::when(hit.at));
    if (filled(hit.parent_message_id)) line += " · thread reply";
    if (filled(hit.email_direction))
        line += fmt::format(" · email {}", util::one_line(base::trim(*hit.email_direction), kSearchDirectionChars));
    line += fmt::format(": {}", util::one_line(hit.preview, kSearchPreviewChars));
    return line;
}

// The service's word for a kind, as a caller may write it ("email thread").
std::optional<std::string> kind_word(const std::optional<std::string>& kind) {
    // An unset kind stays unset, so no filter is made up for it.
    if (!kind) return std::nullopt;
    std::string word(base::trim(*kind));
    // Works byte by byte on ASCII only: "email thread" becomes "EMAIL_THREAD". Each inner space
    // gives its own underscore, and a word outside the known kinds passes through for the service
    // to judge.
    for (char& c : word)
        c = c == ' ' ? '_' : c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    return word;
}

} // namespace

std::expected<std::string, std::string> search(const ParlenApi& api, const SearchQuery& q) {
    std::optional<ResolvedConversation> in;
    if (q.conversation) {
        // Resolved without strictness because a search changes nothing: a lone match from an
        // incomplete lookup is good enough here, and the note at the end can tell the caller about
        // it.
        auto resolved = resolve_conversation(api, *q.conversation, false);
        if (!resolved) return std::unexpected(std::move(resolved).error());
        in = std::move(*resolved);
    }
    std::optional<std::string> from;
    if (q.from) {
        auto person = resolve_person(api, *q.from);
        if (!person) return std::unexpected(std::move(person).error());
        from = std::move(person->id);
    }
    // Conversation and sender go in as resolved ids, not as the caller typed them. Filters that
    // were not given are handed over as nullopt.
    const auto query = query_string({{"q", q.query},
                                     {"in", in ? std::optional(in->conversation.id) : std::nullopt},
                                     {"kind", kind_word(q.kind)},
                                     {"from", from},
                                     {"has", q.has},
                                     {"before", q.before},
                                     {"after", q.after},
                                     {"cursor", q.cursor}});
    auto page = search_messages(api, query);
    if (!page) return std::unexpected(util::explain_failure("parlen's search", std::move(page).error()));

    const auto shown = util::one_line(q.query, kSearchQueryChars);
    std::string out;
    if (page->items.empty()) {
        out = fmt::format("Nothing matched \"{}\".", shown);
    } else {
        const auto& hits = page->items;
        // The count is that of this page, not of all matches the service holds; with one hit the
        // line reads "1 match", with three "3 matches".
        out = fmt::format("{} match{} for \"{}\", best first:", hits.size(), hits.size() == 1 ? "" : "es", shown);
        std::vector<std::string> lines;
        lines.reserve(hits.size());
        for (const auto& hit : hits)
            lines.push_back(hit_line(hit));
        push_more_line(out, lines, lines.size(), "");
        if (filled(page->next_cursor))
            out += fmt::format("\nMore: parlen.search with the same arguments and cursor: \"{}\"",
                               util::one_line(base::trim(*page->next_cursor), kSearchCursorChars));
    }
    // Added after both outcomes, since "Nothing matched" also depends on which conversation was
    // picked.
    if (in)
        if (const auto note = search_note(*in)) out += '\n' + *note;
    return out;
}

} // namespace tallowin::plugins::parlen
