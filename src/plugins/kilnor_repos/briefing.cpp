#include "plugins/kilnor_repos/briefing.hpp"

#include "plugins/kilnor_repos/browse/common.hpp"

#include "base/json.hpp"
#include "base/text.hpp"
#include "plugins/util/text.hpp"
#include "rest/rest.hpp"

#include <fmt/format.h>

#include <optional>
#include <string_view>

namespace tallowin::plugins::kilnor_repos {
namespace {

constexpr std::uint64_t kBriefingDefaultChars = 3'500;
constexpr std::uint64_t kBriefingMostChars = 3'800;
constexpr std::uint64_t kBriefingLeastChars = 200;
constexpr std::size_t kBriefingAnswerChars = 4'000;
// Room kept beside the heading for "…" and the clip note.
constexpr std::size_t kBriefingNoteRoom = 110;
constexpr std::string_view kBriefingAccept = "text/markdown, text/plain;q=0.9, */*;q=0.1";

// A body that reads whole as JSON (an error object sent with a 200, a record,
// null) is not the Markdown a briefing is; the service's words, when it gave any.
std::optional<SurfaceError> json_not_briefing(std::string_view text) {
    if (!base::json::parse(text)) return std::nullopt;
    const auto said = util::error_from_json(text);
    return SurfaceError::decode(
        said ? fmt::format("kilnor answered with JSON, not a briefing ({})", util::one_line(*said, 200))
             : std::string("kilnor answered with JSON, not a briefing"));
}

bool briefing_not_generated_yet(const SurfaceError& error) {
    return error.kind == SurfaceError::Kind::Http && error.status == 404 &&
           error.text.find("generated yet") != std::string::npos;
}

} // namespace

Answer briefing(const KilnorApi& api, const base::json::Value& args) {
    auto asked = util::args::opt_u64(args, "max_chars", kBriefingDefaultChars, kBriefingMostChars);
    if (!asked) return refused(asked.error());
    const std::size_t most = std::max(*asked, kBriefingLeastChars);
    auto repo = api.resolve_repo(args);
    if (!repo) return refused(repo.error());

    auto request = util::build_get(api.url("/repositories/" + util::encode_path(*repo) + "/context/briefing"),
                                   api.token, api.read_timeout);
    // Set again so it follows `accept`, as on every other forge request.
    request.header("accept", std::string(kBriefingAccept)).header("authorization", "Bearer " + api.token);
    auto reply = util::read_reply(request.send());
    if (!reply) {
        if (briefing_not_generated_yet(reply.error()))
            return fmt::format("kilnor has no briefing for {} yet — context generation is opt-in per repository and "
                               "may be off for it",
                               *repo);
        return std::unexpected(note_repository_error(*repo, std::move(reply).error()));
    }
    const std::string_view text = base::trim(reply->body);
    // A sign-in page where the surface is not mounted; Markdown may hold a tag or two.
    if (reply->html && util::looks_like_html_page(text))
        return std::unexpected(note_repository_error(
            *repo, SurfaceError::decode("the server answered with an HTML page, not a briefing — that surface may not "
                                        "be mounted on this Meridel")));
    if (text.empty()) return fmt::format("kilnor's briefing for {} is empty", *repo);
    if (auto refused = json_not_briefing(text))
        return std::unexpected(note_repository_error(*repo, std::move(*refused)));

    const std::size_t total = util::char_count(text);
    const std::string heading =
        fmt::format("kilnor's briefing for {} (generated from the repository; {} characters):\n", *repo,
                    group_digits(static_cast<std::int64_t>(total)));
    const std::size_t used = util::char_count(heading) + kBriefingNoteRoom;
    const std::size_t room = used >= kBriefingAnswerChars ? 0 : kBriefingAnswerChars - used;
    const std::size_t limit = std::min(room, most);
    const std::size_t ceiling = std::min<std::size_t>(room, kBriefingMostChars);
    std::string out = heading + util::clip(util::sanitize_untrusted(text), limit);
    if (total > limit)
        out += fmt::format("\n(clipped at {} of {} characters{})", group_digits(static_cast<std::int64_t>(limit)),
                           group_digits(static_cast<std::int64_t>(total)),
                           most < ceiling ? fmt::format(" — raise `max_chars` (up to {}) for more",
                                                        group_digits(static_cast<std::int64_t>(ceiling)))
                                          : std::string(" — as much as one answer holds"));
    return out;
}

} // namespace tallowin::plugins::kilnor_repos
