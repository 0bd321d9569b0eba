#pragma once
// held.json: the results the user clicked for that wait for the budget to
// allow a call, kept beside chat.jsonl so that quitting meanwhile loses none.
// The whole set is written (0600, atomically) each time it changes.

#include "daemon/tools/trigger.hpp"

#include <filesystem>
#include <vector>

namespace tallowin::daemon {

inline constexpr std::string_view kHeldResultsName = "held.json";

// The results `file` holds; none when it is missing. A file that cannot be
// read is set aside for the user, and the log says so.
[[nodiscard]] std::vector<ToolResultMsg> load_held_results(const std::filesystem::path& file);

// Writes the set; a failure is logged, and the results stay held in memory.
void save_held_results(const std::filesystem::path& file, const std::vector<ToolResultMsg>& held);

} // namespace tallowin::daemon
