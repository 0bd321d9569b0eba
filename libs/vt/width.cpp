#include "vt/width.hpp"

#include <algorithm>

#include <utf8proc.h>

namespace vt {
namespace {

int lookup(char32_t cp) {
    if (cp < 0x300) return 1; // as `width` answers them without the table
    const auto* prop = utf8proc_get_property(static_cast<utf8proc_int32_t>(cp));
    // Format characters (zero-width joiner, variation selectors, …) and combining marks
    // attach to the previous cell; unassigned code points take one cell.
    switch (prop->category) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF: return 0;
    default: break;
    }
    const int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
    return w <= 0 ? 1 : (w > 2 ? 2 : w);
}

} // namespace

WidthTable::WidthTable() {
    std::array<std::uint8_t, kBlockBytes> block{};
    for (std::size_t b = 0; b < index_.size(); ++b) {
        block.fill(0);
        for (char32_t i = 0; i < 256; ++i) {
            const char32_t cp = static_cast<char32_t>(b << 8) | i;
            block[i >> 2] |= static_cast<std::uint8_t>(lookup(cp) << ((i & 3) * 2));
        }
        // Few distinct blocks exist (unassigned planes, CJK, private use repeat), so a
        // linear search over those already kept is cheap enough for a table built once.
        std::size_t found = blocks_.size() / kBlockBytes;
        for (std::size_t k = 0; k * kBlockBytes < blocks_.size(); ++k) {
            if (std::equal(block.begin(), block.end(), blocks_.begin() + static_cast<std::ptrdiff_t>(k * kBlockBytes))) {
                found = k;
                break;
            }
        }
        if (found * kBlockBytes == blocks_.size()) blocks_.insert(blocks_.end(), block.begin(), block.end());
        index_[b] = static_cast<std::uint16_t>(found);
    }
    blocks_.shrink_to_fit();
}

const WidthTable& WidthTable::get() {
    // Built once per process, in about 15 ms, when the first non-ASCII text arrives.
    static const WidthTable table;
    return table;
}

} // namespace vt
