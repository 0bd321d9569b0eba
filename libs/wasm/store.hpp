#pragma once
// A store holds every instance, memory, table, global and function made in
// it, plus the host's data, fuel, the epoch deadline and the resource
// limiter. One thread uses a store at a time.

#include "wasm/engine.hpp"
#include "wasm/runtime.hpp"

#include <any>
#include <deque>
#include <optional>
#include <string_view>
#include <variant>

namespace wasm {

class Store;

// Asked before any memory or table grows, and for the initial sizes at instantiation.
class ResourceLimiter {
public:
    virtual ~ResourceLimiter() = default;
    // Sizes in bytes; `maximum` is the memory's declared maximum.
    virtual bool memory_growing(uint64_t current, uint64_t desired, std::optional<uint64_t> maximum) = 0;
    // Sizes in elements.
    virtual bool table_growing(uint64_t current, uint64_t desired, std::optional<uint64_t> maximum) = 0;
    [[nodiscard]] virtual size_t instances() const { return 10'000; }
    [[nodiscard]] virtual size_t memories() const { return 10'000; }
    [[nodiscard]] virtual size_t tables() const { return 10'000; }
};

// A ready limiter with fixed ceilings.
struct StoreLimits final : ResourceLimiter {
    std::optional<uint64_t> memory_bytes;
    std::optional<uint64_t> table_elements;
    size_t max_instances = 10'000;
    size_t max_memories = 10'000;
    size_t max_tables = 10'000;
    bool memory_growing(uint64_t, uint64_t desired, std::optional<uint64_t>) override {
        return !memory_bytes || desired <= *memory_bytes;
    }
    bool table_growing(uint64_t, uint64_t desired, std::optional<uint64_t>) override {
        return !table_elements || desired <= *table_elements;
    }
    size_t instances() const override { return max_instances; }
    size_t memories() const override { return max_memories; }
    size_t tables() const override { return max_tables; }
};

// What the epoch-deadline callback decides.
struct EpochUpdate {
    bool interrupt = false;
    uint64_t ticks = 1;
    static EpochUpdate continue_for(uint64_t ticks) { return {false, ticks}; }
    static EpochUpdate stop() { return {true, 0}; }
};
using EpochCallback = std::function<Result<EpochUpdate>(Store&)>;

class Func {
public:
    Func() = default;
    explicit Func(FuncInst* f) : m_f(f) {}
    [[nodiscard]] const FuncType& type() const { return *m_f->type; }
    // Checks the arguments' count and types, then runs the function.
    [[nodiscard]] Result<std::vector<Value>> call(Store& store, std::span<const Value> args) const;
    [[nodiscard]] Result<std::vector<Value>> call(Store& store, std::initializer_list<Value> args) const {
        return call(store, std::span<const Value>(args.begin(), args.size()));
    }
    [[nodiscard]] FuncInst* raw() const { return m_f; }
    explicit operator bool() const { return m_f != nullptr; }

private:
    FuncInst* m_f = nullptr;
};

class Memory {
public:
    Memory() = default;
    explicit Memory(MemoryInst* m) : m_m(m) {}
    [[nodiscard]] uint64_t size_bytes() const { return m_m->size(); }
    [[nodiscard]] uint64_t pages() const { return m_m->pages(); }
    // The bytes as they are now; a grow invalidates the span.
    [[nodiscard]] std::span<uint8_t> data() const { return {m_m->data(), size_t(m_m->size())}; }
    [[nodiscard]] Result<void> read(uint64_t offset, std::span<uint8_t> out) const;
    [[nodiscard]] Result<void> write(uint64_t offset, std::span<const uint8_t> in) const;
    // Grows by `delta` pages through the store's limiter; the old size in pages.
    [[nodiscard]] Result<uint64_t> grow(Store& store, uint64_t delta) const;
    [[nodiscard]] MemoryInst* raw() const { return m_m; }
    [[nodiscard]] const MemoryType& type() const { return m_m->type(); }

private:
    MemoryInst* m_m = nullptr;
};

class Table {
public:
    Table() = default;
    explicit Table(TableInst* t) : m_t(t) {}
    [[nodiscard]] uint64_t size() const { return m_t->elems.size(); }
    [[nodiscard]] TableInst* raw() const { return m_t; }

private:
    TableInst* m_t = nullptr;
};

class Global {
public:
    Global() = default;
    explicit Global(GlobalInst* g) : m_g(g) {}
    [[nodiscard]] Value get() const { return Value{m_g->type.type, m_g->value, m_g->value_hi}; }
    [[nodiscard]] Result<void> set(Value v) const;
    [[nodiscard]] GlobalInst* raw() const { return m_g; }

private:
    GlobalInst* m_g = nullptr;
};

using Extern = std::variant<Func, Table, Memory, Global>;

class Instance {
public:
    Instance() = default;
    explicit Instance(InstanceData* d) : m_d(d) {}
    [[nodiscard]] std::optional<Extern> get_export(std::string_view name) const;
    [[nodiscard]] std::optional<Func> get_func(std::string_view name) const;
    [[nodiscard]] std::optional<Memory> get_memory(std::string_view name) const;
    [[nodiscard]] InstanceData* raw() const { return m_d; }
    explicit operator bool() const { return m_d != nullptr; }

private:
    InstanceData* m_d = nullptr;
};

class Store {
public:
    explicit Store(Engine engine, std::any data = {});
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    ~Store();

    [[nodiscard]] const Engine& engine() const { return m_engine; }

    template <class T>
    [[nodiscard]] T* data() { return std::any_cast<T>(&m_data); }
    [[nodiscard]] std::any& any_data() { return m_data; }

    // Fuel: an error when the engine does not meter fuel.
    [[nodiscard]] Result<void> set_fuel(uint64_t fuel);
    [[nodiscard]] Result<uint64_t> fuel() const;

    // The deadline is the engine's current epoch plus `ticks`; a store of an
    // engine without epochs has none.
    void set_epoch_deadline(uint64_t ticks);
    void epoch_deadline_callback(EpochCallback cb);

    // The guest's call stack, innermost frame first and at most 64 frames,
    // while the host runs inside a guest call (an epoch-deadline callback, a
    // host function the guest called); empty when no guest call is running.
    [[nodiscard]] std::vector<BacktraceFrame> backtrace() const;

    void set_limiter(std::unique_ptr<ResourceLimiter> limiter);
    [[nodiscard]] ResourceLimiter* limiter() const;

    // Creates a host function owned by this store.
    [[nodiscard]] Func create_func(FuncType type, HostFunc fn);
    [[nodiscard]] Func create_func(std::shared_ptr<const HostFuncDef> def);
    [[nodiscard]] Result<Memory> create_memory(MemoryType type);
    [[nodiscard]] Result<Table> create_table(TableType type, uint64_t init = 0);
    [[nodiscard]] Global create_global(GlobalType type, Value v);

    // Host state that lives exactly as long as the store (component instances);
    // released, newest first, before anything else of the store goes.
    void attach(std::shared_ptr<void> state);

    // ---- used by the instantiator and the interpreter ----
    struct Internals;
    [[nodiscard]] Internals& internals() { return *m_in; }

private:
    friend class Caller;
    Engine m_engine;
    std::any m_data;
    std::unique_ptr<Internals> m_in;
};

// What a host function sees of the call: the store and the calling instance.
class Caller {
public:
    Caller(Store& store, InstanceData* instance) : m_store(store), m_instance(instance) {}
    [[nodiscard]] Store& store() { return m_store; }
    template <class T>
    [[nodiscard]] T* data() { return m_store.data<T>(); }
    // An export of the calling instance (none when called from the host).
    [[nodiscard]] std::optional<Extern> get_export(std::string_view name) const;
    [[nodiscard]] std::optional<Memory> memory(std::string_view name = "memory") const;
    [[nodiscard]] Result<uint64_t> fuel() const { return m_store.fuel(); }
    [[nodiscard]] Result<void> set_fuel(uint64_t fuel) { return m_store.set_fuel(fuel); }

private:
    Store& m_store;
    InstanceData* m_instance;
};

} // namespace wasm
