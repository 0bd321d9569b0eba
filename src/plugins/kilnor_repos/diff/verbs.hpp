#pragma once
// The read-only verbs that show what changed: one commit with its diff,
// the diff between two refs, and the branches and tags to name them by.

#include "plugins/kilnor_repos/dispatch.hpp"

#include <cstddef>

namespace tallowin::plugins::kilnor_repos {

[[nodiscard]] Answer commit(const KilnorApi& api, const base::json::Value& args);
[[nodiscard]] Answer branches(const KilnorApi& api, const base::json::Value& args);
[[nodiscard]] Answer compare(const KilnorApi& api, const base::json::Value& args);

// `max_chars` of a diff: 3,500 when not given, kept within 200 to 3,800.
[[nodiscard]] base::Result<std::size_t> diff_chars_arg(const base::json::Value& args);

} // namespace tallowin::plugins::kilnor_repos
