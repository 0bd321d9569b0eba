#pragma once
// What the program knows about newer vortel releases for local machines:
// the record of the last look (`vortel-updates.toml`), the releases ready to
// boot, the releases running machines use and the look running now. One
// record for the process behind one lock; machine starts and the settings
// window refresh it before they read it, and a look publishes its end to it.

#include "machines/releases.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallowin::machines {

struct UpdateTrust;

inline constexpr std::string_view kUpdatesLog = "tallowin::machines::vortel_updates";

// The last look for a newer release.
struct UpdateState {
    std::uint64_t checked_at = 0; // seconds since 1970 when it started
    bool ok = false;
    std::string note; // why it failed; empty when ok
    friend bool operator==(const UpdateState&, const UpdateState&) = default;

    // None when there is no file, or when it does not read (logged: a look is due).
    [[nodiscard]] static std::optional<UpdateState> load(const std::filesystem::path& images_dir);
    [[nodiscard]] std::expected<void, std::string> save(const std::filesystem::path& images_dir) const;
};

// A look that runs: open while it runs, closed once it ended; copies share one end.
class CheckHandle {
  public:
    [[nodiscard]] bool ended() const;
    // True when the look ended within `limit`; false also once `stop`, when
    // given, is raised, which is looked at every few milliseconds.
    [[nodiscard]] bool wait_for(std::chrono::milliseconds limit, const std::atomic<bool>* stop = nullptr) const;

  private:
    friend class CheckDone;
    struct Latch;
    explicit CheckHandle(std::shared_ptr<Latch> latch) : latch_(std::move(latch)) {}
    std::shared_ptr<Latch> latch_;
};

// The look's own end of its handles: closing it (or dropping it) ends them all.
class CheckDone {
  public:
    CheckDone();
    CheckDone(CheckDone&&) noexcept = default;
    CheckDone& operator=(CheckDone&&) = delete;
    CheckDone(const CheckDone&) = delete;
    ~CheckDone();
    [[nodiscard]] CheckHandle handle() const { return CheckHandle(latch_); }

  private:
    std::shared_ptr<CheckHandle::Latch> latch_;
};

// SHA-256 of module files, hashed once for each (path, size, change time).
class ModuleDigests {
  public:
    // None when the file cannot be read.
    [[nodiscard]] std::optional<std::string> of(const std::filesystem::path& path);

  private:
    struct Seen {
        std::uintmax_t size = 0;
        std::filesystem::file_time_type changed;
        std::string digest;
    };
    std::mutex mutex_;
    std::map<std::filesystem::path, Seen> seen_;
};

// The releases ready to boot, ascending: accepted, in the lock's range, not
// refused, and kept in `images_dir` with the bytes that were accepted.
[[nodiscard]] std::vector<RuntimeVersion> ready_releases(const std::filesystem::path& images_dir,
                                                         const VortelLock& lock, const UpdateTrust& trust,
                                                         ModuleDigests& digests);

struct UpdatesFields {
    std::optional<CheckHandle> check; // the look running now
    VortelLock lock;
    std::vector<RuntimeVersion> ready;                             // ascending
    std::vector<std::pair<std::uint64_t, RuntimeVersion>> running; // run token → the release it runs
    std::optional<FolderPair> dirs; // what `state`, `ready` and `auto_update` were read for
    std::optional<UpdateState> state;
    bool auto_update = true;
};

// Where the record's outside readings come from; tests give their own.
struct UpdatesSources {
    std::function<bool()> auto_update;  // the [machines] setting
    std::function<std::uint64_t()> now; // seconds since 1970
    std::string ca_file;                // extra trust for the release host (tests)

    [[nodiscard]] static UpdatesSources system();
};

class UpdatesState {
  public:
    UpdatesState(VortelLock lock, UpdatesSources sources);

    // Reads the files and the setting again when they were read for other folders.
    void refresh(const FolderPair& dirs);
    // Reads them again whatever they were read for.
    void reload(const FolderPair& dirs);
    // The setting as the user or a machine start just read it.
    void set_auto_update(bool on);
    // The setting as the record holds it for `dirs`, refreshed first.
    [[nodiscard]] bool auto_update_for(const FolderPair& dirs);
    // What choosing a release needs of the record for `dirs`, refreshed first:
    // the setting and the releases ready, without a copy of the rest.
    struct Choice {
        bool auto_update = true;
        std::vector<RuntimeVersion> ready;
    };
    [[nodiscard]] Choice choice_for(const FolderPair& dirs);
    // Starts a look for a newer release when one is due and updates are on;
    // the handle of the look that runs, if any.
    [[nodiscard]] std::optional<CheckHandle> start_check(const FolderPair& dirs);
    [[nodiscard]] UpdatesFields snapshot() const;
    [[nodiscard]] std::vector<RuntimeVersion> ready(const std::filesystem::path& images_dir, const VortelLock& lock,
                                                    const UpdateTrust& trust);

    // A running machine's hold on its release; the ticket gives it back.
    [[nodiscard]] std::uint64_t lease(const FolderPair& dirs, const RuntimeVersion& version);
    void end_lease(std::uint64_t ticket);

    // The end of a look: what it wrote and what is ready after it.
    void publish(const FolderPair& dirs, UpdateState state, std::vector<RuntimeVersion> ready);

  private:
    void refresh_locked(const FolderPair& dirs);

    UpdatesSources sources_;
    ModuleDigests digests_;
    mutable std::mutex mutex_;
    std::uint64_t next_ticket_ = 1;
    UpdatesFields fields_;
};

// The process's record, on this build's lock.
[[nodiscard]] UpdatesState& updates_state();

} // namespace tallowin::machines
