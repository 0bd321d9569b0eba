/*
 * Answers one verb in two ways, depending on whether `conversation` is given. Without it, the
 * repository's overview is fetched and its conversations and vibes are listed; with it, that one
 * conversation is fetched and its latest spoken messages are shown. Both paths share the `limit`
 * and the resolved slug, and both arguments are checked before anything is fetched. The JSON
 * mapping of `DunmarkOverview` also lives here, ahead of the reader instantiated from it.
 */
#include "plugins/kilnor_repos/dunmark/dunmark.hpp"

#include "plugins/kilnor/code/records_json.hpp"
#include "plugins/kilnor/code/reply.hpp"
#include "plugins/kilnor/read_record_json.hpp"
#include "plugins/kilnor_repos/browse/common.hpp"

#include "platform/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>

// Maps the service's camelCase keys to the struct's members. Each field has a default, so `{}`
// reads as an overview with no conversations and no vibes.
template <> struct base::json::Record<tallowin::plugins::kilnor_repos::DunmarkOverview> {
    using R = tallowin::plugins::kilnor_repos::DunmarkOverview;
    static constexpr std::string_view name = "DunmarkOverview";
    static constexpr auto fields = std::tuple{
        field("activeConversationId", &R::active_conversation_id, Default),
        field("conversations", &R::conversations, Default | NullIsDefault),
        field("vibes", &R::vibes, Default | NullIsDefault),
    };
};

namespace tallowin::plugins::kilnor {
// This explicit instantiation places the reader for this type in this object file. It must stay
// below the `Record` specialisation that it uses.
template base::Result<std::optional<kilnor_repos::DunmarkOverview>>
    read_record<kilnor_repos::DunmarkOverview>(std::string_view);
}

namespace tallowin::plugins::kilnor_repos {
namespace {

namespace code = kilnor_code;

constexpr std::uint64_t kDefaultLimit = 10;
constexpr std::uint64_t kMostLimit = 30;
// These caps bound one message, not the answer: five replies at 900 characters already exceed the
// 4,000 that `clip_answer` allows.
constexpr std::size_t kYourChars = 400;
constexpr std::size_t kDunmarkChars = 900;

std::string dunmark_path(std::string_view slug, std::string_view tail) {
    return "/repositories/" + util::encode_path(slug) + "/dunmark" + std::string(tail);
}

// With 12 in total and 10 shown this gives "(+2 more — raise `limit`)", and nothing when all are
// shown. The comparison also keeps the unsigned subtraction from wrapping.
std::string more_line(std::size_t total, std::size_t shown) {
    return total > shown ? fmt::format("(+{} more — raise `limit`)\n", total - shown) : std::string();
}

// The id, status and title are always printed; each later part is added only when the record has
// it. Text from the service passes through `one_line`, so a line break in a name cannot start a
// new list entry.
std::string conversation_line(const code::DunmarkConversation& c, const DunmarkOverview& overview,
                              const util::Clock& clock) {
    std::string line = fmt::format("- {} {} — {}", util::one_line(c.id, 40), util::one_line(c.status, 10),
                                   c.title ? util::one_line(*c.title, 100) : std::string("(untitled)"));
    // An unset optional never equals a string, so no line is marked when the overview names no
    // active conversation.
    if (overview.active_conversation_id == c.id) line += " (active)";
    if (given(c.agent_display_name)) line += ", answered by " + util::one_line(*c.agent_display_name, 40);
    if (c.active_vibe_id) line += ", working vibe " + util::one_line(*c.active_vibe_id, 40);
    if (given(c.updated_at)) line += ", " + util::when(base::trim(*c.updated_at), clock);
    return line + "\n";
}

std::string vibe_line(const code::DunmarkVibe& v) {
    return fmt::format("- {} {} {} → {} — {} (gate {})\n", util::one_line(v.id, 40), util::one_line(v.status, 18),
                       util::one_line(v.source_branch, 80), util::one_line(v.target_branch, 40),
                       util::one_line(v.title, 100), util::one_line(v.gate_verdict, 16));
}

// The limit applies to each list separately, and the headings count the whole list rather than the
// part shown. An empty vibe list leaves out its heading, while an empty conversation list gets a
// sentence of its own.
std::string dunmark_overview_text(const DunmarkOverview& overview, std::string_view slug, std::size_t limit,
                                  const util::Clock& clock) {
    std::string out;
    if (overview.conversations.empty()) {
        out = fmt::format("the Dunmark has no conversations on {}\n", slug);
    } else {
        out = fmt::format("the Dunmark's conversations on {} ({}):\n", slug, overview.conversations.size());
        const std::size_t shown = std::min(limit, overview.conversations.size());
        for (std::size_t i = 0; i < shown; ++i)
            out += conversation_line(overview.conversations[i], overview, clock);
        out += more_line(overview.conversations.size(), shown);
    }
    if (!overview.vibes.empty()) {
        out += fmt::format("vibes the Dunmark opened ({}):\n", overview.vibes.size());
        const std::size_t shown = std::min(limit, overview.vibes.size());
        for (std::size_t i = 0; i < shown; ++i)
            out += vibe_line(overview.vibes[i]);
        out += more_line(overview.vibes.size(), shown);
    }
    return out;
}

std::string message_entry(const code::DunmarkMessage& message, const util::Clock& clock) {
    // The role is matched after trimming and without regard to case, so " User " is "you". Any
    // other role is labelled as the Dunmark, which relies on the caller passing dialogue messages
    // only.
    const bool yours = platform::text::equal_ignoring_ascii_case(base::trim(message.role), "user");
    const std::string age =
        given(message.created_at) ? " (" + util::when(base::trim(*message.created_at), clock) + ")" : std::string();
    // Cleaning comes before clipping, so removed characters do not use up the cap. Keep this as
    // one expression: the string made by `value_or` lives only until it ends.
    const std::string text = util::clip(util::sanitize_untrusted(base::trim(message.content.value_or(""))),
                                        yours ? kYourChars : kDunmarkChars);
    return fmt::format("[{}{}] {}\n", yours ? "you" : "Dunmark", age, text);
}

std::string transcript_text(const code::DunmarkConversationDetail& detail, std::string_view slug, std::size_t limit,
                            const util::Clock& clock) {
    const code::DunmarkConversation& c = detail.conversation;
    std::string out =
        fmt::format("Dunmark conversation {} on {} — {} ({})\n", util::one_line(c.id, 40), slug,
                    c.title ? util::one_line(*c.title, 120) : std::string("(untitled)"), util::one_line(c.status, 10));
    if (c.active_vibe_id) out += "working vibe: " + util::one_line(*c.active_vibe_id, 40) + "\n";
    // These point into `detail.messages` and copy nothing, so they are valid only as long as
    // `detail` is.
    std::vector<const code::DunmarkMessage*> spoken;
    std::span<const code::DunmarkMessage> rest(detail.messages);
    // The loop depends on `next_dialogue_message` to move `rest` past what it has looked at and to
    // return null at the end.
    while (const code::DunmarkMessage* next = next_dialogue_message(rest))
        spoken.push_back(next);
    if (spoken.empty()) return out + "(no messages yet)";
    if (spoken.size() > limit)
        out += fmt::format("({} earlier messages not shown — raise `limit`)\n", spoken.size() - limit);
    // Starts at the first of the last `limit` messages: 25 spoken with a limit of 10 starts at
    // index 15. The `min` keeps the start at 0 when fewer were spoken than the limit.
    for (std::size_t i = spoken.size() - std::min(limit, spoken.size()); i < spoken.size(); ++i)
        out += message_entry(*spoken[i], clock);
    return out;
}

} // namespace

Answer dunmark_conversations(const KilnorApi& api, const base::json::Value& args) {
    auto conversation = util::args::opt_uuid(args, "conversation");
    if (!conversation) return refused(conversation.error());
    auto limit = util::args::opt_u64(args, "limit", kDefaultLimit, kMostLimit);
    if (!limit) return refused(limit.error());
    // A limit of 0 is accepted and raised to 1, so a non-empty list shows at least one entry.
    const auto shown = static_cast<std::size_t>(std::max<std::uint64_t>(*limit, 1));
    auto slug = api.resolve_repo(args);
    if (!slug) return refused(slug.error());

    // The outer value says whether the argument was well formed, the inner one whether it was
    // given at all.
    if (!*conversation) {
        auto overview = util::present(
            code::get_json<DunmarkOverview>(api.url(dunmark_path(*slug, "/overview")), api.token, api.read_timeout),
            "kilnor answered the Dunmark's overview with an empty body");
        if (!overview) return std::unexpected(note_repository_error(*slug, std::move(overview).error()));
        return dunmark_overview_text(*overview, *slug, shown, api.clock);
    }
    const std::string& id = **conversation;
    auto detail = util::present(
        code::get_json<code::DunmarkConversationDetail>(
            api.url(dunmark_path(*slug, "/conversations/" + util::encode_segment(id))), api.token, api.read_timeout),
        "kilnor answered the conversation with an empty body");
    // Here the error names the conversation as its subject, where the overview's error names the
    // repository.
    if (!detail)
        return std::unexpected(note_error(std::move(detail).error(),
                                          fmt::format("Dunmark conversation {} in repository `{}`", id, *slug)));
    return transcript_text(*detail, *slug, shown, api.clock);
}

} // namespace tallowin::plugins::kilnor_repos
