/*
 * Carries out whole-file and folder operations on a machine's file system, handing paths under
 * /net to the host that serves them and working on stored inodes for the rest. An operation
 * typically refreshes stale state, checks the caller's access, resolves the path to an absolute
 * one and branches on /net before it touches the store. A write puts content first, then the inode
 * describing it, then the folder entry, while a removal takes the entry away first. Either way, a
 * failure in between leaves records without an entry, not an entry without its inode.
 */
#include "vortel-kernel/vfs/vfs.hpp"

namespace vortel_kernel {
namespace {

FsError error_at(FsError::Kind kind, std::string path) { return FsError(kind, std::move(path)); }

// A path under /net: the host and the remote path, or none for "/net" itself.
struct NetPath {
    std::string host;
    std::string remote;
    bool host_root = false;
};
// Expects segments that under_net has accepted, since the first one is not looked at here.
// "/net/h/a/b" gives host "h" and remote "/a/b"; "/net/h" gives remote "/" with host_root set, so
// callers can treat a host's top folder apart.
std::optional<NetPath> net_path(const std::vector<std::string>& segments) {
    if (segments.size() < 2) return std::nullopt;
    return NetPath{segments[1],
                   vfs::join_segments(std::vector<std::string>(segments.begin() + 2, segments.end())),
                   segments.size() == 2};
}

bool under_net(const std::vector<std::string>& segments) { return !segments.empty() && segments.front() == "net"; }

FsError no_network() { return FsError(FsError::Kind::Other, "this machine is not on the machine network"); }

// A removal below /net, which the host serving it does; none for a stored path.
std::optional<FsResult<void>> remove_remote(NetMount* net, const FsScope& caller, const std::string& absolute,
                                           bool folder, bool recursive) {
    const auto segments = vfs::fold_segments(absolute);
    // An empty optional tells the caller to go on with the stored tree; an error inside the
    // optional is a finished answer.
    if (!under_net(segments)) return std::nullopt;
    const auto at = net_path(segments);
    if (!at) return std::unexpected(error_at(FsError::Kind::ReadOnly, "/net"));
    if (!net) return std::unexpected(no_network());
    if (!folder) return net->remove(caller, at->host, at->remote, false);
    // A trailing slash marks the remote path as a folder, as in make_dirs. Stripping first matters
    // at the host's top, where "/" becomes "" and then "/" again instead of "//"; "/a" becomes
    // "/a/".
    std::string remote = at->remote;
    while (remote.ends_with('/')) remote.pop_back();
    return net->remove(caller, at->host, remote + "/", recursive);
}

} // namespace

FsResult<Bytes> Vfs::read_file(std::string_view working, std::string_view path) {
    refresh_if_stale();
    if (auto allowed = check_access(working, path, AccessKind::Read); !allowed) return std::unexpected(allowed.error());
    const std::string absolute = vfs::resolve_path(working, path);
    auto ino = lookup("/", absolute);
    if (!ino) return std::unexpected(ino.error());
    // The inode number alone decides where the bytes come from; the path goes along for error
    // texts.
    return read_ino(*ino, absolute);
}

FsResult<std::uint64_t> Vfs::write_file(std::string_view working, std::string_view path,
                                        std::span<const std::uint8_t> bytes, std::uint64_t now_ms) {
    refresh_if_stale();
    if (auto allowed = authorize(working, path, AccessKind::Write); !allowed) return std::unexpected(allowed.error());
    const std::string absolute = vfs::resolve_path(working, path);
    // Stands ahead of the /net branch, so the limit holds for remote files too, and nothing has
    // been stored yet when it is exceeded.
    if (bytes.size() > kMaxWholeWrite) return std::unexpected(error_at(FsError::Kind::TooLarge, absolute));
    if (const auto segments = vfs::fold_segments(absolute); under_net(segments)) {
        const auto at = net_path(segments);
        if (!at) return std::unexpected(error_at(FsError::Kind::ReadOnly, "/net"));
        if (at->host_root) return std::unexpected(error_at(FsError::Kind::IsADirectory, absolute));
        if (!net) return std::unexpected(no_network());
        return net->put(scope, at->host, at->remote, bytes);
    }
    auto entry = find_entry(absolute);
    if (!entry) return std::unexpected(entry.error());
    // Points into entry, which must therefore outlive every use of place. The next line moves out
    // the inode alone and leaves place intact.
    const auto* place = &entry->place;
    std::optional<Inode> old = std::move(entry->inode);
    if (old && old->is_dir) return std::unexpected(error_at(FsError::Kind::IsADirectory, place->path));
    // The code below stores content under the file's present inode number, so a pinned file has to
    // leave for replace_file before any of its chunks are touched.
    if (old && mapped::is_pinned(*old, *mapped_counts_)) return replace_file("/", absolute, bytes, now_ms);
    const bool fresh = !old;
    std::uint64_t ino = 0;
    if (old) {
        ino = old->ino;
    } else {
        auto taken = allocate_inode();
        if (!taken) return std::unexpected(taken.error());
        ino = *taken;
    }
    // Overwriting keeps the number, owner and mode of the old file; only a new file gets the
    // defaults.
    Inode inode{.owner = old ? old->owner : owner_for_new(), .ino = ino, .mtime = now_ms, .size = bytes.size(),
                .parent = place->parent, .mode = old ? old->mode : kFileMode, .is_dir = false};
    const auto old_count = static_cast<std::uint32_t>(old ? chunk_count(old->size) : 0);

    std::optional<FsError> store_error;
    std::uint64_t stored = bytes.size();
    // A failure may come after part of the content is in the store. If 40 of 100 bytes were
    // stored, the inode is written with size 40, the same 40 bytes are cached, and the error is
    // still returned at the end, so size and content agree.
    if (auto done = store_content(ino, bytes, old_count); !done) {
        store_error = done.error().error;
        stored = done.error().stored;
    }
    inode.size = stored;
    // Used for a new file alone, before any folder entry names it; an existing file's inode must
    // stay because its entry still points there.
    const auto roll_back = [&] {
        (void)store_->remove(inode_key(ino));
        inodes_.erase(ino);
    };
    if (auto written = write_inode(inode); written) {
        // A new file of which nothing could be stored leaves no trace. With some bytes stored it
        // is linked at its shorter size before the error is returned.
        if (fresh && store_error && stored == 0) {
            roll_back();
            return std::unexpected(*store_error);
        }
        inodes_[ino] = inode;
        cache_put(ino, Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(stored)));
        // Linking comes after the inode is written, so that the folder never names a number
        // without a record.
        if (fresh)
            if (auto linked = link(place->parent, place->name, ino, now_ms, true); !linked)
                return std::unexpected(linked.error());
        if (store_error) return std::unexpected(*store_error);
        return ino;
    } else {
        // Content the inode does not describe must not stay behind it.
        (void)store_content(ino, {}, static_cast<std::uint32_t>(chunk_count(stored)));
        inode.size = 0;
        // The second attempt records an empty file to match the cleared content. An existing file
        // thus ends up empty instead of claiming its old size over chunks that are gone.
        if (auto again = write_inode(inode); !again) return std::unexpected(again.error());
        if (fresh) {
            roll_back();
        } else {
            inodes_[ino] = inode;
            cache_evict(ino);
        }
        // The content error came first and is the likelier cause, so it is reported ahead of the
        // inode error.
        return std::unexpected(store_error ? *store_error : written.error());
    }
}

FsResult<std::uint64_t> Vfs::append_file(std::string_view working, std::string_view path,
                                         std::span<const std::uint8_t> bytes, std::uint64_t now_ms) {
    refresh_if_stale();
    const std::string absolute = vfs::resolve_path(working, path);
    // A stored file gets only what is added, at its end: the cost of an
    // append does not grow with the file, and the file may grow past what one
    // whole write holds. Anything else is read and written whole.
    if (!under_net(vfs::fold_segments(absolute)))
        if (const auto ino = lookup("/", absolute); ino && *ino < kSyntheticInodes)
            if (const auto inode = read_inode(*ino);
                inode && !inode->is_dir && !mapped::is_pinned(*inode, *mapped_counts_)) {
                // The fallback below reads the file before writing it, so this path asks for read
                // access as well; write_at checks the write access.
                if (auto allowed = check_access(working, path, AccessKind::Read); !allowed)
                    return std::unexpected(allowed.error());
                // With a size of 10 and 5 bytes to add, this writes at offset 10 up to 15, bounded
                // by kMaxFileBytes and not by the whole-write limit.
                if (auto done = write_at(working, path, inode->size, bytes, now_ms, kMaxFileBytes); !done)
                    return std::unexpected(done.error());
                return *ino;
            }
    auto content = read_file(working, path);
    if (!content) {
        // Only a missing file may count as empty. Going on after any other error would replace the
        // existing content with just the added bytes.
        if (content.error().kind() != FsError::Kind::NotFound) return std::unexpected(content.error());
        content = Bytes{};
    }
    content->insert(content->end(), bytes.begin(), bytes.end());
    return write_file(working, path, *content, now_ms);
}

FsResult<std::vector<DirEntry>> Vfs::list_dir(std::string_view working, std::string_view path) {
    return read_dir(working, path);
}

FsResult<Inode> Vfs::inode_by_number(std::uint64_t ino) {
    refresh_if_stale();
    // Remote nodes are asked for first; the tests below compare against fixed number ranges, with
    // stored inodes as what remains.
    if (net && ino != kNetInode)
        if (auto node = net->node(ino)) return std::move(node->inode);
    if (ino == kNetInode || ino == kBinInode) return Inode{std::nullopt, ino, 0, 0, kRootInode, kMountMode, true};
    if (ino > kBinInode) return Inode{std::nullopt, ino, 0, 0, kBinInode, kMountMode, false};
    if (ino >= kEtcInode && ino < kEtcInode + kFactsPaths.size()) return facts_stat(static_cast<std::size_t>(ino - kEtcInode));
    return read_inode(ino);
}

// Returns the number of the last folder and accepts folders that already exist. For "/a/b/c" with
// only "/a" present, it finds "/a", creates "/a/b" and "/a/b/c" and returns the latter's number;
// for "/" the loop does not run and the root's number comes back. Folders made before a failure
// stay.
FsResult<std::uint64_t> Vfs::make_dirs(std::string_view working, std::string_view path, std::uint64_t now_ms) {
    refresh_if_stale();
    if (auto allowed = authorize(working, path, AccessKind::Entry); !allowed) return std::unexpected(allowed.error());
    const std::string absolute = vfs::resolve_path(working, path);
    const auto segments = vfs::fold_segments(absolute);
    if (under_net(segments)) {
        const auto at = net_path(segments);
        if (!at) return kNetInode;
        if (!net) return std::unexpected(no_network());
        // A host's top folder cannot be made, only found, so this is a lookup. Below it, a path
        // ending in a slash with no bytes asks the host for a folder.
        if (at->host_root) return net->lookup(scope, at->host, "/");
        return net->put(scope, at->host, at->remote + "/", {});
    }
    std::uint64_t current = kRootInode;
    std::string walked = "/";
    for (const auto& segment : segments) {
        walked = vfs::resolve_path(walked, segment);
        auto found = lookup("/", walked);
        if (!found) {
            if (found.error().kind() != FsError::Kind::NotFound) return std::unexpected(found.error());
            auto made = create_folder("/", walked, now_ms);
            if (!made) return std::unexpected(made.error());
            current = *made;
            continue;
        }
        auto inode = inode_by_number(*found);
        if (!inode) return std::unexpected(inode.error());
        if (!inode->is_dir) return std::unexpected(error_at(FsError::Kind::NotADirectory, walked));
        current = *found;
    }
    return current;
}

FsResult<void> Vfs::remove_file(std::string_view working, std::string_view path, std::uint64_t now_ms) {
    refresh_if_stale();
    if (auto allowed = authorize(working, path, AccessKind::Entry); !allowed) return allowed;
    const std::string absolute = vfs::resolve_path(working, path);
    if (auto removed = remove_remote(net.get(), scope, absolute, false, false)) return *removed;
    auto entry = find_entry(absolute);
    if (!entry) return std::unexpected(entry.error());
    const auto* place = &entry->place;
    const auto& inode = entry->inode;
    if (!inode) return std::unexpected(error_at(FsError::Kind::NotFound, place->path));
    if (inode->is_dir) return std::unexpected(error_at(FsError::Kind::IsADirectory, place->path));
    // Marking comes before the unlink, so that if it fails the file is still reachable under its
    // name.
    if (mapped::is_pinned(*inode, *mapped_counts_))
        if (auto marked = mark_freeing(inode->ino); !marked) return marked;
    // The entry goes first: a failure after it leaves unreferenced records,
    // never an entry without its inode.
    if (auto unlinked = unlink(place->parent, place->name, now_ms, true); !unlinked) return unlinked;
    return free_inode(*inode);
}

FsResult<void> Vfs::remove_dir(std::string_view working, std::string_view path, bool recursive, std::uint64_t now_ms) {
    refresh_if_stale();
    if (auto allowed = authorize(working, path, AccessKind::Entry); !allowed) return allowed;
    const std::string absolute = vfs::resolve_path(working, path);
    if (auto removed = remove_remote(net.get(), scope, absolute, true, recursive)) return *removed;
    auto entry = find_entry(absolute);
    if (!entry) return std::unexpected(entry.error());
    const auto* place = &entry->place;
    const auto& inode = entry->inode;
    if (!inode) return std::unexpected(error_at(FsError::Kind::NotFound, place->path));
    const std::uint64_t folder = inode->ino;
    if (!inode->is_dir) return std::unexpected(error_at(FsError::Kind::NotADirectory, place->path));
    auto inside = load_folder(folder);
    if (!inside) return std::unexpected(inside.error());
    // A filled folder is marked and then unlinked without walking its contents here, so the call
    // does not grow with the tree. If marking fails, the entry is still in place. An empty folder
    // needs no recursive flag and is freed right after its entry is gone.
    if (!(*inside)->empty()) {
        if (!recursive) return std::unexpected(error_at(FsError::Kind::NotEmpty, place->path));
        if (auto marked = mark_freeing(folder); !marked) return marked;
        return unlink(place->parent, place->name, now_ms, true);
    }
    if (auto unlinked = unlink(place->parent, place->name, now_ms, true); !unlinked) return unlinked;
    return remove_tree(folder);
}

} // namespace vortel_kernel
