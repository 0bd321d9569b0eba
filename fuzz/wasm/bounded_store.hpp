#pragma once
// Limits every fuzz input's store alike, so each input ends quickly and
// within a bounded memory, whatever the module asks for.

#include "wasm/store.hpp"

#include <memory>

namespace fuzz_wasm {

inline constexpr uint64_t kFuelPerCall = 100'000;

inline void bound_store(wasm::Store& store) {
    auto limits = std::make_unique<wasm::StoreLimits>();
    limits->memory_bytes = 16u << 20;
    limits->table_elements = 10'000;
    store.set_limiter(std::move(limits));
    (void)store.set_fuel(kFuelPerCall);
}

} // namespace fuzz_wasm
