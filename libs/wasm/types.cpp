/*
 * Turns value types, extern kinds and function signatures into the text used in messages.
 */
#include "wasm/types.hpp"

namespace wasm {

std::string_view type_name(ValType t) {
    switch (t) {
    case ValType::I32: return "i32";
    case ValType::I64: return "i64";
    case ValType::F32: return "f32";
    case ValType::F64: return "f64";
    case ValType::V128: return "v128";
    case ValType::FuncRef: return "funcref";
    case ValType::ExternRef: return "externref";
    }
    // Reached only by a value outside the enumerators, such as one cast from a raw byte.
    return "?";
}

std::string_view kind_name(ExternKind k) {
    switch (k) {
    case ExternKind::Func: return "function";
    case ExternKind::Table: return "table";
    case ExternKind::Memory: return "memory";
    case ExternKind::Global: return "global";
    }
    return "?";
}

// The separator goes before each item but the first: {I32, I64} gives "(i32, i64)", and an empty
// list gives "()".
static std::string list(const std::vector<ValType>& v) {
    std::string s = "(";
    for (size_t i = 0; i < v.size(); ++i) {
        if (i) s += ", ";
        s += type_name(v[i]);
    }
    return s + ")";
}

std::string to_string(const FuncType& t) { return list(t.params) + " -> " + list(t.results); }

} // namespace wasm
