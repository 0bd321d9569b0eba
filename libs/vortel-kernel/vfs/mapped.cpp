/*
 * Keeps mapping entries in key order with a reverse index by number, and decides which inodes are
 * pinned.
 */
#include "vortel-kernel/vfs/mapped.hpp"

namespace vortel_kernel {

void Mapped::insert(Key key, Entry entry) {
    reverse_[entry.number] = key;
    table_.insert_or_assign(key, std::move(entry));
}

void Mapped::forget(std::uint64_t ino) {
    if (buffered(ino)) buffer_.reset();
    const auto first = table_.lower_bound(Key{ino, 0, 0});
    // Keys sort by inode first, so this range holds all of ino's entries; for UINT64_MAX, ino + 1
    // would wrap to 0.
    const auto last = ino == UINT64_MAX ? table_.end() : table_.lower_bound(Key{ino + 1, 0, 0});
    for (auto it = first; it != last; ++it) reverse_.erase(it->second.number);
    table_.erase(first, last);
}

void Mapped::clear() {
    buffer_.reset();
    table_.clear();
    reverse_.clear();
}

namespace mapped {

bool is_pinned(const Inode& inode, const MappedCounts& counts) {
    if (inode.is_dir) return false;
    // Exactly 256 chunks is not enough.
    if (inode.size > 256 * kChunkBytes) return true;
    return counts.contains(inode.ino);
}

} // namespace mapped
} // namespace vortel_kernel
