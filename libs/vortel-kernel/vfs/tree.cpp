/*
 * Creates folders, replaces whole files and deletes whole trees through the inode, folder and
 * content methods of Vfs. Both creating methods refresh stale state, authorize, check limits,
 * allocate a number, write the new records and only then put the name in the parent folder, so a
 * stop before that leaves the old name as it was. remove_tree works by number, with no access
 * check, and does not touch the entry for top in its parent.
 */
#include "vortel-kernel/vfs/vfs.hpp"

namespace vortel_kernel {

FsResult<std::uint64_t> Vfs::create_folder(std::string_view working, std::string_view path, std::uint64_t now_ms) {
    refresh_if_stale();
    if (auto allowed = authorize(working, path, AccessKind::Entry); !allowed) return std::unexpected(allowed.error());
    const std::string absolute = vfs::resolve_path(working, path);
    const auto segments = vfs::fold_segments(absolute);
    // The network mount has no folders of its own here.
    if (!segments.empty() && segments.front() == "net") return std::unexpected(FsError(FsError::Kind::ReadOnly, "/net"));
    // Counts the segments of the resolved path: 128 pass and 129 are refused.
    if (segments.size() > kMaxFolderDepth) return std::unexpected(FsError(FsError::Kind::TooDeep, absolute));
    auto place = resolve_parent(working, path);
    if (!place) return std::unexpected(place.error());
    auto entries = load_folder(place->parent);
    if (!entries) return std::unexpected(entries.error());
    // Checked before a number is allocated, so a name already taken uses none up.
    if ((*entries)->contains(place->name)) return std::unexpected(FsError(FsError::Kind::Exists, place->path));
    auto ino = allocate_inode();
    if (!ino) return ino;
    const Inode folder{.owner = owner_for_new(), .ino = *ino, .mtime = now_ms, .size = 0, .parent = place->parent,
                       .mode = kFolderMode, .is_dir = true};
    inodes_[*ino] = folder;
    // save_folder is given only the number, so the empty entry set has to be in folders_ before it
    // runs.
    folders_[*ino] = {};
    if (auto done = write_inode(folder); !done) return std::unexpected(done.error());
    if (auto done = save_folder(*ino); !done) return std::unexpected(done.error());
    if (auto done = link(place->parent, place->name, *ino, now_ms, true); !done) return std::unexpected(done.error());
    return *ino;
}

FsResult<std::uint64_t> Vfs::replace_file(std::string_view working, std::string_view path,
                                          std::span<const std::uint8_t> content, std::uint64_t now_ms) {
    refresh_if_stale();
    if (auto allowed = authorize(working, path, AccessKind::Write); !allowed) return std::unexpected(allowed.error());
    const std::string absolute = vfs::resolve_path(working, path);
    if (content.size() > kMaxWholeWrite) return std::unexpected(FsError(FsError::Kind::TooLarge, absolute));
    const auto segments = vfs::fold_segments(absolute);
    if (!segments.empty() && segments.front() == "net") return std::unexpected(FsError(FsError::Kind::ReadOnly, "/net"));
    auto entry = find_entry(absolute);
    if (!entry) return std::unexpected(entry.error());
    const auto* place = &entry->place;
    if (entry->inode && entry->inode->is_dir) return std::unexpected(FsError(FsError::Kind::IsADirectory, place->path));
    // Moves only the inode out; place still points into entry.
    std::optional<Inode> old = std::move(entry->inode);
    // An existing file gets a new number too. The new content is written beside the old, which
    // stays whole until the name is switched.
    auto ino = allocate_inode();
    if (!ino) return ino;
    // Owner and mode carry over from the old file, so replacing content does not change who may
    // use it.
    const Inode fresh{.owner = old ? old->owner : owner_for_new(), .ino = *ino, .mtime = now_ms,
                      .size = content.size(), .parent = place->parent, .mode = old ? old->mode : kFileMode,
                      .is_dir = false};
    // Purges by the full content size, since store_content may have stopped partway, and passes on
    // the error that led here.
    const auto undo = [&](FsError error) -> FsResult<std::uint64_t> {
        purge_inode(*ino, content.size());
        return std::unexpected(std::move(error));
    };
    if (auto stored = store_content(*ino, content, 0); !stored) return undo(stored.error().error);
    if (auto done = write_inode(fresh); !done) return undo(done.error());
    const bool old_pinned = old && mapped::is_pinned(*old, *mapped_counts_);
    // Done while the old file still has its name. If it came after the switch, a stop in between
    // could leave the number in neither the folder nor the freeing list.
    if (old_pinned)
        if (auto done = mark_freeing(old->ino); !done) return undo(done.error());

    auto& cached = folders_[place->parent];
    cached.insert_or_assign(place->name, *ino);
    if (auto done = save_folder_changes(place->parent, {FolderChange{place->name, true, *ino}}); !done) {
        // Puts the cached folder back first; otherwise it would go on naming the number that undo
        // purges.
        if (old)
            cached.insert_or_assign(place->name, old->ino);
        else
            cached.erase(place->name);
        return undo(done.error());
    }
    inodes_[*ino] = fresh;
    cache_put(*ino, Bytes(content.begin(), content.end()));
    if (!old) note_created(place->parent, place->name);
    // The name is switched by now, so the replacement stands: failures from here on are dropped
    // and the caller still gets the new number.
    if (auto parent = read_inode(place->parent)) {
        parent->mtime = now_ms;
        inodes_[place->parent] = *parent;
        (void)write_inode(*parent);
    }
    if (old) (void)free_inode(*old);
    return *ino;
}

FsResult<void> Vfs::remove_tree(std::uint64_t top) {
    std::vector<std::uint64_t> stack{top};
    std::set<std::uint64_t> visited;
    std::vector<std::uint64_t> found_folders;
    while (!stack.empty()) {
        const std::uint64_t ino = stack.back();
        stack.pop_back();
        // A number reached twice is handled once. Without this, a damaged store whose folders form
        // a loop would keep the walk going for ever.
        if (!visited.insert(ino).second) continue;
        auto inode = read_inode(ino);
        if (!inode) return std::unexpected(inode.error());
        if (inode->is_dir) {
            found_folders.push_back(ino);
            auto entries = load_folder(ino);
            if (!entries) return std::unexpected(entries.error());
            // The numbers are copied to the stack, so the pointer from load_folder is not held
            // across the next load.
            for (const auto& [name, child] : **entries) stack.push_back(child);
        } else if (auto done = free_inode(*inode); !done) {
            return done;
        }
    }
    // Folders were found parents first, so going backwards removes a folder after those beneath
    // it: with b inside a, the list is a, b and b goes first.
    for (auto it = found_folders.rbegin(); it != found_folders.rend(); ++it) {
        if (auto done = kv_remove(folder_key(*it)); !done) return done;
        if (auto done = kv_remove(inode_key(*it)); !done) return done;
        folders_.erase(*it);
        // last_text_ can hold the text of this folder apart from folders_, so it has to be dropped
        // as well.
        if (last_text_ && last_text_->folder == *it) last_text_.reset();
        inodes_.erase(*it);
    }
    return {};
}

} // namespace vortel_kernel
