#pragma once
// Scrollback files: `<data>/scrollback/<key>.zst`, one zstd frame (level 3) of
// a tab's rendered output, private to the user (mode 0600).
//
// Several instances may share the folder. Each one holds a lock on
// `instance-<pid>.lock` and lists the keys it keeps in `instance-<pid>.keys`;
// the clean-up never deletes a file another running instance listed.

#include "platform/file_lock.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::scrollback {

inline constexpr const char* kLog = "tallowin::scrollback";

// 1 to 64 ASCII letters, digits, '-' or '_'.
[[nodiscard]] bool valid_key(std::string_view key);

// `<data>/scrollback`, or none without a data folder.
[[nodiscard]] std::optional<std::filesystem::path> folder(const std::optional<std::filesystem::path>& data_dir);
// The file of a key; none for an invalid key or without a data folder. Creates nothing.
[[nodiscard]] std::optional<std::filesystem::path> path(const std::optional<std::filesystem::path>& data_dir,
                                                        std::string_view key);

// The decompressed text; none when missing, unreadable, not zstd, empty or
// larger than anything this program writes (that one is logged, and a file
// that large is not read at all).
[[nodiscard]] std::optional<std::string> load(const std::optional<std::filesystem::path>& data_dir,
                                              std::string_view key);

// The keys of every `<key>.zst` file in the folder.
[[nodiscard]] std::vector<std::string> stored_keys(const std::optional<std::filesystem::path>& data_dir);

// Compresses and writes one file atomically, creating the folder (0700).
// Failures are logged and leave the old file.
void write_file(const std::filesystem::path& file, std::string_view text);

// Registers this instance in a folder: the lock that marks it running and the
// list of keys it keeps.
class Owner {
public:
    explicit Owner(std::filesystem::path folder);
    // Rewrites the list of keys this instance keeps.
    void set_keys(std::span<const std::string> keys);
    [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }
    [[nodiscard]] std::string_view stem() const { return stem_; }

private:
    std::filesystem::path folder_;
    std::string stem_;  // "instance-<pid>"
    std::optional<platform::FileLock> lock_;
};

// Deletes `*.zst.tmp` (left by older versions) and `*.zst` files whose key is not kept, sparing the
// files listed by other running instances; drops the lists of instances that
// are no longer running. `owner`, when given, is this instance's registration.
void prune(const std::filesystem::path& folder, std::span<const std::string> keep, const Owner* owner);

}  // namespace tallowin::scrollback
