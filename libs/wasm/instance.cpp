/*
 * Turns a compiled module and its imports into a live instance inside a store. Engine, import
 * types and count limits are checked before the store is changed; after that, each new object is
 * appended to the store and the instance keeps a raw pointer to it. The order matters: imports
 * take the first places in each index space, functions and globals are in place before the
 * expressions that refer to them are evaluated, and segments are applied before the start function
 * runs. A failure midway returns without removing what was already added.
 */
#include "wasm/instance.hpp"

#include "wasm/exec.hpp"
#include "wasm/exec_ops.hpp"
#include "wasm/jit/jit.hpp"
#include "wasm/store_internals.hpp"

#include <fmt/format.h>

namespace wasm {
namespace {

std::string limits_text(const Limits& l) {
    return l.max ? fmt::format("{{min {}, max {}}}", l.min, *l.max) : fmt::format("{{min {}}}", l.min);
}

// The actual minimum must reach the wanted one, and a wanted maximum needs an actual maximum no
// larger. For a wanted {min 1, max 4}, {min 2, max 3} fits, but {min 2} without a maximum does
// not.
bool limits_fit(uint64_t actual_min, std::optional<uint64_t> actual_max, const Limits& want) {
    if (actual_min < want.min) return false;
    if (want.max && (!actual_max || *actual_max > *want.max)) return false;
    return true;
}

// Returns the low 64 bits of the value; the caller fills in the upper half of a v128. A function
// reference is the address of its FuncInst and null is 0. The globals and functions it names must
// already be in `inst`.
uint64_t eval_const(const ConstExpr& e, const InstanceData& inst) {
    switch (e.op) {
    case ConstExpr::Op::GlobalGet: return inst.globals[size_t(e.value)]->value;
    case ConstExpr::Op::RefFunc: return reinterpret_cast<uint64_t>(inst.funcs[size_t(e.value)]);
    case ConstExpr::Op::RefNull: return 0;
    default: return e.value;
    }
}

} // namespace

// Each case tests the variant's kind first, because std::get would throw on another one.
Result<void> check_import(const ModuleInfo& m, const Import& im, const Extern& actual) {
    auto mismatch = [&](std::string detail) {
        return err(fmt::format("incompatible import type for `{}`.`{}`: {}", im.module, im.name, detail));
    };
    switch (im.kind) {
    case ExternKind::Func: {
        if (!std::holds_alternative<Func>(actual)) return mismatch("expected a function");
        const FuncType& want = m.types[im.type_index];
        const FuncType& have = std::get<Func>(actual).type();
        if (want != have) return mismatch(fmt::format("expected {}, found {}", to_string(want), to_string(have)));
        return {};
    }
    case ExternKind::Table: {
        if (!std::holds_alternative<Table>(actual)) return mismatch("expected a table");
        const TableInst& t = *std::get<Table>(actual).raw();
        if (t.type.elem != im.table.elem)
            return mismatch(fmt::format("expected a table of {}, found {}", type_name(im.table.elem),
                                        type_name(t.type.elem)));
        // The current size counts as the minimum, not the declared one: a table declared with 1
        // element and grown to 5 satisfies an import that wants at least 5.
        if (!limits_fit(t.elems.size(), t.type.limits.max, im.table.limits))
            return mismatch(fmt::format("table limits {} don't fit {}", limits_text({t.elems.size(), t.type.limits.max}),
                                        limits_text(im.table.limits)));
        return {};
    }
    case ExternKind::Memory: {
        if (!std::holds_alternative<Memory>(actual)) return mismatch("expected a memory");
        const MemoryInst& mem = *std::get<Memory>(actual).raw();
        if (!limits_fit(mem.pages(), mem.type().limits.max, im.memory.limits))
            return mismatch(fmt::format("memory limits {} don't fit {}",
                                        limits_text({mem.pages(), mem.type().limits.max}),
                                        limits_text(im.memory.limits)));
        return {};
    }
    case ExternKind::Global: {
        if (!std::holds_alternative<Global>(actual)) return mismatch("expected a global");
        const GlobalType& g = std::get<Global>(actual).raw()->type;
        // Type and mutability must both be equal; an immutable import does not accept a mutable
        // global.
        if (g.type != im.global.type || g.mut != im.global.mut)
            return mismatch(fmt::format("expected {}{}, found {}{}", im.global.mut ? "mutable " : "",
                                        type_name(im.global.type), g.mut ? "mutable " : "", type_name(g.type)));
        return {};
    }
    }
    return {};
}

Result<Instance> instantiate(Store& store, const Module& module, std::span<const Extern> imports) {
    if (!module.same_engine(store.engine())) return err("the module was compiled for another engine");
    Store::Internals& s = store.internals();
    const ModuleInfo& m = module.info();
    if (imports.size() != m.imports.size())
        return err(fmt::format("expected {} imports, got {}", m.imports.size(), imports.size()));
    for (size_t i = 0; i < imports.size(); ++i) WASM_CHECK(check_import(m, m.imports[i], imports[i]));

    ResourceLimiter* limiter = store.limiter();
    // Imported memories and tables already exist, so only the module's own count against the
    // limits.
    size_t new_memories = m.memories.size() - m.imported_memories;
    size_t new_tables = m.tables.size() - m.imported_tables;
    size_t max_instances = limiter ? limiter->instances() : 10'000;
    size_t max_memories = limiter ? limiter->memories() : 10'000;
    size_t max_tables = limiter ? limiter->tables() : 10'000;
    if (s.instance_count + 1 > max_instances)
        return err(fmt::format("resource limit exceeded: instance count too high at {}", s.instance_count + 1));
    if (s.memory_count + new_memories > max_memories)
        return err(fmt::format("resource limit exceeded: memory count too high at {}", s.memory_count + new_memories));
    if (s.table_count + new_tables > max_tables)
        return err(fmt::format("resource limit exceeded: table count too high at {}", s.table_count + new_tables));

    // The address of `inst` is stored in each function and in the returned handle, so the store's
    // container must not move its elements when it grows.
    InstanceData& inst = s.instances.emplace_back();
    ++s.instance_count;
    inst.module = module.data();
    const ModuleData& md = *module.data();
    // Imports first in every index space.
    for (size_t i = 0; i < imports.size(); ++i) {
        std::visit(
            [&](const auto& x) {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, Func>) inst.funcs.push_back(x.raw());
                else if constexpr (std::is_same_v<T, Table>) inst.tables.push_back(x.raw());
                else if constexpr (std::is_same_v<T, Memory>) inst.memories.push_back(x.raw());
                else inst.globals.push_back(x.raw());
            },
            imports[i]);
    }
    for (size_t i = 0; i < md.funcs.size(); ++i) {
        FuncInst& f = s.funcs.emplace_back();
        // Function indices count imports first: with 2 imported functions, `md.funcs[0]` gets
        // index 2. Pushing in this order makes the position in `inst.funcs` equal to that index.
        uint32_t index = m.imported_funcs + uint32_t(i);
        f.type = &m.func_type(index);
        f.instance = &inst;
        f.code = jit::code_of(md, uint32_t(i));
        f.index = index;
        inst.funcs.push_back(&f);
    }
    for (size_t i = m.imported_tables; i < m.tables.size(); ++i) {
        const TableType& t = m.tables[i];
        // Both checks come before `assign`, so a refused table never allocates its elements.
        if (t.limits.min > limits::kMaxTableElements)
            return err(fmt::format("a table of {} elements is over the limit of {}", t.limits.min,
                                   limits::kMaxTableElements));
        if (limiter && !limiter->table_growing(0, t.limits.min, t.limits.max))
            return err(fmt::format("a table of {} elements was refused by the store's resource limiter", t.limits.min));
        TableInst& ti = s.tables.emplace_back();
        ++s.table_count;
        ti.type = t;
        // Elements start as 0, the same value that a null reference evaluates to.
        ti.elems.assign(size_t(t.limits.min), 0);
        inst.tables.push_back(&ti);
    }
    for (size_t i = m.imported_memories; i < m.memories.size(); ++i) {
        const MemoryType& t = m.memories[i];
        // Module limits are in pages, but the limiter is asked in bytes, so both the minimum and
        // the maximum are scaled.
        uint64_t bytes = t.limits.min * kPageSize;
        std::optional<uint64_t> max;
        if (t.limits.max) max = *t.limits.max * kPageSize;
        if (limiter && !limiter->memory_growing(0, bytes, max))
            return err(fmt::format("a memory of {} bytes was refused by the store's resource limiter", bytes));
        MemoryInst& mi = s.memories.emplace_back(t, &s.engine->memory_pool);
        ++s.memory_count;
        if (!mi.resize(t.limits.min)) return err(fmt::format("the host couldn't allocate a memory of {} bytes", bytes));
        inst.memories.push_back(&mi);
    }
    // Machine code that leaves the bounds to guard pages cannot run on a
    // memory without them (the address space ran short, or an imported one):
    // this instance's functions run the interpreter's code, which checks.
    if (jit::needs_guard_pages(md) && !inst.memories[0]->guarded())
        for (size_t i = 0; i < md.funcs.size(); ++i) inst.funcs[m.imported_funcs + i]->code = &md.funcs[i];
    // Globals are pushed one at a time, so an initialiser can read imported globals and those
    // defined before it.
    for (size_t i = 0; i < m.global_inits.size(); ++i) {
        GlobalInst& g = s.globals.emplace_back();
        g.type = m.globals[m.imported_globals + i];
        const ConstExpr& init = m.global_inits[i];
        g.value = eval_const(init, inst);
        if (init.op == ConstExpr::Op::V128) g.value_hi = init.value_hi;
        // The upper half is copied whatever the type, since `eval_const` hands over only the lower
        // one.
        if (init.op == ConstExpr::Op::GlobalGet) g.value_hi = inst.globals[size_t(init.value)]->value_hi;
        inst.globals.push_back(&g);
    }
    inst.elems.resize(m.elems.size());
    for (size_t i = 0; i < m.elems.size(); ++i) {
        const ElemSegment& e = m.elems[i];
        // A declarative segment keeps an empty list, so a later `table_init` from it succeeds only
        // for zero elements.
        if (e.mode == SegmentMode::Declarative) continue;
        auto& refs = inst.elems[i];
        refs.reserve(e.items.size());
        for (const ConstExpr& item : e.items) refs.push_back(eval_const(item, inst));
    }
    inst.data_dropped.assign(m.datas.size(), false);

    Instance handle(&inst);
    // Segments apply in order; a failing one traps and leaves earlier writes in place.
    for (size_t i = 0; i < m.elems.size(); ++i) {
        const ElemSegment& e = m.elems[i];
        if (e.mode != SegmentMode::Active) continue;
        uint32_t offset = uint32_t(eval_const(e.offset, inst));
        uint32_t n = uint32_t(inst.elems[i].size());
        // `table_init` checks the whole range first, so a segment that doesn't fit writes none of
        // its own elements.
        if (!ops::table_init(inst, uint32_t(i), *inst.tables[e.table], offset, 0, n))
            return trap(TrapKind::TableOutOfBounds);
        // An active segment counts as dropped once applied. Clearing the list does that, as later
        // copies are checked against its size.
        inst.elems[i].clear();
    }
    for (size_t i = 0; i < m.datas.size(); ++i) {
        const DataSegment& d = m.datas[i];
        if (d.mode != SegmentMode::Active) continue;
        uint32_t offset = uint32_t(eval_const(d.offset, inst));
        if (!ops::memory_init(inst, uint32_t(i), offset, 0, d.size)) return trap(TrapKind::MemoryOutOfBounds);
        // Data segments are dropped by a flag, where element segments have their list emptied.
        inst.data_dropped[i] = true;
    }
    // The start function runs last, when it can see filled tables and memories. Its index covers
    // the whole function space, so it may be an import.
    if (m.start) WASM_CHECK(invoke(store, inst.funcs[*m.start], {}, {}));
    return handle;
}

} // namespace wasm
