#pragma once
// A vibe's change as the AI reads it: the changed files, then the hunks,
// within the `max_chars` it chose, optionally narrowed to one file.

#include "plugins/kilnor/vibes/records.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::plugins::kilnor_vibes {

// The files `path` names: its new or old path, or a new path ending in "/{path}".
[[nodiscard]] std::vector<const FileDiff*> match_changed_file(const std::vector<FileDiff>& files,
                                                              std::string_view path);

[[nodiscard]] std::string diff_text(std::string_view vibe_id, std::string_view repo, const Compare& compare,
                                    const std::optional<std::string>& path, std::size_t max_chars);

} // namespace tallowin::plugins::kilnor_vibes
