/*
 * Feeds a LineScanner key input piece by piece and checks the last finished line it reports, so
 * the text typed so far has to carry over between scans.
 */
#include "pty/line_scanner.hpp"

#include <gtest/gtest.h>

namespace tallowin::tab {
namespace {

TEST(LineScanner, TypedLines) {
    struct Case {
        const char* what;
        std::vector<std::string> inputs; // one scan per input, as key presses arrive
        std::optional<std::string> captured;
    };
    // The "\x02" and "b" literals are split because the hex escape would otherwise take in the b.
    // The last case deletes one byte of a two-byte character, and the lone byte left is invalid
    // UTF-8, so no line comes out.
    const Case cases[] = {
        {"key by key", {"l", "s", " ", "-", "l", "\r"}, "ls -l"},
        {"backspace twice", {"make test", "\x7f\x08", "\r"}, "make te"},
        {"ctrl+u clears", {"rm -rf x", "\x15", "\r"}, std::nullopt},
        {"arrows add nothing", {"gi", "\x1b[D", "\x1bOA", "t", "\r"}, "git"},
        {"csi with parameters", {"a\x1b[1;5Cb\r"}, "ab"},
        {"enter ends an escape", {"x\x1b[\r"}, "x"},
        {"esc esc", {"a\x1b\x1b[Ab\r"}, "ab"},
        {"other controls ignored",
         {"a\x01\x02"
          "b\n"},
         "ab"},
        {"empty line", {"\r"}, std::nullopt},
        {"last of several lines", {"one\ntwo\n"}, "two"},
        {"unfinished line", {"echo hi"}, std::nullopt},
        {"invalid UTF-8 dropped", {"a\xff\r"}, std::nullopt},
        {"UTF-8 kept", {"echo caf\xc3\xa9\r"}, "echo caf\xc3\xa9"},
        {"backspace removes one byte", {"\xc3\xa9\x7f\r"}, std::nullopt},
    };
    for (const auto& c : cases) {
        LineScanner scanner;
        // A scan that reports nothing leaves the earlier line in place.
        std::optional<std::string> last;
        for (const auto& input : c.inputs)
            if (auto line = scanner.scan(input)) last = line;
        EXPECT_EQ(last, c.captured) << c.what;
    }
}

} // namespace
} // namespace tallowin::tab
