#pragma once
// Tests of the compiled tier: on x86-64 such a test fails when the tier
// cannot run there, elsewhere it has nothing to test and skips.

#include "wasm/jit/jit.hpp"

#include <gtest/gtest.h>

#if defined(__x86_64__)
#define REQUIRE_COMPILED_TIER() ASSERT_FALSE(::wasm::jit::unavailable()) << *::wasm::jit::unavailable()
#else
#define REQUIRE_COMPILED_TIER() \
    if (::wasm::jit::unavailable()) GTEST_SKIP() << *::wasm::jit::unavailable()
#endif
