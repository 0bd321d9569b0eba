#pragma once
// Component-model values as the host sees them, and the types that describe
// them. A host function receives its parameters as `Val`s and writes its
// result as a `Val`; exports are called the same way.
//
//   Type point = Type::record({{"x", Type::s32()}, {"y", Type::s32()}});
//   Val p = Val::record({Val::s32(1), Val::s32(2)});     // fields in the type's order
//   Val r = Val::ok(Val::string("fine"));                // result<string, E>
//   Val b = Val::bytes({1, 2, 3});                        // list<u8>, kept as bytes
//
// Records, tuples and lists hold their parts in order; variants, enums, options
// and results hold a case index (`discriminant()`, 0 = `none`/`ok`). Handles
// carry their resource type and the representation (`rep`) the owner chose.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace wasm {
class Store;
}

namespace wasm::canon {

enum class TypeKind : uint8_t {
    Bool, S8, U8, S16, U16, S32, U32, S64, U64, F32, F64, Char, String,
    List, Record, Tuple, Variant, Enum, Option, Result, Flags, Own, Borrow,
};

// Runs when a guest drops the last owning handle of a host resource.
using ResourceDtor = std::function<void(wasm::Store&, uint32_t rep)>;

struct ResourceTypeData {
    std::string name;
    ResourceDtor dtor;          // host resources
    bool guest = false;         // defined by a component (its destructor is guest code)
    uint32_t guest_index = 0;   // which of the component's resources
    const void* owner = nullptr; // guest resources: the linked component defining them
};

// A resource type. Two resource types are equal only when they are the same
// object: a copy of a ResourceType is the same type, a new one never is.
class ResourceType {
public:
    ResourceType() = default;
    static ResourceType host(std::string name, ResourceDtor dtor = {});
    explicit ResourceType(std::shared_ptr<const ResourceTypeData> d) : m_d(std::move(d)) {}
    [[nodiscard]] const std::string& name() const;
    [[nodiscard]] const ResourceTypeData* data() const { return m_d.get(); }
    explicit operator bool() const { return m_d != nullptr; }
    friend bool operator==(const ResourceType& a, const ResourceType& b) { return a.m_d == b.m_d; }

private:
    std::shared_ptr<const ResourceTypeData> m_d;
};

class Type;
struct TypeNode;

struct Field {
    std::string name;          // empty for tuple elements
    std::shared_ptr<const TypeNode> type; // empty for enum and flag labels and payload-less cases
};

// A value type: cheap to copy (a shared, immutable tree). Equality is
// structural: records by field names and order, variants and enums by cases
// in order, resources by identity.
class Type {
public:
    Type();  // bool
    static Type bool_() { return prim(TypeKind::Bool); }
    static Type s8() { return prim(TypeKind::S8); }
    static Type u8() { return prim(TypeKind::U8); }
    static Type s16() { return prim(TypeKind::S16); }
    static Type u16() { return prim(TypeKind::U16); }
    static Type s32() { return prim(TypeKind::S32); }
    static Type u32() { return prim(TypeKind::U32); }
    static Type s64() { return prim(TypeKind::S64); }
    static Type u64() { return prim(TypeKind::U64); }
    static Type f32() { return prim(TypeKind::F32); }
    static Type f64() { return prim(TypeKind::F64); }
    static Type char_() { return prim(TypeKind::Char); }
    static Type string() { return prim(TypeKind::String); }
    static Type prim(TypeKind k);
    static Type list(const Type& elem);
    static Type record(std::vector<std::pair<std::string, Type>> fields);
    static Type tuple(std::vector<Type> elems);
    static Type variant(std::vector<std::pair<std::string, std::optional<Type>>> cases);
    static Type enum_(std::vector<std::string> labels);
    static Type option(const Type& t);
    static Type result(std::optional<Type> ok, std::optional<Type> err);
    static Type flags(std::vector<std::string> labels);
    static Type own(ResourceType r);
    static Type borrow(ResourceType r);

    [[nodiscard]] TypeKind kind() const;
    // Record fields, tuple elements, variant cases, enum and flag labels.
    [[nodiscard]] const std::vector<Field>& fields() const;
    // List and option element, result `ok`.
    [[nodiscard]] std::optional<Type> a() const;
    // Result `err`.
    [[nodiscard]] std::optional<Type> b() const;
    [[nodiscard]] const ResourceType& resource() const;
    // WIT-like text: "list<string>", "record { a: u32 }", "own<counter>".
    [[nodiscard]] std::string render() const;

    [[nodiscard]] const TypeNode& node() const { return *m_n; }
    [[nodiscard]] const std::shared_ptr<const TypeNode>& ptr() const { return m_n; }
    explicit Type(std::shared_ptr<const TypeNode> n) : m_n(std::move(n)) {}
    friend bool operator==(const Type& a, const Type& b);

private:
    std::shared_ptr<const TypeNode> m_n;
};

// A function type: named parameters and at most one result.
struct FuncType {
    std::vector<std::pair<std::string, Type>> params;
    std::optional<Type> result;
    // "func(a: u32, b: string) -> list<u8>"
    [[nodiscard]] std::string render() const;
    friend bool operator==(const FuncType& a, const FuncType& b);
};

// Why `have` is not `want`, or empty when they are equal.
[[nodiscard]] std::string type_mismatch(const Type& want, const Type& have);
[[nodiscard]] std::string func_mismatch(const FuncType& want, const FuncType& have);

class Val {
public:
    Val() = default; // bool false
    static Val bool_(bool v) { return scalar(TypeKind::Bool, v ? 1 : 0); }
    static Val s8(int8_t v) { return scalar(TypeKind::S8, uint64_t(int64_t(v))); }
    static Val u8(uint8_t v) { return scalar(TypeKind::U8, v); }
    static Val s16(int16_t v) { return scalar(TypeKind::S16, uint64_t(int64_t(v))); }
    static Val u16(uint16_t v) { return scalar(TypeKind::U16, v); }
    static Val s32(int32_t v) { return scalar(TypeKind::S32, uint64_t(int64_t(v))); }
    static Val u32(uint32_t v) { return scalar(TypeKind::U32, v); }
    static Val s64(int64_t v) { return scalar(TypeKind::S64, uint64_t(v)); }
    static Val u64(uint64_t v) { return scalar(TypeKind::U64, v); }
    static Val f32(float v);
    static Val f64(double v);
    static Val char_(char32_t c) { return scalar(TypeKind::Char, c); }
    static Val string(std::string s);
    static Val list(std::vector<Val> items);
    // A list<u8> kept as bytes (no Val per element).
    static Val bytes(std::vector<uint8_t> bytes);
    static Val record(std::vector<Val> fields);
    static Val tuple(std::vector<Val> elems);
    static Val variant(uint32_t case_index, std::optional<Val> payload = std::nullopt);
    static Val enum_(uint32_t case_index) { return scalar(TypeKind::Enum, case_index); }
    static Val none();
    static Val some(Val v);
    static Val ok(std::optional<Val> v = std::nullopt);
    static Val err(std::optional<Val> v = std::nullopt);
    // Bit i set = label i present.
    static Val flags(uint32_t bits) { return scalar(TypeKind::Flags, bits); }
    static Val own(ResourceType type, uint32_t rep);
    static Val borrow(ResourceType type, uint32_t rep);

    [[nodiscard]] TypeKind kind() const { return m_kind; }
    [[nodiscard]] bool as_bool() const { return m_bits != 0; }
    [[nodiscard]] int64_t as_s64() const { return int64_t(m_bits); }
    [[nodiscard]] uint64_t as_u64() const { return m_bits; }
    [[nodiscard]] int32_t as_s32() const { return int32_t(m_bits); }
    [[nodiscard]] uint32_t as_u32() const { return uint32_t(m_bits); }
    [[nodiscard]] float as_f32() const;
    [[nodiscard]] double as_f64() const;
    [[nodiscard]] char32_t as_char() const { return char32_t(m_bits); }
    [[nodiscard]] const std::string& as_string() const { return m_str; }
    [[nodiscard]] std::string take_string() { return std::move(m_str); }
    // Lists kept as bytes: is_bytes() and as_bytes(); other lists: items().
    [[nodiscard]] bool is_bytes() const { return m_bytes; }
    [[nodiscard]] std::span<const uint8_t> as_bytes() const;
    // Elements of a list (expanded from bytes when needed), record fields, tuple elements.
    [[nodiscard]] std::vector<Val> items() const;
    [[nodiscard]] const std::vector<Val>& parts() const { return m_items; }
    [[nodiscard]] size_t list_size() const { return m_bytes ? m_str.size() : m_items.size(); }
    // Variant, enum, option (1 = some), result (1 = err) case.
    [[nodiscard]] uint32_t discriminant() const { return uint32_t(m_bits); }
    [[nodiscard]] const Val* payload() const { return m_items.empty() ? nullptr : &m_items[0]; }
    [[nodiscard]] uint32_t flag_bits() const { return uint32_t(m_bits); }
    [[nodiscard]] const ResourceType& resource_type() const { return m_res; }
    [[nodiscard]] uint32_t rep() const { return uint32_t(m_bits); }

    // Text for messages and tests: `"hi"`, `[1, 2]`, `{1, "a"}`, `case#1(5)`.
    [[nodiscard]] std::string render() const;
    friend bool operator==(const Val& a, const Val& b);

    // For the lifting code: a value of `kind` with raw bits.
    static Val scalar(TypeKind kind, uint64_t bits) {
        Val v;
        v.m_kind = kind;
        v.m_bits = bits;
        return v;
    }

private:
    static Val with_items(TypeKind kind, uint64_t bits, std::vector<Val> items);
    TypeKind m_kind = TypeKind::Bool;
    bool m_bytes = false;
    uint64_t m_bits = 0;
    std::string m_str; // strings; list<u8> bytes
    std::vector<Val> m_items;
    ResourceType m_res;
};

} // namespace wasm::canon
