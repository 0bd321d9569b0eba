/*
 * Reads a section's bytes out of the image, decompressing them when needed, and checks them
 * against the digest in the section table. `SectionCell::bytes` calls `section_bytes` on first use
 * and keeps the result, so later calls skip both the decompression and the hash.
 */
#include "vortel-qv/section.hpp"

#include "base/sha256.hpp"

#include <fmt/format.h>
#include <zstd.h>

#include <algorithm>

namespace qv {

Read<SectionBytes> ProgramImage::section_bytes(std::size_t index) const {
    const auto& entry = header_.sections.at(index);
    const auto stored = image_bytes().subspan(static_cast<std::size_t>(offsets_.at(index)),
                                              static_cast<std::size_t>(entry.stored_size));
    const auto corrupt = [&](std::string_view what) {
        return damaged(fmt::format("its {} section '{}' {}", kind_word(entry.kind), entry.name, what), RefusalCode::corrupt);
    };
    std::optional<SectionBytes> raw;
    if (entry.compression == 0) {
        raw.emplace(stored);
    } else {
        // One frame, decoded straight into a buffer of the raw size; a frame
        // that would be longer, shorter or followed by more bytes is damage.
        const std::size_t frame = ZSTD_findFrameCompressedSize(stored.data(), stored.size());
        // The size found is that of the first frame alone, so anything after it makes the two
        // differ.
        if (ZSTD_isError(frame) || frame != stored.size()) return corrupt("does not decompress");
        SectionBytes::Owned owned{std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(entry.size)),
                                  static_cast<std::size_t>(entry.size)};
        const std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), &ZSTD_freeDCtx);
        if (!context) return corrupt("does not decompress");
        const std::size_t produced =
            ZSTD_decompressDCtx(context.get(), owned.data.get(), owned.size, stored.data(), stored.size());
        if (ZSTD_isError(produced) || produced != owned.size) return corrupt("does not decompress");
        raw.emplace(std::move(owned));
    }
    // The digest is taken over the raw bytes, not the stored ones, so a section has the same
    // digest however it is stored.
    if (!std::ranges::equal(base::sha256(raw->span()), entry.digest)) return corrupt("does not match its checksum");
    return std::move(*raw);
}

Read<std::span<const std::uint8_t>> SectionCell::bytes() {
    if (cached_) return cached_->span();
    // Counts attempts, failed ones included; relaxed is enough for a bare count that orders no
    // other memory.
    reads_->fetch_add(1, std::memory_order_relaxed);
    auto read = image_->section_bytes(index_);
    // A failure isn't kept, so the next call reads again.
    if (!read) return std::unexpected(read.error());
    cached_.emplace(std::move(*read));
    // The span points into the cached value or the image, so it must not outlive them.
    return cached_->span();
}

} // namespace qv
