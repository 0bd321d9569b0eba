/*
 * Tables of raw text and its percent-encoded form: encode_path keeps the slashes between segments
 * and drops those at either end, while encode_segment encodes a slash too.
 */
#include "rest/path_encode.hpp"

#include <gtest/gtest.h>

using namespace tallowin::plugins::util;

TEST(PathEncode, Paths) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"/", ""},
        {"///", ""},
        {"owner/name", "owner/name"},
        {"/owner/name/", "owner/name"},
        {"a//b", "a//b"},
        {"docs/my file.md", "docs/my%20file.md"},
        {"a/../b", "a/%2E%2E/b"},
        {"./x", "%2E/x"},
        {".../.hidden/release.notes", ".../.hidden/release.notes"},
        {"src/\u00e9.txt", "src/%C3%A9.txt"},
        {"feature/x", "feature/x"},
        {"a~b_c-d.e", "a~b_c-d.e"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(encode_path(in), out) << in;
}

TEST(PathEncode, SegmentsEncodeSlashesAndDotSegmentsOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"feature/x", "feature%2Fx"}, {"..", "%2E%2E"},      {".", "%2E"},
        {"...", "..."},               {"a~b_c-d.e", "a~b_c-d.e"}, {"50% +:?#", "50%25%20%2B%3A%3F%23"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(encode_segment(in), out) << in;
    // percent_encode_segment leaves a lone dot as it is, where encode_segment turns it into %2E.
    // It works byte by byte: 0xFF is not valid UTF-8 and still becomes %FF.
    EXPECT_EQ(percent_encode_segment("."), ".");
    EXPECT_EQ(percent_encode_segment("\x7f\xff/"), "%7F%FF%2F");
}
