/*
 * Moves file content between a chunked key-value store and two memory caches. recent_ holds up to
 * four single chunks; content_ holds whole files under a byte budget, with content_total_ as their
 * summed size and content_queue_ running from least to most recently used. store_content drops
 * only the chunk side, so content_ has to be brought in line separately through cache_put,
 * cache_write or cache_evict.
 */
#include "vortel-kernel/vfs/vfs.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vortel_kernel {
namespace {

FsError lost_chunk(std::uint64_t ino, std::uint64_t index) {
    return FsError::io(fmt::format("file {} lost chunk {}", ino, index));
}

} // namespace

FsResult<Bytes> Vfs::read_chunk(std::uint64_t ino, std::uint64_t index) {
    auto value = store_->get(chunk_key(ino, index));
    if (!value) return std::unexpected(FsError::from_kv(value.error()));
    if (!*value) return std::unexpected(lost_chunk(ino, index));
    return std::move(**value);
}

// The returned pointer leads into recent_ and holds only until that queue next changes, as through
// a later chunk, keep_chunk or forget_file. A hit moves to the back, which leaves the least
// recently used chunk in front.
FsResult<const Bytes*> Vfs::chunk(std::uint64_t ino, std::uint64_t index) {
    const auto hit = std::ranges::find_if(recent_, [&](const RecentChunk& c) { return c.ino == ino && c.index == index; });
    if (hit != recent_.end()) {
        RecentChunk entry = std::move(*hit);
        recent_.erase(hit);
        recent_.push_back(std::move(entry));
        return &recent_.back().bytes;
    }
    auto bytes = read_chunk(ino, index);
    if (!bytes) return std::unexpected(bytes.error());
    keep_chunk(ino, index, std::move(*bytes));
    return &recent_.back().bytes;
}

void Vfs::keep_chunk(std::uint64_t ino, std::uint64_t index, Bytes bytes) {
    // Removing the old copy first keeps one entry per chunk and stops a refresh from pushing out a
    // different one.
    std::erase_if(recent_, [&](const RecentChunk& c) { return c.ino == ino && c.index == index; });
    if (recent_.size() >= 4) recent_.pop_front();
    recent_.push_back(RecentChunk{ino, index, std::move(bytes)});
}

void Vfs::forget_file(std::uint64_t ino) {
    std::erase_if(recent_, [&](const RecentChunk& c) { return c.ino == ino; });
    mapped_->forget(ino);
}

FsResult<Bytes> Vfs::read_content(const Inode& inode) {
    if (const auto cached = content_.find(inode.ino); cached != content_.end()) {
        Bytes copy = cached->second;
        cache_touch(inode.ino);
        return copy;
    }
    Bytes content;
    content.reserve(static_cast<std::size_t>(inode.size));
    std::optional<std::uint64_t> missing;
    const std::uint64_t count = chunk_count(inode.size);
    for (std::uint64_t i = 0; i < count; ++i) {
        auto value = store_->get(chunk_key(inode.ino, i));
        if (!value) return std::unexpected(FsError::from_kv(value.error()));
        if (!*value) {
            // The loop runs on after a gap, so a store error in a later chunk is reported ahead of
            // the missing one.
            if (!missing) missing = i;
            continue;
        }
        if (!missing) content.insert(content.end(), (*value)->begin(), (*value)->end());
    }
    if (missing) return std::unexpected(lost_chunk(inode.ino, *missing));
    if (content.size() > inode.size) content.resize(static_cast<std::size_t>(inode.size));
    cache_put(inode.ino, content);
    return content;
}

std::expected<void, Vfs::StoreFailure> Vfs::store_content(std::uint64_t ino, std::span<const std::uint8_t> bytes,
                                                          std::uint32_t old_count) {
    forget_file(ino);
    const std::uint64_t count = chunk_count(bytes.size());
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto piece = bytes.subspan(static_cast<std::size_t>(i * kChunkBytes),
                                         static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, bytes.size() - i * kChunkBytes)));
        if (auto done = store_->set(chunk_key(ino, i), piece); !done) {
            // Removes the failed chunk and everything after it, old tail included. With i at 2,
            // three new chunks and five old ones, chunks 2 to 4 go and the failure carries 2 *
            // kChunkBytes.
            for (std::uint64_t j = i; j < std::max<std::uint64_t>(count, old_count); ++j)
                (void)store_->remove(chunk_key(ino, j));
            return std::unexpected(StoreFailure{FsError::from_kv(done.error()), i * kChunkBytes});
        }
    }
    // All new chunks are written by now, so a failure while trimming the old tail carries the full
    // size.
    for (std::uint64_t j = count; j < old_count; ++j)
        if (auto done = store_->remove(chunk_key(ino, j)); !done)
            return std::unexpected(StoreFailure{FsError::from_kv(done.error()), bytes.size()});
    return {};
}

void Vfs::cache_put(std::uint64_t ino, Bytes bytes) {
    // Content that will not be cached must still push out an older copy, which read_content would
    // go on serving.
    if (bytes.empty() || bytes.size() > kContentBudget) {
        cache_evict(ino);
        return;
    }
    if (const auto old = content_.find(ino); old != content_.end()) content_total_ -= old->second.size();
    content_total_ += bytes.size();
    content_.insert_or_assign(ino, std::move(bytes));
    cache_touch(ino);
    evict_over_budget();
}

void Vfs::cache_write(std::uint64_t ino, std::uint64_t offset, std::span<const std::uint8_t> bytes,
                      std::uint64_t new_size) {
    if (new_size > kContentBudget) {
        cache_evict(ino);
        return;
    }
    const auto cached = content_.find(ino);
    if (cached == content_.end()) return;
    Bytes& content = cached->second;
    // The old size leaves the total before the resize and the new one joins after it. With 10
    // cached bytes, offset 12, 3 bytes and a new size of 15, bytes 10 and 11 become zero.
    content_total_ -= content.size();
    content.resize(static_cast<std::size_t>(new_size), 0);
    if (offset < new_size) {
        const auto n = std::min<std::uint64_t>(new_size - offset, bytes.size());
        std::copy_n(bytes.begin(), static_cast<std::ptrdiff_t>(n), content.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    content_total_ += content.size();
    cache_touch(ino);
    evict_over_budget();
}

void Vfs::evict_over_budget() {
    // The newest file is kept; it fits alone, since cache_put and cache_write turn away anything
    // over the budget.
    while (content_total_ > kContentBudget && content_queue_.size() > 1) {
        const std::uint64_t oldest = content_queue_.front();
        content_queue_.pop_front();
        if (const auto gone = content_.find(oldest); gone != content_.end()) {
            content_total_ -= gone->second.size();
            content_.erase(gone);
        }
    }
}

void Vfs::cache_evict(std::uint64_t ino) {
    if (const auto gone = content_.find(ino); gone != content_.end()) {
        content_total_ -= gone->second.size();
        content_.erase(gone);
    }
    if (const auto queued = std::ranges::find(content_queue_, ino); queued != content_queue_.end())
        content_queue_.erase(queued);
}

void Vfs::cache_touch(std::uint64_t ino) {
    if (const auto queued = std::ranges::find(content_queue_, ino); queued != content_queue_.end())
        content_queue_.erase(queued);
    content_queue_.push_back(ino);
}

// Clears memory only, not the store. ino comes by value, so it outlives a record in inodes_ that
// the caller read it from.
void Vfs::drop_inode(std::uint64_t ino) {
    inodes_.erase(ino);
    forget_file(ino);
    cache_evict(ino);
}

FsResult<void> Vfs::free_inode(const Inode& inode) {
    // A pinned file is only marked: none of its chunks are removed here, though its cached state
    // goes.
    if (mapped::is_pinned(inode, *mapped_counts_)) {
        if (auto done = mark_freeing(inode.ino); !done) return done;
        drop_inode(inode.ino);
        return {};
    }
    for (std::uint64_t i = 0; i < chunk_count(inode.size); ++i)
        if (auto done = kv_remove(chunk_key(inode.ino, i)); !done) return done;
    // The record goes last, so if removing a chunk fails it still tells the file's size and a
    // second try can find the chunks.
    if (auto done = kv_remove(inode_key(inode.ino)); !done) return done;
    drop_inode(inode.ino);
    return {};
}

// Best effort: store errors are ignored and pins are not checked. The size is passed in, so no
// record has to be read.
void Vfs::purge_inode(std::uint64_t ino, std::uint64_t size) {
    for (std::uint64_t i = 0; i < chunk_count(size); ++i) (void)store_->remove(chunk_key(ino, i));
    (void)store_->remove(inode_key(ino));
    drop_inode(ino);
}

} // namespace vortel_kernel
