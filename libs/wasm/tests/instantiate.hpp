#pragma once
// Test helper: a module instantiated in a store, which gets fuel to spare when
// its engine meters.

#include "wasm/linker.hpp"

#include <gtest/gtest.h>

namespace wasm::test {

inline constexpr uint64_t kSpareFuel = 1'000'000;

// An empty instance when that fails; the failure is reported to the test.
inline Instance instantiate_fueled(Store& store, const Module& module) {
    if (store.engine().config().consume_fuel) {
        if (auto fueled = store.set_fuel(kSpareFuel); !fueled) {
            ADD_FAILURE() << fueled.error().text();
            return {};
        }
    }
    auto inst = Linker(store.engine()).instantiate(store, module);
    if (!inst) {
        ADD_FAILURE() << inst.error().text();
        return {};
    }
    return *inst;
}

} // namespace wasm::test
