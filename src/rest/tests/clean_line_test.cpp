/*
 * Checks clean_line against a table of inputs and the one line each must become. Runs of white
 * space turn into a single space and the ends are trimmed, whereas hidden characters, control
 * characters and whole escape sequences vanish without leaving a space behind.
 */
#include "rest/clean_line.hpp"

#include <gtest/gtest.h>

using tallowin::hub::clean_line;

TEST(CleanLine, OneLineWithoutHiddenCharacters) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    const Case cases[] = {
        {"a\tb\nc", "a b c"},
        {"wo\u200Brd", "word"},
        {"left\u202Eright", "leftright"},
        {"\uFEFFbom", "bom"},
        {"  ", ""},
        {"", ""},
        {" \r\n lead and trail \u3000", "lead and trail"},
        {"a\u0085b", "a b"},  // a C1 line break is white space before it is a control
        {"a\u00A0\u2003 b", "a b"},
        {"bell\x07 esc\x1b[0m", "bell esc"},
        {"\x1b[31mred\x1b[0m text", "red text"},  // escape sequences go whole
        {"\x1b]0;retitled\x07" "after", "after"},
        {"tag\U000E0041s", "tags"},
        {"bad \xff byte", "bad \uFFFD byte"},
        {"é ü 漢", "é ü 漢"},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_line(c.in), c.out) << c.in;
}
