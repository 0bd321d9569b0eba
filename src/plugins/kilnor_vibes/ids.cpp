/*
 * Reads which vibe a call means, finds the comment that starts a thread, and prints line ranges.
 * vibe_argument accepts a bare UUID or a link holding `/vibes/` and gives back the UUID in small
 * letters. comment_thread_root climbs from a comment to its parent through comment_with_id, and
 * both return pointers into the caller's vector, so that vector must stay unchanged while the
 * result is in use.
 */
#include "plugins/kilnor_vibes/ids.hpp"

#include "plugins/util/args.hpp"
#include "plugins/util/text.hpp"

#include "base/text.hpp"
#include "platform/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallowin::plugins::kilnor_vibes {
namespace {

constexpr std::size_t kMostThreadLinks = 32; // lookups of one thread
constexpr std::size_t kQuotedVibeChars = 60;

// Failures read from the fallback key `id` are reworded so that they name `vibe`. The search goes
// on from the replaced spot, which no longer matches, so the loop ends.
std::string with_key_vibe(std::string text) {
    constexpr std::string_view kId = "`id`";
    for (std::size_t at = text.find(kId); at != std::string::npos; at = text.find(kId, at))
        text.replace(at, kId.size(), "`vibe`");
    return text;
}

const kilnor_code::Comment* comment_with_id(const std::vector<kilnor_code::Comment>& comments, std::string_view id) {
    auto found = std::ranges::find_if(
        comments, [&](const kilnor_code::Comment& c) { return platform::text::equal_ignoring_ascii_case(c.id, id); });
    return found == comments.end() ? nullptr : &*found;
}

} // namespace

base::Result<std::string> vibe_argument(const base::json::Value& args) {
    std::string_view key = "vibe";
    if (args.is_object()) {
        const auto* vibe = args.find("vibe");
        const auto* id = args.find("id");
        if ((!vibe || vibe->is_null()) && id && !id->is_null()) key = "id";
    }
    auto text = util::args::req_str(args, key);
    if (!text) return base::fail(with_key_vibe(std::move(text).error().message));
    if (util::is_uuid(*text)) return platform::text::ascii_lower(*text);
    constexpr std::string_view kVibes = "/vibes/";
    if (const std::size_t at = text->find(kVibes); at != std::string::npos) {
        std::string_view piece = std::string_view(*text).substr(at + kVibes.size());
        // Without a delimiter find_first_of gives npos, and min turns that into the whole piece.
        // For `/vibes/<uuid>/files?x=1` only the UUID is left.
        piece = piece.substr(0, std::min(piece.size(), piece.find_first_of("/?#")));
        if (util::is_uuid(piece)) return platform::text::ascii_lower(piece);
    }
    return base::fail(fmt::format("`vibe` must be a vibe id (a UUID — kilnor.vibes lists them), got `{}`",
                                  util::one_line(*text, kQuotedVibeChars)));
}

const kilnor_code::Comment* comment_thread_root(const std::vector<kilnor_code::Comment>& comments,
                                                std::string_view id) {
    const kilnor_code::Comment* at = comment_with_id(comments, id);
    for (std::size_t links = 0; at != nullptr; ++links) {
        // A blank parent id counts as no parent, so such a comment is the root.
        if (!at->parent_comment_id || base::trim(*at->parent_comment_id).empty()) return at;
        // This bound also ends a loop of comments that name each other as parents.
        if (links + 1 >= kMostThreadLinks) return nullptr; // 31 links at most
        at = comment_with_id(comments, *at->parent_comment_id);
    }
    return nullptr;
}

std::string line_range(std::int64_t start, std::int64_t end) {
    return end > start ? fmt::format("{}-{}", start, end) : fmt::format("{}", start);
}

} // namespace tallowin::plugins::kilnor_vibes
