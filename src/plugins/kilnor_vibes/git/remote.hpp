#pragma once
// The git runs that reach the forge with the Meridel's token: pushing the
// operator's branch, and fetching a target to find where a branch forked.

#include "plugins/kilnor_vibes/git/settings.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tallowin::plugins::kilnor {
struct CheckoutInfo;
}

namespace tallowin::plugins::kilnor_vibes {

struct PatOrigin;

// Pushes `commit` to the forge's `branch`; on failure git's words (token
// removed) and that nothing was opened.
[[nodiscard]] std::expected<void, std::string> git_push_branch(const GitSettings& git,
                                                               const std::filesystem::path& folder,
                                                               const PatOrigin& origin, std::string_view branch,
                                                               std::string_view commit, const PatSession& session);

struct MergeBase {
    std::string base;
    std::optional<std::string> note; // why the base is only the forge's tip
};

// Where `head` forked from `target` in the checkout, fetching the target
// first when the checkout lacks the forge's tip. Never fails: without an
// answer the base is the tip, and the note says why.
struct MergeBaseAsk {
    std::string_view head;
    std::string_view branch;
    std::string_view target;
    std::string_view tip; // the forge's commit of `target`
    std::string_view repository;
};
[[nodiscard]] MergeBase git_fetch_for_merge_base(const GitSettings& git, const kilnor::CheckoutInfo* checkout,
                                                 const MergeBaseAsk& ask, const PatSession& session);

// The branch's commit in the checkout: HEAD when it is the current branch,
// else its ref; none when the checkout lacks it.
[[nodiscard]] std::optional<std::string> local_branch_head(const kilnor::CheckoutInfo& checkout,
                                                           std::string_view branch);

} // namespace tallowin::plugins::kilnor_vibes
