#pragma once
// The machine-runtime update status: one process-wide record behind one lock,
// shared by the update checker, the local machine drivers and the settings
// window. Part of it is loaded from files of the machine folders in use; it
// is loaded again whenever those folders change.

#include "base/error.hpp"

#include <cstdint>
#include <compare>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tallowin::machines {

struct RuntimeVersion {
    std::uint32_t major = 0, minor = 0, patch = 0;
    friend auto operator<=>(const RuntimeVersion&, const RuntimeVersion&) = default;
};

// The last look for a newer release.
struct LastLook {
    std::int64_t at_unix_s = 0;
    bool succeeded = false;
    std::string message;
    friend bool operator==(const LastLook&, const LastLook&) = default;
};

// (machine image folder, machines folder).
struct FolderPair {
    std::filesystem::path images;
    std::filesystem::path machines;
    friend bool operator==(const FolderPair&, const FolderPair&) = default;
};

enum class CheckerState : std::uint8_t { Idle, Looking };

struct UpdateStatusFields {
    CheckerState checker = CheckerState::Idle;
    std::optional<RuntimeVersion> pinned;
    std::vector<RuntimeVersion> accepted; // ascending
    std::map<std::string, RuntimeVersion> booted; // machine name → the release it booted
    std::optional<LastLook> last_look;
    bool auto_update = true;
    std::optional<FolderPair> loaded_for;
    // Releases running machines use, by ticket: those are kept.
    std::vector<std::pair<std::uint64_t, RuntimeVersion>> leases;
};

// Where the record's loaded parts come from; the update subsystem supplies
// the release files' readers.
struct UpdateLoaders {
    std::function<FolderPair()> folders;
    // The record of the last look (UpdateState), none when there was none.
    std::function<std::optional<LastLook>(const std::filesystem::path& images)> last_look;
    // The releases the trust file accepts for the folders, or why it cannot be read.
    std::function<base::Result<std::vector<RuntimeVersion>>(const FolderPair&)> accepted_releases;
    std::function<bool()> auto_update;

    // The real folders and settings file; release readers that find nothing yet.
    [[nodiscard]] static UpdateLoaders system();
};

class VortelUpdateStatus {
public:
    explicit VortelUpdateStatus(UpdateLoaders loaders);

    // Loads the files again when the machine folders changed; the automatic-update switch.
    bool refresh();
    // After [machines] was written: the loaded parts follow the folders in use
    // and the switch takes the written value.
    void switch_written(bool auto_update);

    [[nodiscard]] UpdateStatusFields snapshot() const;

    // The fields as a machine of `folders` sees them: loaded again when they
    // were loaded for other folders, or when `reload`; `auto_update`, when
    // given, becomes the switch.
    UpdateStatusFields for_folders(const FolderPair& folders, std::optional<bool> auto_update = {},
                                   bool reload = false);
    // A running machine's hold on its release; the ticket gives it back.
    [[nodiscard]] std::uint64_t lease(const FolderPair& folders, const RuntimeVersion& version);
    void end_lease(std::uint64_t ticket);

private:
    void reload_if_moved(const FolderPair& now); // under the lock

    UpdateLoaders loaders_;
    mutable std::mutex mutex_;
    std::uint64_t next_ticket_ = 1;
    UpdateStatusFields fields_;
};

// The process-wide record.
[[nodiscard]] VortelUpdateStatus& update_status();

} // namespace tallowin::machines
