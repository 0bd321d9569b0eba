#pragma once
// Value and extern types of WebAssembly 2.0, shared by every stage.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wasm {

enum class ValType : uint8_t {
    I32 = 0x7F,
    I64 = 0x7E,
    F32 = 0x7D,
    F64 = 0x7C,
    V128 = 0x7B,
    FuncRef = 0x70,
    ExternRef = 0x6F,
};

[[nodiscard]] constexpr bool is_ref(ValType t) { return t == ValType::FuncRef || t == ValType::ExternRef; }
[[nodiscard]] constexpr bool is_num(ValType t) {
    return t == ValType::I32 || t == ValType::I64 || t == ValType::F32 || t == ValType::F64;
}
// Frame slots of 64 bits a value takes: two for a v128, one for the others.
[[nodiscard]] constexpr uint32_t slot_width(ValType t) { return t == ValType::V128 ? 2 : 1; }
// The slots of a sequence of values laid out one after another.
[[nodiscard]] inline uint32_t slot_count(const std::vector<ValType>& ts) {
    uint32_t n = 0;
    for (ValType t : ts) n += slot_width(t);
    return n;
}
// "i32", "i64", "f32", "f64", "v128", "funcref", "externref".
[[nodiscard]] std::string_view type_name(ValType t);

struct FuncType {
    std::vector<ValType> params;
    std::vector<ValType> results;
    friend bool operator==(const FuncType&, const FuncType&) = default;
};
// "(i32, i32) -> (i32)"
[[nodiscard]] std::string to_string(const FuncType& t);

struct Limits {
    uint64_t min = 0;
    std::optional<uint64_t> max;
    friend bool operator==(const Limits&, const Limits&) = default;
};

struct TableType {
    ValType elem = ValType::FuncRef;
    Limits limits;
};

struct MemoryType {
    Limits limits; // in 64 KiB pages
    bool shared = false;
    bool is64 = false;
};

struct GlobalType {
    ValType type = ValType::I32;
    bool mut = false;
};

enum class ExternKind : uint8_t { Func = 0, Table = 1, Memory = 2, Global = 3 };
[[nodiscard]] std::string_view kind_name(ExternKind k);

constexpr uint64_t kPageSize = 65536;
constexpr uint64_t kMaxPages = 65536; // 4 GiB of 32-bit memory

} // namespace wasm
