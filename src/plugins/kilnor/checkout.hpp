#pragma once
// Read-only questions to git about the operator's checkout: which forge
// repository a folder belongs to, its branch and head, and whether one
// commit contains another. Each answer is a value or one sentence for the AI.

#include "plugins/util/child.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::plugins::kilnor {

template <class T> using GitResult = std::expected<T, std::string>;

struct CheckoutInfo {
    std::string repository; // owner/name on this Meridel's forge
    std::string remote;     // the git remote it came from
    std::filesystem::path top_level;
    std::optional<std::string> branch; // none on a detached HEAD
    std::optional<std::string> head;   // none before the first commit
    util::ChildConfiner confine;       // how git reads it, as it was read
};

// 40 or 64 hex digits of either case: a SHA-1 or SHA-256 commit id.
[[nodiscard]] bool is_full_commit(std::string_view text);

// "exit code: {code}", in hex when its high bit is set (a status word).
[[nodiscard]] std::string git_exit_status(std::uint32_t code);

// "git -C {folder} {args}" without prompts or optional locks, at most 10 s,
// confined by `confine` when one is given: its output without trailing white
// space, or git's complaint on one line.
[[nodiscard]] GitResult<std::string> git_run_in(const std::filesystem::path& folder,
                                                const std::vector<std::string>& args,
                                                const util::ChildConfiner& confine);

// The checkout around `folder`; its forge remote is "origin" when that is one.
// Every git of it, then and later, runs confined by `confine`.
[[nodiscard]] GitResult<CheckoutInfo> read_checkout(const std::filesystem::path& folder, std::string_view forge_base,
                                                    const util::ChildConfiner& confine);

// Whether `older` is an ancestor of `newer` in the checkout; every failure
// reads as false.
[[nodiscard]] bool is_ancestor(const CheckoutInfo& checkout, std::string_view older, std::string_view newer);

} // namespace tallowin::plugins::kilnor
