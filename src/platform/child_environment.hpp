#pragma once
// The environment a child process starts with.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallowin::platform {

using EnvOverrides = std::vector<std::pair<std::string, std::string>>;

// This process's environment with `overrides` set over it, less the variables
// this program set only for itself (the software renderer's thread cap, the
// compose table cache, the session bus's stand-in, unless the user's own
// environment had them).
[[nodiscard]] std::vector<std::string> child_environment(const EnvOverrides& overrides);

// The same from given parts: `current` entries ("NAME=value"), and the
// environment the process was started with as NUL-separated entries.
[[nodiscard]] std::vector<std::string> child_environment(std::span<const std::string_view> current,
                                                         std::string_view started_with, const EnvOverrides& overrides);

// The null-terminated list of pointers into `texts` that exec and posix_spawn
// take for arguments and environment; valid while `texts` is unchanged.
[[nodiscard]] std::vector<char*> exec_pointers(std::vector<std::string>& texts);

} // namespace tallowin::platform
