#include "plugins/kilnor_vibes/create/duplicates.hpp"

#include "plugins/kilnor_vibes/checks.hpp"
#include "plugins/kilnor_vibes/texts.hpp"
#include "plugins/kilnor_vibes/verbs.hpp"

#include "platform/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallowin::plugins::kilnor_vibes {

const Vibe* open_vibe_on_branch(const std::vector<Vibe>& vibes, std::string_view branch) {
    const auto found = std::ranges::find_if(
        vibes, [&](const Vibe& v) { return v.source_branch == branch && vibe_is_open(v.status); });
    return found == vibes.end() ? nullptr : &*found;
}

const RecentVibe* open_recent_vibe_on_branch(const std::vector<RecentVibe>& feed, std::string_view repo,
                                             std::string_view branch) {
    const auto found = std::ranges::find_if(feed, [&](const RecentVibe& v) {
        return platform::text::equal_ignoring_ascii_case(v.repository_slug, repo) && v.source_branch == branch &&
               vibe_is_open(v.status);
    });
    return found == feed.end() ? nullptr : &*found;
}

std::string duplicate_check_failure(const UncheckedBranch& at, SurfaceError list_failure, SurfaceError feed_failure) {
    const std::string prefix =
        at.pushed_head.empty() ? std::string() : fmt::format("pushed {} to kilnor, but ", short_sha(at.pushed_head));
    return fmt::format("{}could not check for an open vibe on `{}` — {}'s vibe list: {}; the recent feed: {} — not "
                       "opening one blind; call again",
                       prefix, at.branch, at.repo,
                       util::explain_failure(repository_subject(at.repo), std::move(list_failure)),
                       util::explain_failure("the recent vibe feed", std::move(feed_failure)));
}

} // namespace tallowin::plugins::kilnor_vibes
