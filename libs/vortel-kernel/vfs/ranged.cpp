/*
 * Reads, writes and truncates byte ranges of stored files chunk by chunk, without loading the
 * whole file. A write stores the changed chunks first and then an inode whose size matches what
 * was stored, and on failure it drops the cached copies so that later reads go back to the store.
 * Growing a file through truncate is a write of no bytes past the end, which makes write_at the
 * one place that fills gaps with zeros. Files under /net and /bin can be read in ranges but not
 * changed in ranges.
 */
#include "vortel-kernel/vfs/vfs.hpp"

#include <algorithm>
#include <limits>

namespace vortel_kernel {
namespace {

// Clamps instead of failing: of 10 bytes, offset 8 with length 5 gives the last 2, and offset 20
// gives none. Limiting from first keeps the subtraction from wrapping and the sum within the size.
Bytes slice(const Bytes& all, std::uint64_t offset, std::uint64_t length) {
    const std::uint64_t from = std::min<std::uint64_t>(offset, all.size());
    const std::uint64_t to = from + std::min<std::uint64_t>(length, all.size() - from);
    return Bytes(all.begin() + static_cast<std::ptrdiff_t>(from), all.begin() + static_cast<std::ptrdiff_t>(to));
}

} // namespace

// Creates a missing file empty through write_file, so the callers can go on with an inode in
// either case. /bin and /net are turned away before that, as the changes are made directly to
// stored chunks.
FsResult<Inode> Vfs::file_to_change(std::string_view absolute, std::uint64_t now_ms) {
    if (reaches_bin_or_net("/", absolute)) return std::unexpected(FsError(FsError::Kind::ReadOnly, std::string(absolute)));
    if (!exists("/", absolute))
        if (auto made = write_file("/", absolute, {}, now_ms); !made) return std::unexpected(made.error());
    return file_inode("/", absolute);
}

FsResult<Bytes> Vfs::read_at(std::string_view working, std::string_view path, std::uint64_t offset,
                             std::uint32_t length) {
    refresh_if_stale();
    if (auto allowed = check_access(working, path, AccessKind::Read); !allowed) return std::unexpected(allowed.error());
    const std::string absolute = vfs::resolve_path(working, path);
    auto ino = lookup("/", absolute);
    if (!ino) return std::unexpected(ino.error());
    // Content that is not stored in chunks is read whole and then cut to the range.
    if (*ino >= kSyntheticInodes) {
        auto all = read_ino(*ino, absolute);
        if (!all) return all;
        return slice(*all, offset, length);
    }
    auto inode = read_inode(*ino);
    if (!inode) return std::unexpected(inode.error());
    if (inode->is_dir) return std::unexpected(FsError(FsError::Kind::IsADirectory, absolute));
    // Past this point end is greater than offset, so end - 1 below cannot wrap and at least one
    // chunk is visited.
    if (offset >= inode->size || length == 0) return Bytes{};
    const std::uint64_t end = std::min<std::uint64_t>(inode->size, offset + length);
    if (const auto cached = content_.find(*ino); cached != content_.end()) {
        Bytes out = slice(cached->second, offset, end - offset);
        cache_touch(*ino);
        return out;
    }
    Bytes out;
    out.reserve(static_cast<std::size_t>(end - offset));
    // If chunks held 10 bytes, a read from 7 to 23 would visit chunks 0 to 2 and take bytes 7 to
    // 10, 0 to 10 and 0 to 3 of them. Using end - 1 keeps a read ending at 20 from asking for
    // chunk 2.
    for (std::uint64_t i = offset / kChunkBytes; i <= (end - 1) / kChunkBytes; ++i) {
        auto chunk_bytes = chunk(*ino, i);
        if (!chunk_bytes) return std::unexpected(chunk_bytes.error());
        const Bytes& piece = **chunk_bytes;
        const std::uint64_t base = i * kChunkBytes;
        const std::uint64_t from = offset > base ? offset - base : 0;
        const std::uint64_t to = std::min<std::uint64_t>(piece.size(), end - base);
        if (from < to)
            out.insert(out.end(), piece.begin() + static_cast<std::ptrdiff_t>(from),
                       piece.begin() + static_cast<std::ptrdiff_t>(to));
    }
    return out;
}

FsResult<void> Vfs::write_at(std::string_view working, std::string_view path, std::uint64_t offset,
                             std::span<const std::uint8_t> bytes, std::uint64_t now_ms, std::uint64_t bound) {
    refresh_if_stale();
    if (auto allowed = authorize(working, path, AccessKind::Write); !allowed) return allowed;
    const std::string absolute = vfs::resolve_path(working, path);
    // The first test rules out wrap-around, so the sum in the second can be trusted.
    if (offset > std::numeric_limits<std::uint64_t>::max() - bytes.size() ||
        offset + bytes.size() > std::min(bound, kMaxFileBytes))
        return std::unexpected(FsError(FsError::Kind::TooLarge, absolute));
    const std::uint64_t end = offset + bytes.size();
    auto found = file_to_change(absolute, now_ms);
    if (!found) return std::unexpected(found.error());
    Inode inode = *found;
    const std::uint64_t ino = inode.ino;
    const std::uint64_t size = inode.size;
    // An empty write inside the file changes nothing, not even mtime. One past the end goes on and
    // grows the file, so end is at least 1 from here on.
    if (bytes.empty() && end <= size) return {};

    const std::uint64_t new_size = std::max(size, end);
    const std::uint64_t old_count = chunk_count(size);
    // Starting at the old end when the write lies past it zero-fills the gap.
    const std::uint64_t first = std::min(offset, size) / kChunkBytes;
    const std::uint64_t last = (end - 1) / kChunkBytes;
    std::optional<FsError> failed;
    std::uint64_t good_end = first * kChunkBytes;
    for (std::uint64_t i = first; i <= last; ++i) {
        const std::uint64_t span_start = i * kChunkBytes;
        const std::uint64_t span_end = std::min(span_start + kChunkBytes, new_size);
        const auto span_length = static_cast<std::size_t>(span_end - span_start);
        // An old chunk is changed where the recent-chunk list holds it: one
        // copy of the chunk, into the store, per ranged write.
        Bytes fresh;
        Bytes* buffer = &fresh;
        if (i < old_count) {
            if (auto old = chunk(ino, i); !old) return std::unexpected(old.error());
            // Relies on chunk() having just put this chunk at the back of recent_; nothing that
            // reorders the list may come between the two lines.
            buffer = &recent_.back().bytes;
        }
        // Pads a short old chunk with zeros up to the span, so bytes between the old end and the
        // offset are defined.
        buffer->resize(span_length, 0);
        const std::uint64_t from = std::max(offset, span_start);
        const std::uint64_t to = std::min(end, span_end);
        if (from < to)
            std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(from - offset),
                      bytes.begin() + static_cast<std::ptrdiff_t>(to - offset),
                      buffer->begin() + static_cast<std::ptrdiff_t>(from - span_start));
        if (auto set = store_->set(chunk_key(ino, i), *buffer); !set) {
            failed = FsError::from_kv(set.error());
            // The buffer may be the cached chunk itself, already changed though the store refused
            // it, so the cached chunks have to go.
            forget_file(ino);
            break;
        }
        if (buffer == &fresh) keep_chunk(ino, i, std::move(fresh));
        mapped_->forget(ino);
        good_end = span_end;
    }
    // After a failure the size covers the chunks that were stored, but never less than the old
    // size. With chunks of 10, a size of 12 and a failure at chunk 3, good_end is 30 and 30 is
    // recorded. The loop below then removes chunks beyond that size; after a full write it finds
    // none.
    const std::uint64_t recorded = failed ? std::max(size, good_end) : new_size;
    for (std::uint64_t i = chunk_count(recorded); i < std::max(old_count, last + 1); ++i)
        (void)store_->remove(chunk_key(ino, i));

    inode.size = recorded;
    inode.mtime = now_ms;
    if (auto written = write_inode(inode); !written) {
        // The store still holds the old inode, so the cached inode and content are dropped and get
        // loaded anew.
        inodes_.erase(ino);
        forget_file(ino);
        cache_evict(ino);
        return written;
    }
    inodes_[ino] = inode;
    if (failed) {
        forget_file(ino);
        cache_evict(ino);
        return std::unexpected(*failed);
    }
    cache_write(ino, offset, bytes, recorded);
    return {};
}

FsResult<void> Vfs::truncate(std::string_view working, std::string_view path, std::uint64_t length,
                             std::uint64_t now_ms) {
    refresh_if_stale();
    if (auto allowed = authorize(working, path, AccessKind::Write); !allowed) return allowed;
    const std::string absolute = vfs::resolve_path(working, path);
    if (length > kMaxWholeWrite) return std::unexpected(FsError(FsError::Kind::TooLarge, absolute));
    auto found = file_to_change(absolute, now_ms);
    if (!found) return std::unexpected(found.error());
    Inode inode = *found;
    if (inode.size > kMaxWholeWrite) return std::unexpected(FsError(FsError::Kind::TooLarge, absolute));
    if (length == inode.size) return {};
    // Growing writes no bytes at offset length: from size 3 to 8, the chunk is resized to 8 with
    // zeros and the copy range is empty.
    if (length > inode.size) return write_at("/", absolute, length, {}, now_ms, kMaxWholeWrite);

    forget_file(inode.ino);
    // With chunks of 10, cutting 47 bytes to 25 keeps 5 bytes of chunk 2 and removes chunks 3 and
    // 4. Cutting to 20 leaves kept at 0, so no chunk is trimmed and removal starts at chunk 2.
    const std::uint64_t kept = length % kChunkBytes;
    const std::uint64_t count = chunk_count(length);
    if (kept != 0) {
        auto last = read_chunk(inode.ino, count - 1);
        if (!last) return std::unexpected(last.error());
        // A last chunk that is already short enough is not written again.
        if (last->size() > kept)
            if (auto set = store_->set(chunk_key(inode.ino, count - 1), std::span(last->data(), kept)); !set)
                return std::unexpected(FsError::from_kv(set.error()));
    }
    for (std::uint64_t i = count; i < chunk_count(inode.size); ++i)
        if (auto gone = store_->remove(chunk_key(inode.ino, i)); !gone) return std::unexpected(FsError::from_kv(gone.error()));
    inode.size = length;
    inode.mtime = now_ms;
    if (auto written = write_inode(inode); !written) return written;
    inodes_[inode.ino] = inode;
    cache_write(inode.ino, length, {}, length);
    return {};
}

} // namespace vortel_kernel
