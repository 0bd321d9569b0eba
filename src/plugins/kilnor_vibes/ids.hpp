#pragma once
// The vibe a verb is about, however the AI names it (an id in any case, or a
// link to the vibe's page), and the thread a comment belongs to.

#include "plugins/kilnor/code/records.hpp"

#include "base/error.hpp"
#include "base/json.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::plugins::kilnor_vibes {

// `vibe` (or `id` when `vibe` is absent or null): the vibe's UUID in small letters.
[[nodiscard]] base::Result<std::string> vibe_argument(const base::json::Value& args);

// The first comment of the thread holding comment `id`; none when a parent
// is missing or the thread is longer than 32 links.
[[nodiscard]] const kilnor_code::Comment* comment_thread_root(const std::vector<kilnor_code::Comment>& comments,
                                                              std::string_view id);

// "12-15", or "12" when the end is not past the start.
[[nodiscard]] std::string line_range(std::int64_t start, std::int64_t end);

} // namespace tallowin::plugins::kilnor_vibes
