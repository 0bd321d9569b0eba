/*
 * Builds the short texts that chat answers are made of by passing raw record fields through a
 * chain of small steps. filled() decides whether an optional field counts as present,
 * display_name() settles on one field, decorated_name() adds the channel mark, and the label and
 * line builders clip the result with util::one_line. append_within_budget() then joins finished
 * lines to a reply and counts those it left out. No state is kept between calls, and the texts
 * that depend on the time take their clock as an argument.
 */
#include "plugins/parlen/labels.hpp"

#include "base/text.hpp"
#include "platform/text.hpp"
#include "plugins/parlen/order.hpp"
#include "plugins/util/args.hpp"
#include "plugins/util/text.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <utility>

namespace tallowin::plugins::parlen {
namespace {

constexpr std::size_t kNameChars = 80;
constexpr std::size_t kIdChars = 40;
constexpr std::size_t kSenderChars = 40;
constexpr std::size_t kPreviewChars = 120;
constexpr std::size_t kKindChars = 30;

using platform::text::ascii_lower;

// A preference of "none" mutes without an end, so it is tested before the date. Otherwise the mute
// holds only while its end lies strictly after now; an absent, blank or unreadable end counts as
// not muted.
bool muted(const Conversation& c, const util::Clock& clock) {
    if (c.my_notification_preference &&
        platform::text::equal_ignoring_ascii_case(base::trim(*c.my_notification_preference), "none"))
        return true;
    const auto until = filled(c.my_muted_until);
    if (!until) return false;
    const auto micros = sort_time(*until);
    if (!micros) return false;
    // sort_time's value is compared with this number directly, so both must count microseconds
    // from the same epoch.
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(clock().time_since_epoch()).count();
    return *micros > now;
}

} // namespace

// The view points into the caller's string, which must outlive the result.
std::optional<std::string_view> filled(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const auto trimmed = base::trim(*text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

std::string query_string(const std::vector<QueryPair>& pairs) {
    std::string out;
    for (const auto& [key, value] : pairs) {
        if (!value) continue;
        // What has been written so far picks the separator, not the pair's position: an absent
        // `since` followed by `limit` 25 still gives "?limit=25".
        out += out.empty() ? '?' : '&';
        out += key;
        out += '=';
        out += util::url_encode(*value);
    }
    return out;
}

std::string kind_label(std::string_view kind) {
    const auto trimmed = base::trim(kind);
    if (trimmed.empty()) return "conversation";
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kLabels{{
        {"DM", "DM"},
        {"LIVE", "live room"},
        {"GROUP", "group"},
        {"VIDEO", "video room"},
        {"CHANNEL", "channel"},
        {"EMAIL_THREAD", "email thread"},
    }};
    for (const auto& [word, label] : kLabels)
        if (platform::text::equal_ignoring_ascii_case(trimmed, word)) return std::string(label);
    // A kind outside the table is still made readable: "TOWN_HALL" becomes "town hall".
    auto words = ascii_lower(trimmed);
    for (char& c : words)
        if (c == '_') c = ' ';
    return util::one_line(words, kKindChars);
}

std::string decorated_name(std::string_view kind, std::string_view name) {
    auto trimmed = base::trim(name);
    if (trimmed.empty()) trimmed = "conversation";
    // "general" becomes "# general" while "#general" stays as it is. A channel with a blank name
    // comes out as "# conversation".
    if (platform::text::equal_ignoring_ascii_case(kind, "channel") && !trimmed.starts_with('#'))
        return fmt::format("# {}", trimmed);
    return std::string(trimmed);
}

std::string short_label(std::string_view kind, const std::optional<std::string>& name) {
    if (const auto n = filled(name)) return util::one_line(decorated_name(kind, *n), kNameChars);
    return kind_label(kind);
}

// The first field that is not blank wins, so a DM without a name shows its counterpart, and one
// with no name, counterpart or slug shows "dm".
std::string display_name(const Conversation& c) {
    std::string name;
    if (const auto n = filled(c.name))
        name = *n;
    else if (const auto d = filled(c.counterpart_display_name))
        name = *d;
    else if (const auto s = filled(c.slug))
        name = *s;
    else
        name = ascii_lower(base::trim(c.kind));
    return decorated_name(c.kind, name);
}

std::string conversation_detail(std::string_view kind, const std::optional<std::string>& space) {
    auto label = kind_label(kind);
    if (space && !space->empty()) return fmt::format("{} in {}", label, *space);
    return label;
}

std::string conversation_label(const ResolvedConversation& r) {
    return fmt::format("{} ({})", util::one_line(display_name(r.conversation), kNameChars),
                       conversation_detail(r.conversation.kind, r.space));
}

std::string conversation_title(const Conversation& c) {
    return fmt::format("conversation {} ({})", util::one_line(display_name(c), kNameChars), c.id);
}

std::optional<std::string> search_note(const ResolvedConversation& r) {
    if (!r.note) return std::nullopt;
    return fmt::format("(Found by name, but {} were searched — another with that name may lie past them. Name it as "
                       "space/channel or by id ({}) to be sure.)",
                       *r.note, util::one_line(r.conversation.id, kIdChars));
}

std::string conversation_line(const Conversation& c, const std::optional<std::string>& space,
                              const util::Clock& clock) {
    auto line = fmt::format("- {} {} ({})", util::one_line(c.id, kIdChars), util::one_line(display_name(c), kNameChars),
                            conversation_detail(c.kind, space));
    if (c.my_unread_count > 0) line += fmt::format(" · {} unread", c.my_unread_count);
    if (muted(c, clock)) line += " · muted";
    if (c.joined == false) line += " · not joined";
    if (c.archived) line += " · archived";
    // Without a time, the sender and preview are left out even when present. With a time and only
    // a sender, the line ends in " — Ann, {age}: (no text)".
    if (const auto at = filled(c.last_message_at)) {
        const auto age = util::when(*at, clock);
        const auto sender = filled(c.last_message_sender_name);
        const auto preview = filled(c.last_message_preview);
        if (sender || preview)
            line += fmt::format(" — {}{}: {}", sender ? util::one_line(*sender, kSenderChars) + ", " : std::string(),
                                age, preview ? util::one_line(*preview, kPreviewChars) : std::string("(no text)"));
        else
            line += fmt::format(" — last message {}", age);
    }
    return line;
}

// `total` may exceed lines.size() when the caller has already cut its list, and the closing count
// covers both cuts. With a reply of 10 characters, a budget of 30 and lines of 12, the first
// brings `used` to 23 and the second to 36, so one line is written and a total of 5 ends in "(+4
// more)".
void append_within_budget(std::string& reply, const std::vector<std::string>& lines, std::size_t total,
                          std::size_t budget, std::string_view hint) {
    std::size_t used = util::char_count(reply);
    std::size_t written = 0;
    for (const auto& line : lines) {
        used += util::char_count(line) + 1;
        if (written > 0 && used > budget) break;
        reply += '\n';
        reply += line;
        ++written;
    }
    // Besides dropping a needless count, this keeps the unsigned subtraction below from wrapping
    // around.
    if (written >= total) return;
    const auto trimmed = base::trim(hint);
    if (trimmed.empty())
        reply += fmt::format("\n(+{} more)", total - written);
    else
        reply += fmt::format("\n(+{} more — {})", total - written, trimmed);
}

void push_more_line(std::string& reply, const std::vector<std::string>& lines, std::size_t total,
                    std::string_view hint) {
    append_within_budget(reply, lines, total, kAnswerBudget, hint);
}

base::Result<std::string> query_arg(const base::json::Value& args) {
    return check_query(TALLOWIN_TRY(util::args::req_str(args, "query")));
}

base::Result<std::string> check_query(std::string query) {
    // Exactly 300 characters pass and 301 are refused.
    if (const auto n = util::char_count(query); n > kMaxQueryChars)
        return base::fail(fmt::format("`query` is {} characters — keep a query under {}", n, kMaxQueryChars));
    return query;
}

} // namespace tallowin::plugins::parlen
