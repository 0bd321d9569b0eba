/*
 * Checks qv::valid_method_path against a table of paths, each paired with the answer it must give,
 * and prints the path when the two differ.
 */
#include "vortel-qv/method_path.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MethodPath, OnlyTheSlashedDottedFormIsAMethod) {
    // The limit is inclusive: 3 + 190 + 7 bytes make 200 and pass, and the same path with one more
    // letter is refused for length alone.
    const std::string longest = "/p." + std::string(190, 'a') + "/Method"; // 200 bytes
    struct Case {
        std::string path;
        bool valid;
    };
    const Case cases[] = {
        {"/pkg.Service/Method", true},
        {"/Service/M", true},
        {"/a.b.c_d/_x9", true},
        {longest, true},
        {longest + "x", false},
        {"", false},
        {"pkg.Service/Method", false},
        {"/pkg.Service/", false},
        {"/pkg.Service", false},
        {"//M", false},
        {"/pkg..S/M", false},
        {"/pkg.S./M", false},
        {"/.S/M", false},
        {"/pkg.S/M/N", false},
        {"/pkg.S/M ", false},
        {"/9pkg.S/M", false},
        {"/pkg.S/1M", false},
        {"/pkg-x.S/M", false},
        {"notes.List", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qv::valid_method_path(c.path), c.valid) << c.path;
}

} // namespace
