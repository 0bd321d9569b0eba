#include "vt/width.hpp"

#include <array>
#include <memory>

#include <utf8proc.h>

namespace vt {
namespace {

int lookup(char32_t cp) {
    if (cp > 0x10FFFF) return 1;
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

// Widths of the Basic Multilingual Plane, two bits each, built once: the lookup through
// utf8proc's property records costs more than the rest of printing a character.
struct BmpTable {
    std::array<std::uint8_t, 0x10000 / 4> packed{};
    BmpTable() {
        for (char32_t cp = 0; cp < 0x10000; ++cp)
            packed[cp >> 2] |= static_cast<std::uint8_t>(lookup(cp) << ((cp & 3) * 2));
    }
};

const BmpTable& bmp() {
    static const auto table = std::make_unique<BmpTable>();
    return *table;
}

} // namespace

int char_width(char32_t cp) {
    if (cp < 0x300) return 1; // Latin and friends: no marks, nothing wide
    if (cp < 0x10000) return (bmp().packed[cp >> 2] >> ((cp & 3) * 2)) & 3;
    return lookup(cp);
}

} // namespace vt
