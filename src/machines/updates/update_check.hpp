#pragma once
// The look for a newer vortel release, on its own thread: the release list,
// the choice, the download, the checks and the trial as a machine, then the
// module kept, its digest accepted and the modules nothing needs removed.

#include "machines/updates/updates_state.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::machines {

struct UpdateTrust;

struct CheckJob {
    CheckDone done; // dropped last, so that every handle sees the end
    FolderPair dirs;
    VortelLock lock;
    std::string ca_file;
    std::function<std::uint64_t()> now;
    UpdatesState* updates = nullptr; // where the end is published
};

namespace vortel_updates {

// Every ending writes the state file and publishes the outcome.
void run_check(CheckJob job);

// The version texts of a release list; none when the text is not one.
[[nodiscard]] std::optional<std::vector<std::string>> read_release_list(std::string_view text);

// The releases the machines of `machines_dir` last booted.
[[nodiscard]] std::vector<RuntimeVersion> in_use_releases(const std::filesystem::path& machines_dir);

// Removes the modules of accepted releases older than `newest` that neither
// the lock nor a disk needs; the trust file keeps them.
void prune_releases(const FolderPair& dirs, const VortelLock& lock, const UpdateTrust& trust,
                    const RuntimeVersion& newest);

} // namespace vortel_updates
} // namespace tallowin::machines
