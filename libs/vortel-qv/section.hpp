#pragma once
// A run's copy of one image section: read, decompressed and checked once, the
// first time the run asks for it.

#include "vortel-qv/image.hpp"

#include <atomic>
#include <memory>
#include <optional>

namespace qv {

class SectionCell {
  public:
    // `reads` counts the reads actually made; it may be shared by many runs.
    SectionCell(std::shared_ptr<const ProgramImage> image, std::size_t index,
                std::shared_ptr<std::atomic<std::uint64_t>> reads)
        : image_(std::move(image)), index_(index), reads_(std::move(reads)) {}

    // The section's verified bytes; a refused read leaves the cell unread, so
    // the next call reads (and counts) again. The bytes live as long as the cell.
    [[nodiscard]] Read<std::span<const std::uint8_t>> bytes();

  private:
    std::shared_ptr<const ProgramImage> image_;
    std::size_t index_;
    std::shared_ptr<std::atomic<std::uint64_t>> reads_;
    std::optional<SectionBytes> cached_;
};

} // namespace qv
