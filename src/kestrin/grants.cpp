/*
 * Takes in a user's yes: `keep` adds the grant to the list, saves the list, then starts the
 * waiting tiles it allows. A failed save neither takes the grant back nor holds up the tiles.
 */
#include "kestrin/grants.hpp"

#include "base/files.hpp"
#include "base/log.hpp"

#include <algorithm>
#include <system_error>

namespace tallowin::kestrin::grants {

namespace fs = std::filesystem;

void add(std::vector<GrantRecord>& grants, GrantRecord grant, std::chrono::system_clock::time_point now) {
    if (grant.granted_at.empty()) grant.granted_at = time_text(now);
    const auto same_kestrin = [&](const GrantRecord& g) { return g.source == grant.source && g.slug == grant.slug; };
    std::erase_if(grants, [&](const GrantRecord& g) { return same_kestrin(g) && g.digest == grant.digest; });
    // Counted after the record for the same digest is gone. With ten others left and a limit of
    // seven, the first three are dropped.
    auto kept = static_cast<std::size_t>(std::ranges::count_if(grants, same_kestrin));
    // Oldest first in the list: drop from the front.
    std::erase_if(grants, [&](const GrantRecord& g) {
        if (kept <= kOlderGrantsKept || !same_kestrin(g)) return false;
        --kept;
        return true;
    });
    // Moved only now, because the lambdas above read `grant` by reference.
    grants.push_back(std::move(grant));
}

void keep(KeptGrants& kept, GrantRecord grant, std::span<WaitingTile* const> tiles,
          std::chrono::system_clock::time_point now) {
    add(kept.list, std::move(grant), now);
    if (auto saved = save(kept.list, kept.path, kept.unreadable); !saved)
        base::log::warn("tallowin::app::kestrins", "kestrins :: couldn't keep that yes: {}", saved.error().message);
    for (WaitingTile* tile : tiles)
        if (tile && tile->waiting_with_build() && tile->granted_by(kept.list)) tile->start_granted();
}

base::Result<void> save(const std::vector<GrantRecord>& grants, const std::optional<fs::path>& path, bool& unreadable) {
    if (!path) return {};
    TALLOWIN_TRY(base::create_private_folders(path->parent_path()));
    std::error_code ec;
    // symlink_status doesn't follow links, so a dangling link counts as present too. If setting
    // aside fails, the function returns with the flag still set and the file not overwritten, and
    // the next save tries again.
    if (unreadable && fs::exists(fs::symlink_status(*path, ec))) {
        const fs::path aside = TALLOWIN_TRY(base::set_aside_unreadable(*path));
        base::log::warn("tallowin::kestrin::grants", "kestrins :: set the unreadable grants file aside as {}",
                        aside.string());
    }
    unreadable = false;
    return base::write_file_atomic(*path, grants_text(grants), base::kPrivateFile);
}

} // namespace tallowin::kestrin::grants
