/*
 * Turns request files appearing in the machines folder into a list of machine names. The watcher's
 * callback filters the changes and adds names under a mutex, then wakes the window, which collects
 * them with take(). decline() answers by deleting the request file; it finds it through the folder
 * that a successful watch() stored, so that call comes first.
 */
#include "app/machine_disk_requests.hpp"
#include "app/log_targets.hpp"

#include "base/files.hpp"
#include "base/log.hpp"
#include "platform/file_watch.hpp"
#include "zemlar-workload/file_disk.hpp"

#include <algorithm>
#include <mutex>
#include <optional>

namespace tallowin::app {
namespace {
constexpr std::string_view kDiskEnding = ".disk";
// The other window waits three seconds for an answer: the batch comes soon after the request.
constexpr std::chrono::milliseconds kSettle{20};
} // namespace

struct MachineDiskRequests::State {
    std::filesystem::path folder;
    std::mutex lock;
    std::vector<std::string> asked;  // under `lock`
    // Declared last and so destroyed first, while the lock and the list its callback uses still
    // exist.
    std::optional<platform::FileWatch> watch;
};

std::string machine_asked_for(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    const std::string ending = std::string(kDiskEnding) + std::string(zemlar_workload::kTakeOverSuffix);
    // A file named "dev.disk" plus the suffix gives "dev"; the bare ending, with no machine before
    // it, gives an empty name.
    if (name.size() <= ending.size() || !name.ends_with(ending)) return {};
    return name.substr(0, name.size() - ending.size());
}

MachineDiskRequests::MachineDiskRequests() : state_(std::make_unique<State>()) {}
// Defined here, where State is complete, as the unique_ptr needs to delete it.
MachineDiskRequests::~MachineDiskRequests() = default;

void MachineDiskRequests::watch(const std::filesystem::path& machines_dir, std::function<void()> wake) {
    if (state_->watch) return;
    // State lives on the heap, so this pointer stays good for the callback.
    State* state = state_.get();
    auto made = platform::FileWatch::create(kSettle, [state, wake = std::move(wake)](platform::FileChangeBatch batch) {
        bool any = false;
        {
            const std::lock_guard held(state->lock);
            for (const auto& change : batch.changes) {
                if (change.kind == platform::FileChangeKind::Removed) continue;
                std::string name = machine_asked_for(change.path);
                if (name.empty() || std::ranges::find(state->asked, name) != state->asked.end()) continue;
                // This window's own request, made while it boots the machine.
                const auto asker = zemlar_workload::take_over_requester(change.path);
                // A request whose asker can't be read is passed over without being listed, so a
                // later change to the file can still add it.
                if (!asker || *asker == base::this_process_id()) continue;
                state->asked.push_back(std::move(name));
                any = true;
            }
        }
        // Called after the lock is released, so a window that wakes at once doesn't wait for it in
        // take().
        if (any && wake) wake();
    });
    if (!made) {
        base::log::warn(kAppLog, "machines :: another window cannot take over a machine this one holds: {}",
                        made.error().message);
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(machines_dir, ec);
    // The machines folder holds disks, never folders: nothing below it is watched.
    if (auto watching = made->watch(machines_dir, [](std::string_view) { return true; }); !watching) {
        base::log::warn(kAppLog, "machines :: another window cannot take over a machine this one holds: {}",
                        watching.error().message);
        return;
    }
    // Stored only when both steps worked; after a failure `watch` stays empty and another call
    // tries again.
    state_->folder = machines_dir;
    state_->watch.emplace(std::move(*made));
}

std::vector<std::string> MachineDiskRequests::take() {
    const std::lock_guard held(state_->lock);
    return std::exchange(state_->asked, {});
}

void MachineDiskRequests::decline(std::string_view name) const {
    std::error_code ec;
    // The error is ignored: the request may already be gone.
    std::filesystem::remove(
        zemlar_workload::take_over_request_path(state_->folder / (std::string(name) + std::string(kDiskEnding))), ec);
}

} // namespace tallowin::app
