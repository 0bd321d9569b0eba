#include "plugins/scrivet/helpers.hpp"

#include "plugins/util/args.hpp"
#include "plugins/util/text.hpp"

#include "platform/text.hpp"

#include <fmt/format.h>

namespace tallowin::plugins::scrivet {
namespace {

constexpr std::size_t kMostSpaceChars = 100;
constexpr std::string_view kPagesPart = "/pages/";

} // namespace

base::Result<std::optional<SpaceRef>> space_arg(const base::json::Value& args) {
    auto text = TALLOWIN_TRY(util::args::opt_str(args, "space"));
    if (!text) return std::nullopt;
    if (util::is_uuid(*text)) return SpaceRef{SpaceId{platform::text::ascii_lower(*text)}};
    if (util::char_count(*text) > kMostSpaceChars || util::has_control(*text))
        return base::fail(fmt::format("`space` must be a space key, name or id, got `{}`",
                                      util::one_line(*text, kQuotedChars)));
    return SpaceRef{SpaceName{std::move(*text)}};
}

base::Result<std::optional<std::string>> page_ref(const base::json::Value& args, std::string_view key) {
    auto text = TALLOWIN_TRY(util::args::opt_str(args, key));
    if (!text) return std::nullopt;
    if (util::is_uuid(*text)) return platform::text::ascii_lower(*text);
    if (const auto at = text->find(kPagesPart); at != std::string::npos) {
        std::string_view piece = std::string_view(*text).substr(at + kPagesPart.size());
        piece = piece.substr(0, piece.find_first_of("#/?"));
        if (util::is_uuid(piece)) return platform::text::ascii_lower(piece);
    }
    const base::json::Value* given = args.is_object() ? args.find(key) : nullptr;
    const std::string shown = given && given->as_string() ? *given->as_string() : *text;
    return base::fail(fmt::format("`{}` must be a page id (a UUID) or a scrivet page link, got `{}`", key,
                                  util::one_line(shown, kQuotedChars)));
}

std::string space_label(const Space& space) {
    std::string key = util::one_line(space.space_key, 40);
    return key.empty() ? util::display_title(space.name) : key;
}

} // namespace tallowin::plugins::scrivet
