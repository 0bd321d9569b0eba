/*
 * Opens or formats the file system on a key-value store, wraps store writes and removals so that
 * their errors become file system errors, and keeps the caches in step with the store. A change of
 * the generation makes refresh_if_stale call reset, which empties the caches and rereads the inode
 * counter from the superblock.
 */
#include "vortel-kernel/vfs/vfs.hpp"

#include <algorithm>

namespace vortel_kernel {

// mapped_ is built from the member store_, since the parameter has been moved from, so store_ must
// be declared before mapped_.
Vfs::Vfs(std::shared_ptr<MachineKv> store)
    : store_(std::move(store)), mapped_(std::make_shared<Mapped>(store_)) {}

FsResult<void> Vfs::kv_set(std::string_view key, std::string_view value) {
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size());
    if (auto done = store_->set(key, bytes); !done) return std::unexpected(FsError::from_kv(done.error()));
    return {};
}

FsResult<void> Vfs::kv_remove(std::string_view key) {
    if (auto done = store_->remove(key); !done) return std::unexpected(FsError::from_kv(done.error()));
    return {};
}

FsResult<Vfs::Opened> Vfs::open(std::shared_ptr<MachineKv> store, std::vector<std::string> bin_names,
                                std::uint64_t now_ms) {
    // unique drops only neighbouring duplicates, hence the sort first.
    std::ranges::sort(bin_names);
    bin_names.erase(std::ranges::unique(bin_names).begin(), bin_names.end());
    Vfs vfs(std::move(store));
    vfs.bin_names_ = std::move(bin_names);

    auto superblock = vfs.store_->get(kSuperblockKey);
    if (!superblock) return std::unexpected(FsError::from_kv(superblock.error()));
    if (*superblock) {
        auto counter = decode_superblock(**superblock);
        if (!counter) return std::unexpected(counter.error());
        vfs.counter_ = *counter;
        return Opened{std::move(vfs), false};
    }
    const Inode root{.owner = std::nullopt, .ino = kRootInode, .mtime = now_ms, .size = 0, .parent = kRootInode,
                     .mode = kFolderMode, .is_dir = true};
    vfs.inodes_[kRootInode] = root;
    vfs.folders_[kRootInode] = {};
    if (auto done = vfs.write_inode(root); !done) return std::unexpected(done.error());
    if (auto done = vfs.save_folder(kRootInode); !done) return std::unexpected(done.error());
    if (auto done = vfs.kv_set(kSweptKey, "1"); !done) return std::unexpected(done.error());
    // The superblock goes last because its presence marks a formatted store: if an earlier write
    // fails, the next open finds none and formats again.
    if (auto done = vfs.write_superblock(); !done) return std::unexpected(done.error());
    return Opened{std::move(vfs), true};
}

FsResult<void> Vfs::write_superblock() { return kv_set(kSuperblockKey, superblock_text(counter_)); }

FsResult<void> Vfs::reload_superblock() {
    auto value = store_->get(kSuperblockKey);
    if (!value) return std::unexpected(FsError::from_kv(value.error()));
    if (!*value) return std::unexpected(FsError::io("the superblock is gone"));
    auto counter = decode_superblock(**value);
    if (!counter) return std::unexpected(counter.error());
    counter_ = *counter;
    // Cleared only on success, so a failed reload stays pending.
    reload_superblock_ = false;
    return {};
}

void Vfs::refresh_if_stale() {
    // The error can be dropped because a failed reload leaves reload_superblock_ set, and
    // allocate_inode then retries before it hands out a number.
    if (*generation_ != generation_seen_) (void)reset();
}

FsResult<void> Vfs::reset() {
    // Recorded first, so a failed reload does not make the next refresh_if_stale empty everything
    // again.
    generation_seen_ = *generation_;
    inodes_.clear();
    folders_.clear();
    last_text_.reset();
    freeing_.reset();
    content_.clear();
    content_queue_.clear();
    content_total_ = 0;
    recent_.clear();
    mapped_->clear();
    if (net) net->forget();
    reload_superblock_ = true;
    return reload_superblock();
}

// An owner is given only when the innermost scope is a guest whose name passes is_owner_name;
// otherwise there is none.
std::optional<std::string> Vfs::owner_for_new() const {
    if (const auto* guest = std::get_if<FsScope::Guest>(&scope.innermost().scope); guest && is_owner_name(guest->name))
        return guest->name;
    return std::nullopt;
}

} // namespace vortel_kernel
