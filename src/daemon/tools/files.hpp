#pragma once
// The Daemon's file tools: read text files (keeping a clipped copy of each
// for the brain's context), write files, delete files and empty folders.
// Each path gets a line of its own, so one bad path hides none of the others.

#include "daemon/brain/context.hpp"
#include "daemon/brain/tool_call.hpp"
#include "daemon/tools/command.hpp"

namespace tallowin::daemon::tools {

inline constexpr std::size_t kLoadedTextCap = 16 * 1024;
inline constexpr std::size_t kLoadedEntries = 32;
inline constexpr std::size_t kLoadedTotal = 64 * 1024;
inline constexpr std::uintmax_t kReadCap = 1024 * 1024;

// `loaded` may be none: the files are read all the same.
[[nodiscard]] ToolOutcome read_file(const ReadFile& call, LoadedFiles* loaded);
[[nodiscard]] ToolOutcome write_file(const WriteFile& call);
[[nodiscard]] ToolOutcome delete_file(const DeleteFile& call);

} // namespace tallowin::daemon::tools
