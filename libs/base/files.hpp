#pragma once
// Atomic file writes and the set-aside of unreadable files: one helper for all.

#include "base/error.hpp"

#include <filesystem>
#include <span>
#include <string_view>

namespace base {

struct WriteOptions {
    // Ending of the temporary name in the same folder, without the dot: the
    // file "session.json" is written through "session.json.tmp" by default.
    std::string_view temp_ending = "tmp";
    // A whole temporary file name in the same folder instead ("." + name + pid +
    // counter + random, for files several writers may save at once). Such a
    // name is created exclusively: an existing file of that name is an error.
    std::string_view temp_name = {};
    // Permission bits of a new file (0600 for private files such as scrollback).
    std::filesystem::perms mode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                  std::filesystem::perms::group_read | std::filesystem::perms::others_read;
};

// Writes to "<path>.<temp_ending>", flushes and fsyncs it, renames it over `path`
// and fsyncs the folder, so a reader sees the old file or the new one, never a torn one.
[[nodiscard]] Result<void> write_file_atomic(const std::filesystem::path& path, std::span<const std::byte> bytes,
                                             const WriteOptions& options = {});
[[nodiscard]] Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view text,
                                             const WriteOptions& options = {});

// Moves an unparsable file aside ("session.json" → "session.json.unreadable"),
// replacing an older set-aside copy. Returns the new path.
[[nodiscard]] Result<std::filesystem::path> set_aside_unreadable(const std::filesystem::path& path);

// The error code of read_file when the file does not exist.
inline constexpr std::string_view kNotFound = "not_found";

// Reads a whole file; refuses files larger than `max_bytes`. A missing file
// fails with the code kNotFound; other failures carry the system's sentence.
[[nodiscard]] Result<std::string> read_file(const std::filesystem::path& path,
                                            std::uintmax_t max_bytes = std::uintmax_t(1) << 30);

} // namespace base
