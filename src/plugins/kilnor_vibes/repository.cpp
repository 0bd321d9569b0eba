/*
 * Finds a vibe's owner/name by fetching the forge's repository list and matching the vibe's
 * repository id against it.
 */
#include "plugins/kilnor_vibes/repository.hpp"

#include "plugins/kilnor/vibes/request.hpp"
#include "plugins/kilnor_vibes/replies.hpp"

#include "platform/text.hpp"

#include <fmt/format.h>

namespace tallowin::plugins::kilnor_vibes {

// Fetches the list anew on each call. Both failures ask for `repo`, since passing it spares the
// verbs this lookup.
std::expected<std::string, std::string> repository_of_vibe(const kilnor::KilnorApi& api, const Vibe& vibe) {
    auto list = kilnor_list<RepoRef>(api, "/repositories");
    if (!list)
        return std::unexpected(fmt::format("could not tell which repository vibe {} is in ({}) — pass `repo` as owner/name",
                                           vibe.id, util::explain_failure("the repository list", std::move(list).error())));
    // An entry with an empty slug is skipped even when its id matches, as it would give a name no
    // later call could use.
    for (const auto& repo : *list)
        if (!repo.slug.empty() && platform::text::equal_ignoring_ascii_case(repo.id, vibe.repository_id))
            return repo.slug;
    return std::unexpected(
        fmt::format("could not tell which repository vibe {} is in — pass `repo` as owner/name", vibe.id));
}

} // namespace tallowin::plugins::kilnor_vibes
