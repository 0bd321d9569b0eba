#pragma once
// The files whose change makes a watched kestrin a new build, and their
// fingerprint: file metadata only, so taking one reads no file's contents.

#include "kestrin/source/messages.hpp"

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace tallowin::kestrin::source {

// At most this many modules are stamped in a kestrin's folder and in its `dist`.
inline constexpr std::size_t kModulesPerFolder = 16;

struct FileStamp {
    std::filesystem::path path;
    std::uintmax_t size = 0;                          // 0 when its metadata cannot be read
    std::optional<std::pair<std::int64_t, long>> modified; // seconds and nanoseconds
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
using Fingerprint = std::vector<FileStamp>;

// kestrin.json, the first 16 modules by path directly in the folder, the same
// in its `dist`, then the key's own module: those that are files, each once.
[[nodiscard]] std::vector<std::filesystem::path> build_files(const WatchKey& key);
[[nodiscard]] Fingerprint fingerprint(const WatchKey& key);

// The path without its last component; none when it ends in a root.
[[nodiscard]] std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path);
// The last component is exactly "kestrin.json".
[[nodiscard]] bool is_manifest_name(const std::filesystem::path& path);
// The last component is text ending in ".wasm" in any letter case, with
// something before the dot.
[[nodiscard]] bool is_module_name(const std::filesystem::path& path);

} // namespace tallowin::kestrin::source
