#pragma once
// Test helper: how a call on a fresh store with some fuel ended, to compare
// runs at every budget (the tiers, fuel alone against fuel and epochs).

#include "wasm/hash.hpp"
#include "wasm/linker.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

namespace wasm::test {

struct BudgetOutcome {
    std::optional<int32_t> value;
    std::optional<TrapKind> trap;
    uint64_t fuel_left = 0;
    uint64_t memory = 0; // a hash of the whole memory "mem"
    bool operator==(const BudgetOutcome&) const = default;
};

// What call result `r` on `store` left, its value an i32.
inline BudgetOutcome outcome_of(const Result<std::vector<Value>>& r, Store& store, const Instance& inst) {
    BudgetOutcome out{.fuel_left = store.fuel().value_or(0)};
    if (r) out.value = (*r)[0].as_i32();
    else out.trap = r.error().trap_kind();
    out.memory = siphash13(std::as_bytes(inst.get_memory("mem")->data()), 0, 0);
    return out;
}

inline std::string describe(const BudgetOutcome& o) {
    return fmt::format("{} fuel {} memory {:x}",
                       o.value ? fmt::format("value {}", *o.value) : fmt::format("trap {}", wasm::describe(*o.trap)),
                       o.fuel_left, o.memory);
}

} // namespace wasm::test
