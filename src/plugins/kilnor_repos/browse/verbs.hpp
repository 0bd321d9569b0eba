#pragma once
// The read-only verbs that find the AI its way on the forge without a
// checkout: repositories, one's overview, folders, files, commits and
// recent changes.

#include "plugins/kilnor_repos/dispatch.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tallowin::plugins::kilnor_repos {

[[nodiscard]] Answer repos(const KilnorApi& api, const base::json::Value& args);
[[nodiscard]] Answer repo(const KilnorApi& api, const base::json::Value& args);
[[nodiscard]] Answer tree(const KilnorApi& api, const base::json::Value& args);
[[nodiscard]] Answer read_file(const KilnorApi& api, const base::json::Value& args);
[[nodiscard]] Answer commits(const KilnorApi& api, const base::json::Value& args);
[[nodiscard]] Answer recent_changes(const KilnorApi& api, const base::json::Value& args);

// Whether the lower-cased query is in the slug, display name or description.
[[nodiscard]] bool matches_query(const records::Repository& repository, std::string_view lowered_query);

// A window of a file's numbered lines from `start_line` (≥ 1) within
// `max_chars` (200 to 3,800), naming the call that shows the next window.
[[nodiscard]] std::string render_blob(const records::Blob& blob, std::string_view slug,
                                      const std::optional<std::string>& ref, std::uint64_t start_line,
                                      std::uint64_t max_chars);
[[nodiscard]] std::string read_file_error(std::string_view slug, std::string_view path, SurfaceError error);

} // namespace tallowin::plugins::kilnor_repos
