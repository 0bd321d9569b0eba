/*
 * Parses one small well-formed document and fails on any finding, whatever its severity.
 */
#include "helpers.hpp"

#include <gtest/gtest.h>

TEST(Smoke, Parses) {
    auto p = mosaikon::testing::parse_text("mosaikon 1\nsize 4x2\nsprite a\nkWk.\n.kk.\nanim idle\nstep a\n");
    EXPECT_EQ(p.doc.sprites.size(), 1u);
    for (auto& i : p.issues) ADD_FAILURE() << to_string(i);
}
