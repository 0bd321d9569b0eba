/*
 * Builds a store and hands out handles to what it holds. Functions, memories, tables and globals
 * are appended to deques in the shared Internals, and Func, Memory, Table and Global merely wrap
 * pointers to those entries, so a handle is good only while its store lives. Appending to a deque
 * leaves existing elements where they are, which keeps earlier handles valid as more are created.
 * Calls from the host have their arguments checked here before invoke runs them, and export
 * lookups turn a name into a handle through the instance's own arrays.
 */
#include "wasm/store.hpp"

#include "wasm/exec.hpp"
#include "wasm/store_internals.hpp"

#include <fmt/format.h>

namespace wasm {

void Store::Internals::ensure_stack() {
    if (stack) return;
    // Whole records at the end: the slot count is a multiple of a record's.
    constexpr size_t kRecordSlots = sizeof(CallRecord) / sizeof(uint64_t);
    static_assert(sizeof(CallRecord) % sizeof(uint64_t) == 0);
    // Dividing and then multiplying rounds down to whole records: with 3-slot records, a limit of
    // 1000 bytes gives 125 slots, then 41 records, so 123 slots. The call records growing down
    // from the end rely on this for their alignment.
    stack_slots = engine->config.max_wasm_stack / sizeof(uint64_t) / kRecordSlots * kRecordSlots;
    // The slots start uninitialized, so nothing may read one before writing it.
    stack = std::make_unique_for_overwrite<uint64_t[]>(stack_slots);
}

Store::Store(Engine engine, std::any data)
    : m_engine(std::move(engine)), m_data(std::move(data)), m_in(std::make_unique<Internals>()) {
    m_in->engine = m_engine.state().get();
}

Store::~Store() {
    // Attached state may still use the store (destructors of host resources).
    while (!m_in->attached.empty()) {
        // The entry leaves the list before its destructor runs, so a destructor that calls
        // attach() finds a consistent vector, and the loop then releases what it added too.
        auto last = std::move(m_in->attached.back());
        m_in->attached.pop_back();
        last.reset();
    }
}

void Store::attach(std::shared_ptr<void> state) { m_in->attached.push_back(std::move(state)); }

Result<void> Store::set_fuel(uint64_t fuel) {
    if (!m_engine.config().consume_fuel) return err("fuel is not enabled in this engine");
    // Replaces the remaining fuel rather than adding to it.
    m_in->fuel = fuel;
    return {};
}

Result<uint64_t> Store::fuel() const {
    if (!m_engine.config().consume_fuel) return err("fuel is not enabled in this engine");
    return m_in->fuel;
}

void Store::set_epoch_deadline(uint64_t ticks) {
    if (!m_engine.config().epoch_interruption) return;
    uint64_t now = m_engine.epoch();
    // Saturates instead of wrapping: at epoch 5, UINT64_MAX ticks would wrap round to 4, a
    // deadline already past.
    m_in->epoch_deadline = ticks > UINT64_MAX - now ? UINT64_MAX : now + ticks;
}

void Store::epoch_deadline_callback(EpochCallback cb) { m_in->epoch_callback = std::move(cb); }
void Store::set_limiter(std::unique_ptr<ResourceLimiter> limiter) { m_in->limiter = std::move(limiter); }
ResourceLimiter* Store::limiter() const { return m_in->limiter.get(); }

Func Store::create_func(FuncType type, HostFunc fn) {
    return create_func(std::make_shared<HostFuncDef>(HostFuncDef{std::move(type), std::move(fn)}));
}

Func Store::create_func(std::shared_ptr<const HostFuncDef> def) {
    FuncInst& f = m_in->funcs.emplace_back();
    // Taken before `def` is moved from. The pointer stays good because f.host then keeps the same
    // definition alive.
    f.type = &def->type;
    f.host = std::move(def);
    return Func(&f);
}

Result<Memory> Store::create_memory(MemoryType type) {
    MemoryInst& m = m_in->memories.emplace_back(type, &m_in->engine->memory_pool);
    if (!m.resize(type.limits.min)) return err("the host is out of memory");
    return Memory(&m);
}

Result<Table> Store::create_table(TableType type, uint64_t init) {
    // Tested before the entry is added, so a refused table leaves nothing in the store.
    if (type.limits.min > limits::kMaxTableElements) return err("the table is too large");
    TableInst& t = m_in->tables.emplace_back();
    t.type = type;
    t.elems.assign(size_t(type.limits.min), init);
    return Table(&t);
}

Global Store::create_global(GlobalType type, Value v) {
    GlobalInst& g = m_in->globals.emplace_back();
    g.type = type;
    g.value = v.bits;
    g.value_hi = v.hi;
    return Global(&g);
}

Result<std::vector<Value>> Func::call(Store& store, std::span<const Value> args) const {
    const FuncType& t = *m_f->type;
    if (args.size() != t.params.size())
        return err(fmt::format("expected {} arguments, got {}", t.params.size(), args.size()));
    for (size_t i = 0; i < args.size(); ++i)
        if (args[i].type != t.params[i])
            return err(fmt::format("argument {} is {}, expected {}", i, type_name(args[i].type),
                                   type_name(t.params[i])));
    // Sized up front from the function's type, since invoke fills a span and cannot grow it.
    std::vector<Value> results(t.results.size());
    WASM_CHECK(invoke(store, m_f, args, results));
    return results;
}

Result<void> Global::set(Value v) const {
    if (!m_g->type.mut) return err("the global is immutable");
    if (v.type != m_g->type.type)
        return err(fmt::format("the global holds {}, not {}", type_name(m_g->type.type), type_name(v.type)));
    m_g->value = v.bits;
    m_g->value_hi = v.hi;
    return {};
}

std::optional<Extern> Instance::get_export(std::string_view name) const {
    for (const Export& e : m_d->module->info.exports) {
        if (e.name != name) continue;
        switch (e.kind) {
        // The export's index counts within its own kind, so each case looks in a different array.
        case ExternKind::Func: return Extern(Func(m_d->funcs[e.index]));
        case ExternKind::Table: return Extern(Table(m_d->tables[e.index]));
        case ExternKind::Memory: return Extern(Memory(m_d->memories[e.index]));
        case ExternKind::Global: return Extern(Global(m_d->globals[e.index]));
        }
    }
    return std::nullopt;
}

std::optional<Func> Instance::get_func(std::string_view name) const {
    auto e = get_export(name);
    // An export of another kind is reported just like a missing name.
    if (!e || !std::holds_alternative<Func>(*e)) return std::nullopt;
    return std::get<Func>(*e);
}

std::optional<Memory> Instance::get_memory(std::string_view name) const {
    auto e = get_export(name);
    if (!e || !std::holds_alternative<Memory>(*e)) return std::nullopt;
    return std::get<Memory>(*e);
}

std::optional<Extern> Caller::get_export(std::string_view name) const {
    if (!m_instance) return std::nullopt;
    return Instance(m_instance).get_export(name);
}

std::optional<Memory> Caller::memory(std::string_view name) const {
    if (!m_instance) return std::nullopt;
    return Instance(m_instance).get_memory(name);
}

} // namespace wasm
