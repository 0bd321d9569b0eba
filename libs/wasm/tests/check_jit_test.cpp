/*
 * Passes if `check_jit` returns a value; otherwise prints its error.
 */
#include "wasm/check_jit.hpp"

#include <gtest/gtest.h>

TEST(CheckJit, AddsTwoAndThree) {
    auto r = wasm::check_jit();
    EXPECT_TRUE(r.has_value()) << r.error().text();
}
