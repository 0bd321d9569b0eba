#pragma once
// Test helper: how a call on a fresh store with some fuel ended, to compare
// runs at every budget (the tiers, fuel alone against fuel and epochs).

#include "wasm/hash.hpp"
#include "wasm/linker.hpp"
#include "wasm/tests/wat.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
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

// Bytes of memory "mem" that an outcome holds a hash of.
struct Watched {
    size_t from = 0, size = SIZE_MAX;
};

// What call result `r` on `store` left, its value an i32.
inline BudgetOutcome outcome_of(const Result<std::vector<Value>>& r, Store& store, const Instance& inst,
                                Watched watched = {}) {
    BudgetOutcome out{.fuel_left = store.fuel().value_or(0)};
    if (r) out.value = (*r)[0].as_i32();
    else out.trap = r.error().trap_kind();
    const auto bytes = std::as_bytes(inst.get_memory("mem")->data());
    const size_t from = std::min(watched.from, bytes.size());
    out.memory = siphash13(bytes.subspan(from, std::min(watched.size, bytes.size() - from)), 0, 0);
    return out;
}

inline std::string describe(const BudgetOutcome& o) {
    return fmt::format("{} fuel {} memory {:x}",
                       o.value ? fmt::format("value {}", *o.value) : fmt::format("trap {}", wasm::describe(*o.trap)),
                       o.fuel_left, o.memory);
}

// `text` with each `(i32.const N)` of `constants` read from a mutable
// global instead. Each is one instruction either way, so every run costs
// what it did, but no op that joins a loop's turns takes a global for its
// constant: the twin charges turn by turn.
inline std::string with_constants_in_globals(std::string text, std::initializer_list<int32_t> constants) {
    std::string globals;
    for (int32_t k : constants) {
        const std::string from = fmt::format("(i32.const {})", k), to = fmt::format("(global.get $k{})", k);
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        globals += fmt::format(" (global $k{} (mut i32) (i32.const {}))", k, k);
    }
    const size_t at = text.find("(module");
    return at == std::string::npos ? text : text.insert(at + 7, globals);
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
    // Runs the module as loaded back from its saved bytes from now on.
    void save_and_load() {
        if (!m_module) return;
        auto saved = m_module->serialize();
        EXPECT_TRUE(saved) << saved.error().text();
        auto loaded = saved ? Module::deserialize_vouched(m_engine, *saved) : std::unexpected(saved.error());
        EXPECT_TRUE(loaded) << loaded.error().text();
        if (loaded) m_module.emplace(std::move(*loaded));
        else m_module.reset();
    }
    // Which bytes each outcome holds a hash of, for runs that store in few.
    void watch(Watched watched) { m_watched = watched; }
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
        return outcome_of(inst->get_func(name)->call(store, args), store, *inst, m_watched);
    }

private:
    Engine m_engine;
    Linker m_linker;
    std::optional<Module> m_module;
    std::function<void(Store&)> m_ready;
    Watched m_watched;
};

} // namespace wasm::test
