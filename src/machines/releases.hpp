#pragma once
// Releases of the vortel runtime a local machine boots: the release this
// build pins, which release a disk boots, and the module's bytes, taken
// from the images folder when a checked copy is there and downloaded from
// the release host (and checked against its digest) when not.

#include "machines/updates/versions.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallowin::plugins {
struct SurfaceError;
}

namespace tallowin::machines {

// "=v" is exact; "^v" or a bare "v" accepts compatible newer releases.
struct VersionRequirement {
    RuntimeVersion version;
    bool exact = false;
    [[nodiscard]] bool satisfied_by(const RuntimeVersion& v) const;
};

// The release record this build pins.
struct VortelLock {
    std::string pinned_digest; // 64 lower-case hex digits; empty: this build names no release
    std::string release_base;  // the release host, without a trailing "/"
    std::optional<std::pair<RuntimeVersion, std::string>> previous; // an earlier release and its digest
    std::string ca_file; // extra trust for the release host; empty in a shipped build
    VersionRequirement accepts;
    RuntimeVersion pinned_version;

    // This build's record, from its build settings.
    [[nodiscard]] static VortelLock pinned();
    // Whether this build names a release at all; when it names none, local
    // machines boot the built-in machine unless the settings name an image.
    [[nodiscard]] bool pins_release() const { return !pinned_digest.empty(); }
};

// What the machines' release file keeps of one disk.
struct DiskRecord {
    std::optional<std::string> booted; // the release it last booted, as text
    std::vector<RuntimeVersion> rejected;
};

// Release version text to the digest this computer accepted for it.
using AcceptedReleases = std::map<std::string, std::string, std::less<>>;

namespace releases {
[[nodiscard]] std::optional<RuntimeVersion> parse_version(std::string_view text);
// The versions of the texts that parse, in order.
[[nodiscard]] std::vector<RuntimeVersion> parse_versions(const std::vector<std::string>& texts);
[[nodiscard]] std::string version_text(const RuntimeVersion& v);
// Writes `bytes` to "<path>.part", flushed, and renames it over `path`
// (flushing the folder), making the folders it needs; the sentence why not.
// A failure leaves the old file and no ".part".
[[nodiscard]] std::expected<void, std::string> store_file(const std::filesystem::path& path, std::string_view bytes);
// The release a disk boots: the newest usable one with automatic updates on,
// the one it booted last with them off, else the pinned one.
[[nodiscard]] RuntimeVersion choose(const VortelLock& lock, bool auto_update, const std::vector<RuntimeVersion>& usable,
                                    const DiskRecord& disk);
} // namespace releases

struct RuntimeModule {
    // The module of `version`: the checked copy in `images_dir`, or
    // downloaded, checked and kept there; the sentence when it cannot be had.
    // `ca_file` adds trust for the release host (tests).
    [[nodiscard]] static std::expected<std::vector<std::uint8_t>, std::string>
    load(const std::filesystem::path& images_dir, const VortelLock& lock, const AcceptedReleases& accepted,
         const RuntimeVersion& version, const std::string& ca_file = {});
};

// A running machine's hold on the release it runs, given back when dropped.
class UpdatesState;
class ReleaseLease {
  public:
    ReleaseLease(UpdatesState& updates, const FolderPair& folders, const RuntimeVersion& version);
    ReleaseLease(ReleaseLease&& other) noexcept
        : updates_(other.updates_), ticket_(std::exchange(other.ticket_, 0)) {}
    ReleaseLease& operator=(ReleaseLease&&) = delete;
    ReleaseLease(const ReleaseLease&) = delete;
    ~ReleaseLease();

  private:
    UpdatesState* updates_;
    std::uint64_t ticket_;
};

// A whole component file, or "<path> could not be read: <why>".
[[nodiscard]] std::expected<std::string, std::string> read_component(const std::filesystem::path& path,
                                                                     std::uintmax_t cap);

// A blocking GET of `url` whose body may be at most `cap` bytes.
[[nodiscard]] std::expected<std::string, plugins::SurfaceError> fetch_bytes(const std::string& url, std::size_t cap,
                                                                            std::chrono::seconds timeout,
                                                                            const std::string& ca_file = {});

} // namespace tallowin::machines
