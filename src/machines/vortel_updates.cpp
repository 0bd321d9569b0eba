/*
 * Keeps one record of release status in memory and fills its loaded part through replaceable
 * loader functions. Callers that name or look up folders pass through one reload check under the
 * mutex, so files are read only when the folders differ from the last load or a reload is forced.
 * Leases sit in the same record but survive reloads.
 */
#include "machines/vortel_updates.hpp"

#include "machines/releases_records.hpp"

#include "config.hpp"
#include "paths.hpp"

#include <algorithm>

namespace tallowin::machines {

UpdateLoaders UpdateLoaders::system() {
    return UpdateLoaders{
        .folders = [] {
            auto [images, machines] = paths::machine_store_dirs();
            return FolderPair{std::move(images), std::move(machines)};
        },
        .last_look = [](const std::filesystem::path&) { return std::optional<LastLook>(); },
        .accepted_releases =
            [](const FolderPair& folders) -> base::Result<std::vector<RuntimeVersion>> {
            auto trust = UpdateTrust::load(folders.images);
            if (!trust) return base::fail(std::move(trust).error());
            return releases::usable(folders.images, VortelLock::pinned(), *trust);
        },
        .auto_update = [] { return config::machines_auto_update(); },
    };
}

VortelUpdateStatus::VortelUpdateStatus(UpdateLoaders loaders) : loaders_(std::move(loaders)) {}

// Runs with mutex_ held, loaders included, so a loader that calls back into this record would
// deadlock.
void VortelUpdateStatus::reload_if_moved(const FolderPair& now) {
    if (fields_.loaded_for && *fields_.loaded_for == now) return;
    fields_.last_look = loaders_.last_look(now.images);
    auto accepted = loaders_.accepted_releases(now);
    // An error becomes an empty list, which stays until the folders change or a reload is forced.
    fields_.accepted = accepted ? std::move(*accepted) : std::vector<RuntimeVersion>{};
    std::ranges::sort(fields_.accepted);
    fields_.auto_update = loaders_.auto_update();
    // Set last: if a loader throws, the next call for these folders loads again.
    fields_.loaded_for = now;
}

bool VortelUpdateStatus::refresh() {
    const FolderPair now = loaders_.folders();
    std::lock_guard lock(mutex_);
    reload_if_moved(now);
    return fields_.auto_update;
}

void VortelUpdateStatus::switch_written(bool auto_update) {
    const FolderPair now = loaders_.folders();
    std::lock_guard lock(mutex_);
    reload_if_moved(now);
    // Must follow the reload, which would overwrite the switch with the loader's value.
    fields_.auto_update = auto_update;
}

UpdateStatusFields VortelUpdateStatus::for_folders(const FolderPair& folders, std::optional<bool> auto_update,
                                                   bool reload) {
    std::lock_guard lock(mutex_);
    if (reload) fields_.loaded_for.reset();
    reload_if_moved(folders);
    if (auto_update) fields_.auto_update = *auto_update;
    return fields_;
}

std::uint64_t VortelUpdateStatus::lease(const FolderPair& folders, const RuntimeVersion& version) {
    std::lock_guard lock(mutex_);
    reload_if_moved(folders);
    const std::uint64_t ticket = next_ticket_++;
    fields_.leases.emplace_back(ticket, version);
    return ticket;
}

void VortelUpdateStatus::end_lease(std::uint64_t ticket) {
    std::lock_guard lock(mutex_);
    // Matches the ticket, not the version: with tickets 1 and 2 on one release, ending 1 leaves 2
    // holding it. An unknown ticket removes nothing.
    std::erase_if(fields_.leases, [&](const auto& lease) { return lease.first == ticket; });
}

// Copies without loading, so before any load it gives the defaults.
UpdateStatusFields VortelUpdateStatus::snapshot() const {
    std::lock_guard lock(mutex_);
    return fields_;
}

VortelUpdateStatus& update_status() {
    static VortelUpdateStatus status(UpdateLoaders::system());
    return status;
}

} // namespace tallowin::machines
