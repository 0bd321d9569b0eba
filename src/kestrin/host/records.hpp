#pragma once
// The two files that keep what the user decided about kestrins: grants.json
// in the kestrins folder (every consent given) and install.json in each
// kestrin installed from a catalog (where it came from and what was fetched).
// A damaged file is unreadable as a whole; nothing of it is kept.

#include "kestrin-runtime/manifest.hpp"

#include "base/error.hpp"
#include "base/json.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tallowin::kestrin {

inline constexpr std::size_t kMaxGrantsFileBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxRecordBytes = 256 * 1024;
// Older grants kept per kestrin beside the newest one.
inline constexpr std::size_t kOlderGrantsKept = 7;

struct GrantRecord {
    std::string source; // "folder:<path>" or "host:<name>"
    std::string slug;
    std::string digest; // of what the build asked for
    std::vector<std::string> capabilities;
    std::vector<std::string> host_calls;
    std::vector<std::string> image_hosts;
    std::string granted_at;
    std::vector<std::string> granted;
    std::vector<std::string> granted_verbs;
    std::string title;
    friend bool operator==(const GrantRecord&, const GrantRecord&) = default;
};

struct StoreFile {
    std::uint32_t version = 1;
    std::vector<GrantRecord> grants;
};

struct InstallRecord {
    std::string scope; // "public" or "workspace"
    std::string repository;
    std::string reference;
    std::string manifest_digest;
    std::string config_digest;
    std::string wasm_digest;
    std::string slug;
    std::string title;
    std::string installed_at;
    friend bool operator==(const InstallRecord&, const InstallRecord&) = default;
};

struct InstalledKestrin {
    kestrin_runtime::Manifest manifest;
    std::filesystem::path folder;
    InstallRecord record;
};

// "YYYY-MM-DDTHH:MM:SSZ" in UTC.
[[nodiscard]] std::string time_text(std::chrono::system_clock::time_point when);

[[nodiscard]] base::Result<StoreFile> parse_grants(std::string_view text);
[[nodiscard]] base::Result<InstallRecord> parse_install_record(std::string_view text);
// Pretty-printed, keys in their fixed order.
[[nodiscard]] std::string grants_text(const std::vector<GrantRecord>& grants);
[[nodiscard]] std::string install_record_text(const InstallRecord& record);

// What the grants file gave at start.
struct LoadedGrants {
    std::vector<GrantRecord> grants;
    bool unreadable = false; // it exists but could not be used
};
// Logs why a file that exists could not be used.
[[nodiscard]] LoadedGrants load_grants(const std::filesystem::path& path);

// A file of at most 256 KiB; none when it cannot be read or holds more.
[[nodiscard]] std::optional<std::string> read_capped(const std::filesystem::path& path);

// The installed kestrins: direct sub-folders (links passed over) with a
// readable install record of a known scope and a readable manifest, sorted by
// lower-cased title, then by folder.
[[nodiscard]] std::vector<InstalledKestrin> list_installed(const std::filesystem::path& installed_dir);

// Lower case by the Unicode rules of the Latin, Greek and Cyrillic letters;
// other characters stay.
[[nodiscard]] std::string lower_title(std::string_view text);

} // namespace tallowin::kestrin

template <>
struct base::json::Record<tallowin::kestrin::GrantRecord> {
    using T = tallowin::kestrin::GrantRecord;
    static constexpr std::string_view name = "GrantRecord";
    static constexpr auto fields = std::tuple{
        field("source", &T::source),
        field("slug", &T::slug),
        field("digest", &T::digest),
        field("capabilities", &T::capabilities),
        field("hostCalls", &T::host_calls, Default),
        field("imageHosts", &T::image_hosts, Default),
        field("grantedAt", &T::granted_at, Default),
        field("granted", &T::granted, Default),
        field("grantedVerbs", &T::granted_verbs, Default),
        field("title", &T::title, Default),
    };
};

template <>
struct base::json::Record<tallowin::kestrin::StoreFile> {
    using T = tallowin::kestrin::StoreFile;
    static constexpr std::string_view name = "StoreFile";
    static constexpr auto fields = std::tuple{
        field("version", &T::version),
        field("grants", &T::grants, Default),
    };
};

template <>
struct base::json::Record<tallowin::kestrin::InstallRecord> {
    using T = tallowin::kestrin::InstallRecord;
    static constexpr std::string_view name = "InstallRecord";
    static constexpr auto fields = std::tuple{
        field("scope", &T::scope),
        field("repository", &T::repository),
        field("reference", &T::reference),
        field("manifestDigest", &T::manifest_digest),
        field("configDigest", &T::config_digest),
        field("wasmDigest", &T::wasm_digest),
        field("slug", &T::slug),
        field("title", &T::title),
        field("installedAt", &T::installed_at, Default),
    };
};
