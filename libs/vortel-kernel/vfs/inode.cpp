/*
 * Reads, writes and numbers inodes, keeps the freeing list, and walks paths to inodes. Reads go
 * through the inodes_ cache to the store, while write_inode touches the store alone, so callers
 * update the cache themselves. The freeing list is loaded on first use and written back when it
 * changes.
 */
#include "vortel-kernel/vfs/vfs.hpp"

#include <fmt/format.h>

namespace vortel_kernel {

FsResult<Inode> Vfs::read_inode(std::uint64_t ino) {
    if (const auto cached = inodes_.find(ino); cached != inodes_.end()) return cached->second;
    auto value = store_->get(inode_key(ino));
    if (!value) return std::unexpected(FsError::from_kv(value.error()));
    if (!*value) return std::unexpected(FsError::io(fmt::format("inode {} is missing from the disk", ino)));
    auto inode = Inode::decode(ino, **value);
    if (!inode) return std::unexpected(inode.error());
    inodes_[ino] = *inode;
    return inode;
}

FsResult<void> Vfs::write_inode(const Inode& inode) { return kv_set(inode_key(inode.ino), inode.encode()); }

FsResult<std::uint64_t> Vfs::allocate_inode() {
    // After a reset whose reload failed, counter_ may be out of date, and numbering from it could
    // hand out a number already taken.
    if (reload_superblock_)
        if (auto done = reload_superblock(); !done) return std::unexpected(done.error());
    const std::uint64_t ino = counter_++;
    // The number is skipped, never reused, when the superblock cannot be written.
    if (auto done = write_superblock(); !done) return std::unexpected(done.error());
    return ino;
}

FsResult<const FreeingList*> Vfs::freeing() {
    // No value means not read yet; an empty list means read and found empty.
    if (!freeing_) {
        auto value = store_->get(kFreeingKey);
        if (!value) return std::unexpected(FsError::from_kv(value.error()));
        freeing_ = *value ? decode_freeing(**value) : FreeingList{};
    }
    return &*freeing_;
}

FsResult<void> Vfs::mark_freeing(std::uint64_t ino) {
    if (auto list = freeing(); !list) return std::unexpected(list.error());
    // A number already listed costs no write.
    if (!freeing_->insert(ino).second) return {};
    if (auto done = write_freeing(); !done) {
        freeing_->erase(ino);
        return done;
    }
    return {};
}

FsResult<void> Vfs::write_freeing() {
    // An empty list is stored as no key, which freeing() reads back as empty.
    if (!freeing_ || freeing_->empty()) return kv_remove(kFreeingKey);
    return kv_set(kFreeingKey, freeing_text(*freeing_));
}

bool Vfs::exists(std::string_view working, std::string_view path) { return lookup(working, path).has_value(); }

FsResult<Inode> Vfs::file_inode(std::string_view working, std::string_view path) {
    auto ino = lookup(working, path);
    if (!ino) return std::unexpected(ino.error());
    const std::string absolute = vfs::resolve_path(working, path);
    // Tested before read_inode, so synthetic numbers are refused without a store read, folders
    // among them.
    if (*ino >= kSyntheticInodes) return std::unexpected(FsError(FsError::Kind::ReadOnly, absolute));
    auto inode = read_inode(*ino);
    if (!inode) return inode;
    if (inode->is_dir) return std::unexpected(FsError(FsError::Kind::IsADirectory, absolute));
    return inode;
}

// Goes from the root down and stops silently at the first step that fails, so a short chain means
// the path was not fully walked: "/a/b/c" with "b" a file gives the root, a and b. It is empty
// only if the root cannot be read.
std::vector<Inode> Vfs::inode_chain(std::string_view path) {
    refresh_if_stale();
    std::vector<Inode> chain;
    auto root = read_inode(kRootInode);
    if (!root) return chain;
    chain.push_back(*root);
    for (const auto& segment : vfs::fold_segments(vfs::resolve_path("/", path))) {
        if (!chain.back().is_dir) break;
        auto entries = load_folder(chain.back().ino);
        if (!entries) break;
        const auto found = (*entries)->find(segment);
        if (found == (*entries)->end()) break;
        auto next = read_inode(found->second);
        if (!next) break;
        chain.push_back(*next);
    }
    return chain;
}

} // namespace vortel_kernel
