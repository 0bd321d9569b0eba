#pragma once
// How a commit's or a comparison's diff is laid out for the AI: the file
// list, then as many file sections as fit in what is left of one answer,
// with a mark wherever something was left out and the argument that shows it.

#include "hub/kilnor_repos/records_diff.hpp"
#include "plugins/kilnor_repos/api.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::plugins::kilnor_repos {

// Appends the diff of `files` to `text`, whose length so far counts against
// the budget; `path` picks one file, `cut_short` says the forge listed only
// the first files.
void render_diff(std::string& text, const std::vector<records::FileDiff>& files,
                 const std::optional<std::string>& path, std::size_t max_chars, bool cut_short);

// "3 files · +12 −4".
[[nodiscard]] std::string totals_line(std::size_t files, std::int64_t added, std::int64_t deleted);

[[nodiscard]] std::string render_compare(const records::Compare& compare, std::string_view repo,
                                         const std::optional<std::string>& path, std::size_t max_chars);

// Why base..head could not be shown; a diff over the reply cap sends the AI
// to the browser or to one file at a time.
[[nodiscard]] std::string compare_failure_text(std::string_view base, std::string_view head, const KilnorApi& api,
                                               std::string_view repo, SurfaceError error);

// The sentence for a diff over the reply cap of `cap` bytes: `what` names
// it, `url` shows it in the browser, `hint` the verbs that read it piecewise.
[[nodiscard]] std::string too_large_diff_text(std::string_view what, std::uint64_t cap, std::string_view url,
                                              std::string_view hint);

} // namespace tallowin::plugins::kilnor_repos
