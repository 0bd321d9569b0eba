#pragma once
// Display width of a character in cells, from utf8proc's tables.

#include <array>
#include <cstdint>
#include <vector>

namespace vt {

// Widths of all of Unicode in two stages: a block number for each 256 code points, then
// that block's widths at two bits each. Identical blocks are stored once, so the whole
// table is a few kilobytes and a lookup is two loads.
class WidthTable {
public:
    // Built from utf8proc on first use.
    [[nodiscard]] static const WidthTable& get();

    [[nodiscard]] int width(char32_t cp) const {
        if (cp < 0x300) return 1; // Latin and friends: no marks, nothing wide
        if (cp > 0x10FFFF) return 1;
        return stored(cp);
    }
    // The same for a code point known to be at most U+10FFFF, without a branch: runs that
    // mix Latin and CJK would mispredict the shortcut above.
    [[nodiscard]] int stored(char32_t cp) const {
        const std::uint8_t* block = &blocks_[std::size_t{index_[cp >> 8]} * kBlockBytes];
        return (block[(cp & 0xFF) >> 2] >> ((cp & 3) * 2)) & 3;
    }

private:
    WidthTable();
    static constexpr std::size_t kBlockBytes = 256 / 4;
    std::array<std::uint16_t, 0x110000 / 256> index_{};
    std::vector<std::uint8_t> blocks_;
};

// 0 for combining and other zero-width characters, 2 for wide (East Asian, emoji), else 1.
[[nodiscard]] inline int char_width(char32_t cp) { return WidthTable::get().width(cp); }

} // namespace vt
