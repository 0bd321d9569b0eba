/*
 * Keeps the set of watched repositories in step with the folders of the open tiles.
 * start_tile_follower takes a generation and starts a detached thread, which runs follow_tiles;
 * that asks tile_roots for the wanted roots and watches or unwatches the difference under the
 * locks of WatcherState. A run that finds a newer generation leaves the state as it is.
 */
#include "daemon/tools/tile_watcher.hpp"
#include "daemon/log_targets.hpp"

#include "base/log.hpp"
#include "base/thread.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace tallowin::daemon {

namespace fs = std::filesystem;

namespace {


std::atomic<std::uint64_t> tile_generation{0};

// Compares whole path components, so /r/app2 is not inside /r/app. A path counts as inside itself,
// which also makes tile_roots drop duplicates.
bool inside(const fs::path& path, const fs::path& root) {
    auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return r == root.end();
}

std::optional<fs::path> repository_root(const fs::path& folder) {
    std::error_code ec;
    for (fs::path at = folder;; at = at.parent_path()) {
        // Any entry named .git will do, a plain file too, as git worktrees have one. A lookup that
        // fails counts as not found and the climb goes on.
        if (fs::exists(fs::symlink_status(at / ".git", ec))) return at;
        if (!at.has_parent_path() || at.parent_path() == at) return std::nullopt;
    }
}

} // namespace

std::uint64_t next_tile_generation() { return ++tile_generation; }

std::optional<fs::path> home_folder() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return std::nullopt;
    return fs::path(home);
}

std::vector<fs::path> tile_roots(const std::vector<fs::path>& folders, const std::optional<fs::path>& home) {
    std::vector<fs::path> roots;
    for (const auto& folder : folders) {
        if (roots.size() >= kMaxFollowedRoots) break;
        auto root = repository_root(folder);
        if (!root) continue;
        std::error_code ec;
        if (!root->has_parent_path() || root->parent_path() == *root) continue;
        if (home && *root == *home) continue;
        if (!fs::is_directory(*root, ec)) continue;
        // Of two nested roots the outer one stays, whichever comes first: a new root inside a
        // known one is skipped, and a new outer root removes the inner ones before it is added.
        if (std::ranges::any_of(roots, [&](const fs::path& r) { return inside(*root, r); })) continue;
        std::erase_if(roots, [&](const fs::path& r) { return inside(r, *root); });
        roots.push_back(*root);
    }
    std::ranges::sort(roots);
    return roots;
}

void follow_tiles(const std::vector<fs::path>& folders, bool watch_tiles, const std::optional<fs::path>& home,
                  WatcherState& state, std::uint64_t generation) {
    const auto roots = watch_tiles ? tile_roots(folders, home) : std::vector<fs::path>{};
    // Checked after the roots have been looked up on disk, since a newer follower may have started
    // in the meantime.
    if (tile_generation.load() > generation || !state.configured) return;
    std::lock_guard followed_lock(state.followed_mutex);
    if (roots == state.followed) return;
    std::lock_guard watch_lock(state.watch_mutex);
    if (!state.watch) return;
    const auto& configured = *state.configured;
    const auto is_configured = [&](const fs::path& p) { return std::ranges::find(configured, p) != configured.end(); };
    // A configured folder stays watched even when no tile is in it any more.
    for (const auto& old : state.followed)
        if (std::ranges::find(roots, old) == roots.end() && !is_configured(old)) state.watch->unwatch(old);
    std::vector<fs::path> kept;
    for (const auto& root : roots) {
        const bool followed = std::ranges::find(state.followed, root) != state.followed.end();
        if (followed || is_configured(root)) {
            kept.push_back(root);
            continue;
        }
        if (auto watched = state.watch->watch(root, state.skip); watched) {
            kept.push_back(root);
            base::log::info(kWatcherLog, "daemon watcher :: following a tile into {}", root.string());
        } else {
            base::log::debug(kWatcherLog, "daemon watcher :: cannot watch {} ({})", root.string(), watched.error().message);
        }
    }
    // Roots that could not be watched are left out, so the comparison above sees a difference next
    // time and they are tried again.
    state.followed = std::move(kept);
}

void start_tile_follower(std::shared_ptr<WatcherState> state, std::vector<fs::path> folders,
                         std::function<bool()> watch_tiles) {
    if (!state) return;
    // Taken on the caller's thread, so the order of the calls decides which follower is newest,
    // not the order in which the threads get to run.
    const auto generation = next_tile_generation();
    try {
        std::thread([state = std::move(state), folders = std::move(folders), watch_tiles = std::move(watch_tiles),
                     generation] {
            base::set_current_thread_name("daemon-watch-tiles");
            follow_tiles(folders, watch_tiles ? watch_tiles() : true, home_folder(), *state, generation);
        }).detach();
    } catch (const std::system_error&) {
        // Tried again when the folders change next.
    }
}

} // namespace tallowin::daemon
