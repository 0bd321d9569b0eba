#pragma once
// The argument checks vibe creation and its siblings share: branch names,
// improvement numbers, repository paths and owner/name slugs. Each gives the
// cleaned value or the one sentence the AI reads.

#include "base/json.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallowin::plugins::kilnor_vibes {

struct RefSummary;

// A character git refuses in ref names: control, white space or one of ~^:?*[\.
[[nodiscard]] bool has_bad_ref_char(std::string_view name);

// ("owner", "name/…") split at the first "/"; none without one.
[[nodiscard]] std::optional<std::pair<std::string_view, std::string_view>> split_owner_name(std::string_view text);

// An owner or a name of a forge repository as a push URL may carry it.
[[nodiscard]] bool is_repo_name_part(std::string_view text);

// The refusal to hand the Meridel's token to `origin`, `reason` saying why.
[[nodiscard]] std::string pat_refusal(std::string_view origin, std::string_view reason, std::string_view repository);

// The branch name without "refs/heads/", or "`{label}` is not a valid branch name: `…`".
[[nodiscard]] std::expected<std::string, std::string> check_branch_name(std::string_view label, std::string_view text);

// The improvement numbers of `closes` in first-seen order, each once.
[[nodiscard]] std::expected<std::vector<std::uint64_t>, std::string> parse_closes(const base::json::Value& args);

// A path inside the repository, trimmed.
[[nodiscard]] std::expected<std::string, std::string> check_repo_path(std::string_view text);

// Whether a vibe of this status still counts as open (all but merged and closed).
[[nodiscard]] bool vibe_is_open(std::string_view status);

// The branch a new vibe targets when none was given: the forge's default, else main.
[[nodiscard]] std::expected<std::string, std::string> default_target_branch(std::string_view reported);

// The commit of the branch in the forge's branch list; none when absent or empty.
[[nodiscard]] std::optional<std::string> branch_tip(std::span<const RefSummary> branches,
                                                    std::string_view name);

} // namespace tallowin::plugins::kilnor_vibes
