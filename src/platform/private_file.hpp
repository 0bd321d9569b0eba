#pragma once
// Files that hold the user's data, written in place: created 0600, never
// through a symbolic link planted at their name.

#include "base/error.hpp"

#include <filesystem>
#include <string_view>

namespace tallowin::platform {

// The error code when the file could not be opened (before anything was written).
inline constexpr std::string_view kOpenFailed = "open";

// Appends the bytes, creating the file when it is missing: all of them or,
// when a write fails part-way (a full disk), none, the file cut back to its
// old length. A last line left without its line feed by an earlier crash is
// ended before the new bytes, so a torn line never spoils the next.
[[nodiscard]] base::Result<void> append_private_file(const std::filesystem::path& path, std::string_view bytes);

// Creates the file only when nothing has that name; a taken name fails with
// the code "exists".
[[nodiscard]] base::Result<void> create_private_file(const std::filesystem::path& path, std::string_view bytes);

// The mode a new ordinary file of this process gets: 0666 less the umask.
[[nodiscard]] std::filesystem::perms ordinary_file_mode();

} // namespace tallowin::platform
