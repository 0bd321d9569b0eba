#pragma once
// The decoded form of a module: everything but the function bodies' code,
// which compile.cpp turns into internal code.

#include "wasm/types.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace wasm {

// A constant expression of WebAssembly 2.0: exactly one instruction.
struct ConstExpr {
    enum class Op : uint8_t { I32, I64, F32, F64, V128, GlobalGet, RefNull, RefFunc };
    Op op = Op::I32;
    uint64_t value = 0;  // the constant bits, or the global/function index
    uint64_t value_hi = 0; // upper half of a v128 constant
    ValType type = ValType::I32;
};

struct Import {
    std::string module;
    std::string name;
    ExternKind kind = ExternKind::Func;
    uint32_t type_index = 0; // functions
    TableType table;
    MemoryType memory;
    GlobalType global;
};

struct Export {
    std::string name;
    ExternKind kind = ExternKind::Func;
    uint32_t index = 0;
};

enum class SegmentMode : uint8_t { Active, Passive, Declarative };

struct ElemSegment {
    SegmentMode mode = SegmentMode::Active;
    uint32_t table = 0;
    ConstExpr offset;
    ValType type = ValType::FuncRef;
    std::vector<ConstExpr> items;
};

struct DataSegment {
    SegmentMode mode = SegmentMode::Active;
    uint32_t memory = 0;
    ConstExpr offset;
    uint32_t begin = 0; // byte range in the module bytes
    uint32_t size = 0;
};

struct FuncBody {
    uint32_t type_index = 0;
    std::vector<ValType> locals; // declared locals, not the parameters
    uint32_t body_begin = 0;     // the body's first byte (its locals), past its size
    uint32_t code_begin = 0;     // first instruction byte, in the module bytes
    uint32_t code_end = 0;       // one past the final `end`
};

struct ModuleInfo {
    std::vector<uint8_t> bytes;
    std::vector<FuncType> types;
    std::vector<Import> imports;
    // Index spaces, imports first.
    std::vector<uint32_t> func_types;  // type index per function
    std::vector<TableType> tables;
    std::vector<MemoryType> memories;
    std::vector<GlobalType> globals;
    std::vector<ConstExpr> global_inits; // defined globals only
    std::vector<Export> exports;
    std::optional<uint32_t> start;
    std::vector<ElemSegment> elems;
    std::vector<DataSegment> datas;
    std::optional<uint32_t> data_count;
    std::vector<FuncBody> bodies; // defined functions only
    uint32_t imported_funcs = 0, imported_tables = 0, imported_memories = 0, imported_globals = 0;
    std::string name; // from the name section
    std::map<uint32_t, std::string> func_names;

    [[nodiscard]] const FuncType& func_type(uint32_t func) const { return types[func_types[func]]; }
    // The defined functions' bodies, locals and instructions: what compile speed is measured in.
    [[nodiscard]] size_t code_bytes() const {
        size_t n = 0;
        for (const FuncBody& b : bodies) n += b.code_end - b.body_begin;
        return n;
    }
    [[nodiscard]] std::span<const uint8_t> data_bytes(const DataSegment& d) const {
        return {bytes.data() + d.begin, d.size};
    }
};

} // namespace wasm
