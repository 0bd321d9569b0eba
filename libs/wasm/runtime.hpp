#pragma once
// The objects a store owns: function, memory, table and global instances and
// module instances. Their addresses are stable for the store's life.

#include "wasm/code.hpp"
#include "wasm/error.hpp"
#include "wasm/types.hpp"
#include "wasm/value.hpp"
#include "wasm/vmem.hpp"

#include <cstdlib>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace wasm {

class Caller;
struct ModuleData;
struct InstanceData;

// A host function: reads `args`, writes every one of `results`; an error traps the guest.
using HostFunc = std::function<Result<void>(Caller&, std::span<const Value> args, std::span<Value> results)>;

struct HostFuncDef {
    FuncType type;
    HostFunc fn;
};

struct FuncInst {
    const FuncType* type = nullptr;
    InstanceData* instance = nullptr;    // wasm functions
    const CompiledFunc* code = nullptr;  // wasm functions
    uint32_t index = 0;                  // in its module's function space
    std::shared_ptr<const HostFuncDef> host; // host functions
};

class MemoryInst {
public:
    // Mappings come from and go back to `pool` when there is one.
    explicit MemoryInst(MemoryType type, vmem::Pool* pool = nullptr) : m_type(type), m_pool(pool) {}
    ~MemoryInst();
    MemoryInst(const MemoryInst&) = delete;
    MemoryInst& operator=(const MemoryInst&) = delete;
    [[nodiscard]] const MemoryType& type() const { return m_type; }
    [[nodiscard]] uint8_t* data() const { return m_region.base(); }
    [[nodiscard]] uint64_t size() const { return m_size; }
    [[nodiscard]] uint64_t pages() const { return m_size / kPageSize; }
    [[nodiscard]] uint64_t max_pages() const { return m_type.limits.max.value_or(kMaxPages); }
    // Whether every address a 32-bit access can form lies in the reservation,
    // so one past the size faults instead of needing a check.
    [[nodiscard]] bool guarded() const { return !m_type.is64 && m_region.reserved() >= vmem::kGuardedBytes; }
    // Resizes to `pages`, new bytes zero. False when the host is out of memory.
    // The base stays put unless the address space for the maximum couldn't be
    // reserved up front.
    bool resize(uint64_t pages);

private:
    MemoryType m_type;
    vmem::Pool* m_pool = nullptr;
    vmem::Region m_region;
    uint64_t m_size = 0;
};

struct TableInst {
    TableType type;
    std::vector<uint64_t> elems; // FuncInst* bits for funcref, host value for externref; 0 = null
    [[nodiscard]] uint64_t max() const { return type.limits.max.value_or(UINT32_MAX); }
};

struct GlobalInst {
    GlobalType type;
    uint64_t value = 0;
    uint64_t value_hi = 0; // a v128's high half
};

struct InstanceData {
    std::shared_ptr<const ModuleData> module;
    std::vector<FuncInst*> funcs;
    std::vector<TableInst*> tables;
    std::vector<MemoryInst*> memories;
    std::vector<GlobalInst*> globals;
    std::vector<std::vector<uint64_t>> elems; // resolved references; empty once dropped
    std::vector<bool> data_dropped;
};

} // namespace wasm
