#pragma once
// The two catalog operations of the store thread: listing both catalogs, and
// installing one kestrin from one of them, checked whole before anything
// touches the disk. Both block the calling thread on their gRPC calls.

#include "kestrin/catalog/access.hpp"
#include "kestrin/host/records.hpp"

#include "grpc-channel/channel.hpp"

#include <array>
#include <chrono>
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::kestrin::catalog {

struct AvailableKestrin;
struct PulledKestrin;

inline constexpr std::size_t kMaxListed = 500;
inline constexpr std::size_t kMaxListedManifestBytes = 256 * 1024;

inline constexpr std::string_view kDifferentKestrin = "the catalog sent a different kestrin from the one asked for";
inline constexpr std::string_view kNoPublishedVersion = "the catalog didn't say which published version this is";
inline constexpr std::string_view kDescriptionBroken = "its description didn't arrive intact";
inline constexpr std::string_view kModuleBroken = "it didn't arrive intact";
inline constexpr std::string_view kNeedsServer = "it keeps its rules on a server, which tallowin can't run";

// The entries a listing shows: blank repositories skipped, at most 500 kept,
// each manifest read when it is small enough (and kept as text either way).
[[nodiscard]] std::vector<CatalogEntry> entries_of(const std::vector<AvailableKestrin>& kestrins);

struct Refreshed {
    std::array<CatalogListing, 2> listings; // the Meridel's catalog first
    bool answered = false;                  // at least one catalog answered
};
// A `stop` asked cancels the call in progress, here and in pull.
[[nodiscard]] Refreshed refresh(const CatalogAccess& access, const rpc_channel::ChannelOptions& options = {},
                                std::stop_token stop = {});

// "<scope>-<name>-<12 hex>": one folder per scope and repository.
[[nodiscard]] std::string folder_name(CatalogScope scope, std::string_view repository);

// Fetches and installs into its folder under `installed_dir`.
[[nodiscard]] std::expected<InstalledKestrin, std::string> pull(const CatalogAccess& access,
                                                                const std::filesystem::path& installed_dir,
                                                                CatalogScope scope, std::string_view repository,
                                                                const rpc_channel::ChannelOptions& options = {},
                                                                std::stop_token stop = {});

// The checks and the writing of a pull whose reply has arrived.
[[nodiscard]] std::expected<InstalledKestrin, std::string> install(PulledKestrin pulled,
                                                                   const std::filesystem::path& installed_dir,
                                                                   CatalogScope scope, std::string_view repository,
                                                                   std::chrono::system_clock::time_point now);

// RFC 3339 in UTC, "+00:00", the fraction only when not zero (3, 6 or 9 digits).
[[nodiscard]] std::string stamp_text(std::chrono::system_clock::time_point when);
// Writes the stamp; a failure is ignored (the next check comes sooner).
void stamp_checked(const std::filesystem::path& path, std::chrono::system_clock::time_point when);

} // namespace tallowin::kestrin::catalog
