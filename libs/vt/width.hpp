#pragma once
// Display width of a character in cells, from a table generated from utf8proc at build time.

#include <cstdint>

namespace vt {

namespace width_data {
// A block number for each 256 code points, then that block's widths at two bits each.
// Identical blocks are stored once, so the whole table is a few kilobytes of read-only
// data and a lookup is two loads.
extern const std::uint16_t index[0x110000 / 256];
extern const std::uint8_t blocks[];
} // namespace width_data

class WidthTable {
public:
    [[nodiscard]] static const WidthTable& get() { return table_; }

    [[nodiscard]] int width(char32_t cp) const {
        if (cp < 0x300) return 1; // Latin and friends: no marks, nothing wide
        if (cp > 0x10FFFF) return 1;
        return stored(cp);
    }
    // The same for a code point known to be at most U+10FFFF, without a branch: runs that
    // mix Latin and CJK would mispredict the shortcut above.
    [[nodiscard]] int stored(char32_t cp) const {
        const std::uint8_t* block = &width_data::blocks[std::size_t{width_data::index[cp >> 8]} * kBlockBytes];
        return (block[(cp & 0xFF) >> 2] >> ((cp & 3) * 2)) & 3;
    }

private:
    WidthTable() = default;
    static constexpr std::size_t kBlockBytes = 256 / 4;
    static const WidthTable table_;
};

inline constinit const WidthTable WidthTable::table_{};

// 0 for combining and other zero-width characters, 2 for wide (East Asian, emoji), else 1.
[[nodiscard]] inline int char_width(char32_t cp) { return WidthTable::get().width(cp); }

} // namespace vt
