/*
 * Wraps an untyped function handle so that a C++ signature stands in for its WebAssembly type. The
 * signature is turned into a FuncType and compared with the function's own when the wrapper is
 * made, and a mismatch is returned as an error. Calls then rely on that check: arguments become
 * Values on the stack, invoke fills an output array, and the results are converted back to the C++
 * return type.
 */
#pragma once
// Calls an export with C++ types checked once, at lookup:
//   auto add = TypedFunc<int32_t(int32_t, int32_t)>::lookup(instance, "add");
//   int32_t sum = *add->call(store, 2, 3);
// Results: void, one value, or std::tuple of values.

#include "wasm/exec.hpp"
#include "wasm/store.hpp"

#include <fmt/format.h>

#include <tuple>

namespace wasm {

// Left undefined on purpose of the specializations below: a signature using another type, such as
// bool, fails to compile.
template <class T>
struct WasmType;
template <> struct WasmType<int32_t> { static constexpr ValType type = ValType::I32; };
template <> struct WasmType<uint32_t> { static constexpr ValType type = ValType::I32; };
template <> struct WasmType<int64_t> { static constexpr ValType type = ValType::I64; };
template <> struct WasmType<uint64_t> { static constexpr ValType type = ValType::I64; };
template <> struct WasmType<float> { static constexpr ValType type = ValType::F32; };
template <> struct WasmType<double> { static constexpr ValType type = ValType::F64; };

// Integers go through an unsigned type of their own width, so int32_t -1 is stored as 0xFFFFFFFF
// with the upper 32 bits of the slot zero, as Value::i32 stores it.
template <class T>
Value to_value(T v) {
    if constexpr (std::is_same_v<T, float>) return Value::f32(v);
    else if constexpr (std::is_same_v<T, double>) return Value::f64(v);
    else if constexpr (sizeof(T) == 4) return Value{ValType::I32, uint32_t(v)};
    else return Value{ValType::I64, uint64_t(v)};
}
template <class T>
T from_value(const Value& v) {
    // Integers are cut to T's width, so a 32-bit T takes the low half of bits.
    if constexpr (std::is_same_v<T, float>) return v.as_f32();
    else if constexpr (std::is_same_v<T, double>) return v.as_f64();
    else return T(v.bits);
}

template <class T>
struct ResultTypes {
    static std::vector<ValType> get() { return {WasmType<T>::type}; }
};
template <>
struct ResultTypes<void> {
    static std::vector<ValType> get() { return {}; }
};
template <class... Ts>
struct ResultTypes<std::tuple<Ts...>> {
    static std::vector<ValType> get() { return {WasmType<Ts>::type...}; }
};

template <class Sig>
class TypedFunc;

template <class R, class... Args>
class TypedFunc<R(Args...)> {
public:
    static Result<TypedFunc> lookup(const Instance& instance, std::string_view name) {
        auto f = instance.get_func(name);
        if (!f) return err(fmt::format("no function is exported as `{}`", name));
        return from(*f);
    }
    static Result<TypedFunc> from(Func f) {
        FuncType want{{WasmType<Args>::type...}, ResultTypes<R>::get()};
        // Signedness is not part of the match: int32_t and uint32_t both ask for i32.
        if (f.type() != want)
            return err(fmt::format("the function's type is {}, not {}", to_string(f.type()), to_string(want)));
        return TypedFunc(f);
    }

    Result<R> call(Store& store, Args... args) const {
        // The extra element keeps the array legal when there are no arguments. The spans leave it
        // out: two arguments make an array of three and a span of two.
        Value in[sizeof...(Args) + 1] = {to_value(args)...};
        constexpr size_t nres = std::tuple_size_v<as_tuple>;
        Value out[nres + 1];
        WASM_CHECK(invoke(store, m_f.raw(), std::span(in, sizeof...(Args)), std::span(out, nres)));
        if constexpr (std::is_void_v<R>) return {};
        else if constexpr (is_tuple) return unpack(out, std::make_index_sequence<nres>{});
        else return from_value<R>(out[0]);
    }
    [[nodiscard]] Func func() const { return m_f; }

private:
    template <class T>
    struct IsTuple : std::false_type {};
    template <class... Ts>
    struct IsTuple<std::tuple<Ts...>> : std::true_type {};
    // Every return type is viewed as a tuple to count results: void gives 0, int32_t gives 1,
    // std::tuple<int32_t, float> gives 2.
    static constexpr bool is_tuple = IsTuple<R>::value;
    using as_tuple = std::conditional_t<std::is_void_v<R>, std::tuple<>,
                                        std::conditional_t<is_tuple, R, std::tuple<R>>>;
    template <size_t... I>
    static R unpack(const Value* out, std::index_sequence<I...>) {
        return R{from_value<std::tuple_element_t<I, R>>(out[I])...};
    }
    // Private, so that a wrapper is first made through from(), after its type check.
    explicit TypedFunc(Func f) : m_f(f) {}
    Func m_f;
};

} // namespace wasm
