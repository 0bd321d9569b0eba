#pragma once
// Component-level types: one arena shared by the binary validator and the WIT
// resolver, so a type read from a component and one read from WIT text can be
// compared and printed the same way.

#include "wasm/types.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wasm::component {

enum class Prim : uint8_t {
    Bool, S8, U8, S16, U16, S32, U32, S64, U64, F32, F64, Char, String, ErrorContext,
};
inline constexpr uint32_t kPrimCount = 14;

[[nodiscard]] std::string_view prim_name(Prim p);

using TypeId = uint32_t;

enum class Kind : uint8_t {
    Prim, Record, Variant, List, FixedList, Tuple, Flags, Enum, Option, Result,
    Own, Borrow, Stream, Future, Map, Resource, Func, Instance, Component,
};

// What an import or export carries.
enum class ExternKind : uint8_t { Module = 0, Func = 1, Value = 2, Type = 3, Component = 4, Instance = 5 };
[[nodiscard]] std::string_view extern_kind_name(ExternKind k);

// Core module type: imports and exports with core extern types.
struct CoreExtern {
    wasm::ExternKind kind = wasm::ExternKind::Func;
    bool is_tag = false;
    FuncType func;   // functions and tags
    TableType table;
    MemoryType memory;
    GlobalType global;
    bool operator==(const CoreExtern&) const;
};
struct CoreModuleType {
    struct Import { std::string module, name; CoreExtern type; };
    struct Export { std::string name; CoreExtern type; };
    std::vector<Import> imports;
    std::vector<Export> exports;
};

struct Extern {
    std::string name;
    ExternKind kind = ExternKind::Func;
    TypeId type = 0; // for Type: the type itself; for Module: unused
    std::shared_ptr<const CoreModuleType> module;
};

struct Case {
    std::string name;
    std::optional<TypeId> type;
    bool operator==(const Case&) const = default;
};

struct TypeDef {
    Kind kind = Kind::Prim;
    Prim prim = Prim::Bool;
    // Record fields, variant cases, tuple elements (no names), flag and enum
    // labels (no types), function parameters.
    std::vector<Case> cases;
    // List/option/stream/future element, result ok, map key, function result,
    // own/borrow resource.
    std::optional<TypeId> a;
    // Result error, map value.
    std::optional<TypeId> b;
    uint32_t length = 0; // fixed-size lists
    bool async = false;  // functions
    std::string name;    // resources: their declared name; otherwise a hint for printing
    std::vector<Extern> imports, exports; // component and instance types
    // Resources defined in a component (not abstract imports).
    bool resource_defined = false;
    // Whether anything inside uses the async feature (streams, futures, async functions).
    bool uses_async = false;
    bool contains_borrow = false;
    uint32_t depth = 1;
    uint64_t size = 1;
};

class TypeArena {
public:
    TypeArena();
    TypeArena(const TypeArena& other);
    TypeArena& operator=(const TypeArena& other);
    TypeArena(TypeArena&&) noexcept = default;
    TypeArena& operator=(TypeArena&&) noexcept = default;

    [[nodiscard]] static TypeId prim(Prim p) { return TypeId(p); }
    [[nodiscard]] const TypeDef& operator[](TypeId id) const {
        uint32_t k = chunk_of(id);
        return m_chunks[k][id - chunk_start(k)];
    }
    [[nodiscard]] size_t size() const {
        return m_chunks.empty() ? 0 : chunk_start(uint32_t(m_chunks.size() - 1)) + m_chunks.back().size();
    }
    // Adds a type, computing its depth, size and async/borrow flags from its parts.
    TypeId add(TypeDef def);
    // A fresh resource type, unequal to every other.
    TypeId add_resource(std::string name, bool defined);

    // Structural equality; resources compare by identity.
    [[nodiscard]] bool equal(TypeId a, TypeId b) const;
    // WIT-like text of a type: records and variants written out, resources by name.
    [[nodiscard]] std::string render(TypeId id) const;
    // The text of a function type: "func(a: u32) -> string".
    [[nodiscard]] std::string render_func(TypeId id) const;

private:
    // Chunks reserved once and never grown past that: adding a type never moves
    // the others (references stay valid) and seldom allocates. Chunk k holds
    // kFirstChunk << k types up to kLastDoubling, then all hold the same, small
    // enough for the allocator to reuse rather than map fresh pages each time.
    static constexpr uint32_t kFirstChunk = 64;
    static constexpr uint32_t kLastDoubling = 7;
    static constexpr size_t kDoubledTypes = size_t(kFirstChunk) * ((size_t(1) << (kLastDoubling + 1)) - 1);
    static size_t chunk_capacity(uint32_t k) { return size_t(kFirstChunk) << std::min(k, kLastDoubling); }
    static uint32_t chunk_of(TypeId id) {
        if (id < kDoubledTypes) return uint32_t(std::bit_width(id / kFirstChunk + 1) - 1);
        return kLastDoubling + 1 + uint32_t((id - kDoubledTypes) / chunk_capacity(kLastDoubling));
    }
    static size_t chunk_start(uint32_t k) {
        if (k <= kLastDoubling) return size_t(kFirstChunk) * ((size_t(1) << k) - 1);
        return kDoubledTypes + (k - kLastDoubling - 1) * chunk_capacity(kLastDoubling);
    }
    TypeId push(TypeDef def);

    std::vector<std::vector<TypeDef>> m_chunks;
};

// Canonical ABI flattening of a function type into core parameters and results.
enum class FlattenFor : uint8_t { Lift, Lower };
[[nodiscard]] FuncType flatten_func(const TypeArena& types, TypeId func, FlattenFor context);
void flatten_value(const TypeArena& types, TypeId t, std::vector<ValType>& out);
// Whether values of the type live (partly) in linear memory: strings and lists.
[[nodiscard]] bool needs_memory(const TypeArena& types, TypeId t);

} // namespace wasm::component
