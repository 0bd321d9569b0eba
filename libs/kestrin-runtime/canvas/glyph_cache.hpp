#pragma once
// A canvas's cache of glyph coverage masks, keyed by size, glyph, face and
// quarter-pixel offset. Bounded by entries and bytes, and emptied in one step
// when full, so a kestrin drawing at ever new sizes costs a fixed amount.

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace kestrin_runtime {

inline constexpr std::size_t kMaxCachedGlyphs = 4096;
inline constexpr std::uint64_t kMaxGlyphCacheBytes = 8 * 1024 * 1024;
inline constexpr std::uint64_t kGlyphEntryOverhead = 40;

struct GlyphKey {
    std::uint32_t size_bits = 0; // the bit pattern of the single-precision size
    std::uint16_t glyph = 0;
    std::uint8_t face = 0;
    std::uint8_t quarter = 0; // 0 … 3: horizontal offset in quarters of a pixel
    friend bool operator==(const GlyphKey&, const GlyphKey&) = default;
    [[nodiscard]] std::uint64_t packed() const {
        return (std::uint64_t{size_bits} << 32) | (std::uint64_t{glyph} << 16) | (std::uint64_t{face} << 8) | quarter;
    }
};

// Coverage bytes, rows top to bottom (a colour glyph: premultiplied RGBA);
// `left`/`top` place the top-left pixel relative to the pen and the baseline.
// Nothing to draw is 0 × 0.
struct GlyphBitmap {
    std::vector<std::uint8_t> mask;
    bool colour = false;
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

class GlyphCache {
  public:
    [[nodiscard]] const GlyphBitmap* find(const GlyphKey& key) const {
        const auto it = entries_.find(key.packed());
        return it == entries_.end() ? nullptr : &it->second;
    }
    const GlyphBitmap& insert(const GlyphKey& key, GlyphBitmap bitmap) {
        const std::uint64_t cost = bitmap.mask.size() + kGlyphEntryOverhead;
        if (entries_.size() >= kMaxCachedGlyphs || (!entries_.empty() && bytes_ + cost > kMaxGlyphCacheBytes)) {
            entries_.clear();
            bytes_ = 0;
        }
        bytes_ += cost;
        return entries_.insert_or_assign(key.packed(), std::move(bitmap)).first->second;
    }
    [[nodiscard]] std::size_t size() const { return entries_.size(); }
    [[nodiscard]] std::uint64_t cached_bytes() const { return bytes_; }

  private:
    std::unordered_map<std::uint64_t, GlyphBitmap> entries_;
    std::uint64_t bytes_ = 0;
};

} // namespace kestrin_runtime
