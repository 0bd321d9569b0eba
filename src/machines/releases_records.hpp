#pragma once
// The files that say which vortel releases a local machine may boot: the
// trust file of the images folder (releases this computer accepted, with the
// digest it accepted, and releases it refused, with why), and each disk's
// record beside the disk (the release it last booted, the releases that
// would not start on it). A missing file reads as empty.

#include "machines/releases.hpp"

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::machines {

struct UpdateTrust {
    AcceptedReleases accepted;                                // version text → digest
    std::map<std::string, std::string, std::less<>> rejected; // version text → reason

    // `vortel-trust.toml` of `images_dir`; the sentence when it does not read.
    [[nodiscard]] static std::expected<UpdateTrust, std::string> load(const std::filesystem::path& images_dir);
    [[nodiscard]] std::expected<void, std::string> save(const std::filesystem::path& images_dir) const;
    // Loads, marks `version` refused for `reason` and saves, under one
    // process-wide lock so that two writers never lose each other's entries.
    [[nodiscard]] static std::expected<UpdateTrust, std::string>
    reject(const std::filesystem::path& images_dir, const RuntimeVersion& version, std::string reason);
    // The same for an acceptance; a release accepted before keeps its first digest.
    [[nodiscard]] static std::expected<UpdateTrust, std::string>
    accept(const std::filesystem::path& images_dir, const RuntimeVersion& version, std::string digest);
    [[nodiscard]] std::optional<std::string> accepted_sha256(const RuntimeVersion& version) const;
    [[nodiscard]] bool is_rejected(const RuntimeVersion& version) const;
};

namespace releases {
// `text` as a TOML basic string, quotes included.
[[nodiscard]] std::string toml_quoted(std::string_view text);
// "<path> does not read (<the first line of why>)".
[[nodiscard]] std::string does_not_read(const std::filesystem::path& path, std::string_view why);
// The records of one disk: `<name>.vortel.toml` in the machines folder.
[[nodiscard]] std::filesystem::path disk_record_path(const std::filesystem::path& machines_dir, std::string_view name);
// Never fails: a record that does not read is logged and read as empty.
[[nodiscard]] DiskRecord read_disk_record(const std::filesystem::path& machines_dir, std::string_view name);
[[nodiscard]] std::expected<void, std::string> save_disk_record(const std::filesystem::path& machines_dir,
                                                                std::string_view name, const DiskRecord& record);
// `vortel-<version>.wasm` in `images_dir`.
[[nodiscard]] std::filesystem::path module_path(const std::filesystem::path& images_dir, const RuntimeVersion& version);
} // namespace releases

} // namespace tallowin::machines
