#include "vt/width_rule.hpp"

#include <utf8proc.h>

namespace vt {

int width_from_utf8proc(char32_t cp) {
    if (cp < 0x300) return 1; // as `WidthTable::width` answers them without the table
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

} // namespace vt
