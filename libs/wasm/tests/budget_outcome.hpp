#pragma once
// Test helper: how a call on a fresh store with some fuel ended, to compare
// runs at every budget (the tiers, fuel alone against fuel and epochs).

#include "wasm/hash.hpp"
#include "wasm/linker.hpp"
#include "wasm/tests/wat.hpp"

#include <fmt/format.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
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

// More fuel than any run of these tests' modules spends.
inline constexpr uint64_t kAmpleFuel = 1ull << 40;

// Calls of one module's exports, each on a fresh store with a budget of
// fuel; `define` first gives the linker the module's imports.
class BudgetRun {
public:
    BudgetRun(const Config& config, const char* text, const std::function<void(Linker&)>& define = {})
        : m_engine(config), m_linker(m_engine) {
        if (define) define(m_linker);
        auto m = Module::compile(m_engine, wat(text));
        EXPECT_TRUE(m) << m.error().text();
        if (m) m_module.emplace(std::move(*m));
    }
    [[nodiscard]] const ModuleData* data() const { return m_module ? m_module->data().get() : nullptr; }
    // What each call's store is given before the call, beside its fuel.
    void ready_each_store(std::function<void(Store&)> ready) { m_ready = std::move(ready); }
    BudgetOutcome call(const char* name, const std::vector<Value>& args, uint64_t budget) {
        if (!m_module) return {};
        Store store(m_engine);
        auto inst = m_linker.instantiate(store, *m_module);
        EXPECT_TRUE(inst) << inst.error().text();
        if (!inst) return {};
        EXPECT_TRUE(store.set_fuel(budget));
        if (m_ready) m_ready(store);
        return outcome_of(inst->get_func(name)->call(store, args), store, *inst);
    }

private:
    Engine m_engine;
    Linker m_linker;
    std::optional<Module> m_module;
    std::function<void(Store&)> m_ready;
};

} // namespace wasm::test
