/*
 * Turns the `labels` argument into a flat list of distinct labels, splitting entries at commas and
 * trimming the pieces. Bad pieces are refused as they are met; the limits on the whole list are
 * checked once it is complete.
 */
#include "plugins/kilnor_repos/improvements/improvements.hpp"

#include "plugins/kilnor_repos/args.hpp"
#include "plugins/util/args.hpp"
#include "plugins/util/text.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallowin::plugins::kilnor_repos {
namespace {

constexpr std::size_t kMostImprovementLabels = 20;
constexpr std::size_t kMostImprovementLabelChars = 64;
constexpr std::size_t kMostJoinedLabelChars = 1'000;

} // namespace

base::Result<std::optional<std::vector<std::string>>> check_labels(const base::json::Value& args) {
    const base::json::Value* given = args.is_object() ? args.find("labels") : nullptr;
    // Absent or null gives no value, while `[]` or `[","]` gives a list that is present but empty,
    // so callers can tell the two apart.
    if (!given || given->is_null()) return std::nullopt;
    const auto entries = TALLOWIN_TRY(util::args::opt_list(args, "labels"));
    std::vector<std::string> kept;
    for (const std::string& entry : entries)
        for (std::string_view piece : base::split(entry, ',')) {
            piece = base::trim(piece);
            if (piece.empty()) continue;
            if (util::has_control(piece)) return base::fail(std::string("`labels` has control characters in it"));
            if (util::char_count(piece) > kMostImprovementLabelChars)
                return base::fail(
                    fmt::format("`labels` entries are at most 64 characters, got `{}`", util::one_line(piece, 40)));
            if (std::ranges::find(kept, piece) == kept.end()) kept.emplace_back(piece);
        }
    // Counted after repeats and empty pieces are gone.
    if (kept.size() > kMostImprovementLabels)
        return base::fail(fmt::format("`labels` takes at most 20, got {}", kept.size()));
    // The commas count too: 15 labels of 64 characters make 974 and pass, 16 make 1,039 and do
    // not.
    if (util::char_count(fmt::format("{}", fmt::join(kept, ","))) > kMostJoinedLabelChars)
        return base::fail(std::string("`labels` together are too long for kilnor (1,000 characters)"));
    return kept;
}

} // namespace tallowin::plugins::kilnor_repos
