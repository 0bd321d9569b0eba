/*
 * Checks a parsed module's declarations against each other and against the enabled features,
 * stopping at the first error. Imports and type indices are checked first, since later steps look
 * up types through them. Constant expressions are typed by one helper and compared with the type
 * their place requires. A separate pass, which keeps its own bounds checks, collects the functions
 * that ref.func may name.
 */
#include "wasm/validate.hpp"

#include "wasm/limits.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <string_view>

namespace wasm {
namespace {

// The page cap applies to the minimum and the maximum alike, and exactly 65536 pages is still
// accepted. Without a maximum only the minimum is checked.
Result<void> check_memory(const MemoryType& t, const Config& c) {
    if (t.is64 && !c.memory64) return err("64-bit memories are not enabled");
    if (t.shared && !c.threads) return err("shared memories are not enabled");
    if (t.limits.min > kMaxPages) return err("memory size must be at most 65536 pages (4GiB)");
    if (t.limits.max && *t.limits.max > kMaxPages) return err("memory size must be at most 65536 pages (4GiB)");
    if (t.limits.max && t.limits.min > *t.limits.max)
        return err("size minimum must not be greater than maximum");
    return {};
}

Result<void> check_table(const TableType& t) {
    if (t.limits.max && t.limits.min > *t.limits.max)
        return err("size minimum must not be greater than maximum");
    return {};
}

// `globals_visible`: how many globals a global.get may name.
Result<ValType> const_type(const ModuleInfo& m, const ConstExpr& e, size_t globals_visible) {
    switch (e.op) {
    case ConstExpr::Op::GlobalGet:
        // Two bounds: the caller's limit on what is visible here, and the real size, which keeps
        // the indexing below in range whatever limit was passed.
        if (e.value >= globals_visible || e.value >= m.globals.size())
            return err(fmt::format("unknown global {}", e.value));
        if (m.globals[size_t(e.value)].mut) return err("constant expression required: the global is mutable");
        return m.globals[size_t(e.value)].type;
    case ConstExpr::Op::RefFunc:
        if (e.value >= m.func_types.size()) return err(fmt::format("unknown function {}", e.value));
        return ValType::FuncRef;
    // Other expressions carry their own type, which is taken as given.
    default: return e.type;
    }
}

Result<void> check_const(const ModuleInfo& m, const ConstExpr& e, ValType want, size_t globals_visible) {
    auto t = const_type(m, e, globals_visible);
    if (!t) return std::unexpected(t.error());
    if (*t != want)
        return err(fmt::format("type mismatch: expected {}, found {}", type_name(want), type_name(*t)));
    return {};
}

} // namespace

Result<void> validate_module(const ModuleInfo& m, const Config& config) {
    for (const Import& im : m.imports) {
        if (im.kind == ExternKind::Func && im.type_index >= m.types.size())
            return err(fmt::format("unknown type {}", im.type_index));
        if (im.kind == ExternKind::Table) WASM_CHECK(check_table(im.table));
        if (im.kind == ExternKind::Memory) WASM_CHECK(check_memory(im.memory, config));
    }
    // Imported functions come first in the index space and had their type index checked in the
    // loop above, so this starts after them.
    for (size_t i = m.imported_funcs; i < m.func_types.size(); ++i)
        if (m.func_types[i] >= m.types.size()) return err(fmt::format("unknown type {}", m.func_types[i]));
    for (size_t i = m.imported_tables; i < m.tables.size(); ++i) WASM_CHECK(check_table(m.tables[i]));
    for (size_t i = m.imported_memories; i < m.memories.size(); ++i) WASM_CHECK(check_memory(m.memories[i], config));
    if (m.memories.size() > 1 && !config.multi_memory) return err("multiple memories are not enabled");
    // Initializers exist only for the module's own globals, hence the shift: with 2 imported
    // globals, global_inits[0] belongs to globals[2]. It may name just globals 0 and 1, the
    // imported ones.
    for (size_t i = 0; i < m.global_inits.size(); ++i)
        WASM_CHECK(check_const(m, m.global_inits[i], m.globals[m.imported_globals + i].type, m.imported_globals));

    // The first export whose name an earlier one has, found in a table of
    // indices by the names' hashes rather than a set or a sort: modules
    // export thousands, and a node each or the string compares of a sort
    // cost more than the rest of the checks.
    size_t first_repeat = SIZE_MAX;
    {
        // A power of two, so the mask can wrap the probe, and always more than twice the number of
        // names: 3 exports give 8 entries. An empty entry therefore always remains, which ends the
        // probe below. UINT32_MAX marks an empty entry.
        std::vector<uint32_t> seen(std::bit_ceil(m.exports.size() * 2 + 2), UINT32_MAX);
        const size_t mask = seen.size() - 1;
        for (size_t i = 0; i < m.exports.size() && first_repeat == SIZE_MAX; ++i) {
            const std::string_view name = m.exports[i].name;
            for (size_t h = std::hash<std::string_view>{}(name) & mask;; h = (h + 1) & mask) {
                if (seen[h] == UINT32_MAX) {
                    seen[h] = uint32_t(i);
                    break;
                }
                // Different names can share an entry, so the strings decide; if they differ, the
                // probe moves on to the next entry.
                if (m.exports[seen[h]].name == name) {
                    first_repeat = i;
                    break;
                }
            }
        }
    }
    for (size_t i = 0; i < m.exports.size(); ++i) {
        const Export& e = m.exports[i];
        // Reported only when its turn comes, so errors follow export order: a bad index in export
        // 0 is reported before a name repeated at export 2.
        if (i == first_repeat) return err(fmt::format("duplicate export name `{}`", e.name));
        size_t count = 0;
        switch (e.kind) {
        case ExternKind::Func: count = m.func_types.size(); break;
        case ExternKind::Table: count = m.tables.size(); break;
        case ExternKind::Memory: count = m.memories.size(); break;
        case ExternKind::Global: count = m.globals.size(); break;
        }
        if (e.index >= count) return err(fmt::format("unknown {} {}", kind_name(e.kind), e.index));
    }
    if (m.start) {
        // The bounds check has to precede the type lookup, which uses the index.
        if (*m.start >= m.func_types.size()) return err(fmt::format("unknown function {}", *m.start));
        const FuncType& t = m.func_type(*m.start);
        if (!t.params.empty() || !t.results.empty()) return err("start function must take and return nothing");
    }
    for (const ElemSegment& e : m.elems) {
        // Only active segments name a table and an offset. The items are checked in every mode,
        // and here they may name any immutable global, not just imported ones.
        if (e.mode == SegmentMode::Active) {
            if (e.table >= m.tables.size()) return err(fmt::format("unknown table {}", e.table));
            if (m.tables[e.table].elem != e.type) return err("type mismatch: element segment and table differ");
            WASM_CHECK(check_const(m, e.offset, ValType::I32, m.globals.size()));
        }
        for (const ConstExpr& item : e.items) WASM_CHECK(check_const(m, item, e.type, m.globals.size()));
    }
    for (const DataSegment& d : m.datas) {
        // Other modes have no memory or offset to check.
        if (d.mode != SegmentMode::Active) continue;
        if (d.memory >= m.memories.size()) return err(fmt::format("unknown memory {}", d.memory));
        WASM_CHECK(check_const(m, d.offset, ValType::I32, m.globals.size()));
    }
    return {};
}

// The result has one flag per function, imported ones included. Being the start function does not
// set a flag. Segment offsets are not searched either, since they must be i32 and a ref.func is a
// funcref.
std::vector<bool> declared_functions(const ModuleInfo& m) {
    std::vector<bool> d(m.func_types.size(), false);
    auto mark = [&](const ConstExpr& e) {
        // Out-of-range indices are skipped rather than reported, so the flags are never written
        // past their end.
        if (e.op == ConstExpr::Op::RefFunc && e.value < d.size()) d[size_t(e.value)] = true;
    };
    for (const ConstExpr& g : m.global_inits) mark(g);
    for (const ElemSegment& e : m.elems)
        for (const ConstExpr& item : e.items) mark(item);
    for (const Export& e : m.exports)
        if (e.kind == ExternKind::Func && e.index < d.size()) d[e.index] = true;
    return d;
}

} // namespace wasm
