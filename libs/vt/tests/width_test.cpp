// The width table the build generates, against the rule it is generated from.
#include <gtest/gtest.h>

#include "vt/width.hpp"
#include "vt/width_rule.hpp"

namespace vt {
namespace {

// Compares the generated width table with `width_from_utf8proc` for each code point, then pins the
// zero-width block and a few known characters by hand. The hand-written cases also catch a mistake
// in the rule itself, which the table would share.
TEST(Width, TableAgreesWithUtf8procAcrossAllOfUnicode) {
    int mismatches = 0;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        const int expected = width_from_utf8proc(cp);
        // `stored` is compared only from U+0300, since `width` answers lower code points without
        // the table.
        if (char_width(cp) != expected || (cp >= 0x300 && WidthTable::get().stored(cp) != expected)) {
            // Prints the first ten mismatches only; the count goes on and is checked at the end.
            if (++mismatches <= 10)
                ADD_FAILURE() << "U+" << std::hex << std::uppercase << static_cast<std::uint32_t>(cp) << ": table says "
                              << char_width(cp) << ", utf8proc " << expected;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(Width, CombiningDiacriticalMarksAreAllOfZeroWidth) {
    // The text path attaches this block's marks without a look-up.
    for (char32_t cp = 0x300; cp <= 0x36F; ++cp) EXPECT_EQ(width_from_utf8proc(cp), 0) << static_cast<std::uint32_t>(cp);
}

TEST(Width, KnownCharacters) {
    struct Case {
        char32_t cp;
        int width;
        const char* what;
    };
    // The last case lies past the table's index, so `width` must answer it before any look-up.
    const Case cases[] = {
        {U'a', 1, "Latin letter"},
        {0x1B, 1, "control character"},
        {0x0301, 0, "combining acute accent"},
        {0x20DD, 0, "enclosing circle"},
        {0x200D, 0, "zero-width joiner"},
        {0xFE0F, 0, "variation selector"},
        {0x0378, 1, "unassigned"},
        {0x4E2D, 2, "CJK ideograph"},
        {0xFF21, 2, "fullwidth Latin"},
        {0x1F600, 2, "emoji"},
        {0x30000, 2, "plane 3 ideograph"},
        {0xE000, 1, "private use"},
        {0x10FFFF, 1, "last code point"},
        {0x110000, 1, "beyond Unicode"},
    };
    for (const Case& c : cases) EXPECT_EQ(char_width(c.cp), c.width) << c.what;
}

} // namespace
} // namespace vt
