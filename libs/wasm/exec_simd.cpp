// Lane arithmetic of the v128 ops, in GCC vector extensions where they say
// it and lane loops elsewhere: no target intrinsics, so any GCC target builds.

#include "wasm/exec_simd.hpp"

#include "wasm/exec_ops.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace wasm::simd {
namespace {

// The 16 bytes of a vector divided by the size of one lane: i8v gives 16, i16v gives 8 and f64v
// gives 2.
template <class V>
constexpr int lanes_of() {
    return int(16 / sizeof(std::remove_reference_t<decltype(V{}[0])>));
}
// Subscripting a vector yields a reference, so it is stripped here to leave a plain type that can
// be declared, cast to or made unsigned.
template <class V>
using lane_t = std::remove_cvref_t<decltype(V{}[0])>;

// Goes lane by lane, so `f` can be a function without a vector form, such as std::ceil. Its result
// is converted to the lane type of `V` on assignment.
template <class V, class F>
V map(V a, F f) {
    V r;
    for (int i = 0; i < lanes_of<V>(); ++i) r[i] = f(a[i]);
    return r;
}
template <class V, class F>
V zip(V a, V b, F f) {
    V r;
    for (int i = 0; i < lanes_of<V>(); ++i) r[i] = f(a[i], b[i]);
    return r;
}

// The argument is 64 bits wide so that sums, differences and products of narrower lanes arrive
// exact and are clamped only once. For example, 200 becomes 127 as int8_t, and -5 becomes 0 as
// uint8_t.
template <class T>
T saturate(int64_t x) {
    return T(std::clamp<int64_t>(x, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// The lane type alone decides the limits: 100 + 100 gives 127 in i8v, while 200 + 100 gives 255 in
// u8v.
template <class V>
V add_sat(V a, V b) {
    using T = lane_t<V>;
    return zip(a, b, [](T x, T y) { return saturate<T>(int64_t(x) + int64_t(y)); });
}
// The difference is taken in signed 64 bits, so unsigned lanes can go below zero before the clamp:
// 3 - 5 is -2, which becomes 0 in u8v.
template <class V>
V sub_sat(V a, V b) {
    using T = lane_t<V>;
    return zip(a, b, [](T x, T y) { return saturate<T>(int64_t(x) - int64_t(y)); });
}
// The comparison gives a mask per lane and `?:` selects by it. Signedness comes from `V`: of the
// bytes 0xFF and 0x01, i8v picks 0xFF (-1) and u8v picks 0x01.
template <class V>
V vmin(V a, V b) { return a < b ? a : b; }
template <class V>
V vmax(V a, V b) { return a > b ? a : b; }
// Rounds halves up. The sum needs one bit more than the lane, which uint32_t has room for: 255 and
// 254 give (255 + 254 + 1) >> 1 = 255.
template <class V>
V avgr(V a, V b) {
    using T = lane_t<V>;
    return zip(a, b, [](T x, T y) { return T((uint32_t(x) + uint32_t(y) + 1) >> 1); });
}
// Negates in the unsigned type so that the lowest value wraps instead of overflowing: -128 in i8v
// stays -128, with no saturation to 127.
template <class V>
V vabs(V a) {
    using T = lane_t<V>;
    using U = std::make_unsigned_t<T>;
    return map(a, [](T x) { return x < 0 ? T(U(0) - U(x)) : x; });
}
// Unsigned subtraction makes the lowest value wrap to itself, where negating a signed 32-bit or
// 64-bit lane would be undefined.
template <class V>
V vneg(V a) {
    using T = lane_t<V>;
    using U = std::make_unsigned_t<T>;
    return map(a, [](T x) { return T(U(0) - U(x)); });
}

// Narrow the lanes of `a` then `b` (signed, `W` wide) to saturated lanes of `N`.
template <class N, class WV>
void narrow(uint64_t* d, WV a, WV b) {
    // `r` fills the 16 bytes copied out only when a lane of `N` is half as wide as a lane of `WV`.
    constexpr int n = lanes_of<WV>();
    N r[2 * n];
    // Source lanes are read as signed even for an unsigned `N`: with uint8_t, -1 becomes 0 and 300
    // becomes 255.
    for (int i = 0; i < n; ++i) r[i] = saturate<N>(a[i]), r[n + i] = saturate<N>(b[i]);
    std::memcpy(d, r, 16);
}

// Lanes `from` to `from + n` of `a`, each widened to the lanes of `WV`.
template <class WV, class V>
WV widen(V a, int from) {
    // The signedness of `V` decides how a lane is extended: the byte 0xFF becomes -1 from i8v and
    // 255 from u8v. A `from` of half the lane count of `V` takes the upper half.
    WV r;
    for (int i = 0; i < lanes_of<WV>(); ++i) r[i] = lane_t<WV>(a[from + i]);
    return r;
}

// Adds neighbouring lanes 2i and 2i + 1 into one lane of twice the width, so no sum overflows: 255
// + 255 = 510 fits a u16 lane.
template <class WV, class V>
WV extadd(V a) {
    WV r;
    for (int i = 0; i < lanes_of<WV>(); ++i) r[i] = lane_t<WV>(lane_t<WV>(a[2 * i]) + lane_t<WV>(a[2 * i + 1]));
    return r;
}

// Both factors are widened before the multiplication, so the full product is kept: -128 * -128 =
// 16384 fits an i16 lane. `from` picks the lower or upper half of the inputs.
template <class WV, class V>
WV extmul(V a, V b, int from) {
    WV r;
    for (int i = 0; i < lanes_of<WV>(); ++i) r[i] = lane_t<WV>(a[from + i]) * lane_t<WV>(b[from + i]);
    return r;
}

// A plain vector compare would not do: ops::fmin returns a NaN when either lane is one, and picks
// -0 over +0 although they compare equal.
template <class V>
V fmin(V a, V b) { return zip(a, b, [](auto x, auto y) { return ops::fmin(x, y); }); }
template <class V>
V fmax(V a, V b) { return zip(a, b, [](auto x, auto y) { return ops::fmax(x, y); }); }
// pmin and pmax are b < a ? b : a and a < b ? b : a, NaN or not.
template <class V>
V pmin(V a, V b) { return zip(a, b, [](auto x, auto y) { return y < x ? y : x; }); }
// A comparison with a NaN is false, so the lane of `a` is returned when either one is a NaN, and
// also when the two are zeros of different sign.
template <class V>
V pmax(V a, V b) { return zip(a, b, [](auto x, auto y) { return x < y ? y : x; }); }

template <class V>
V ceil(V a) { return map(a, [](auto x) { return ops::quiet(x, std::ceil(x)); }); }
template <class V>
V floor(V a) { return map(a, [](auto x) { return ops::quiet(x, std::floor(x)); }); }
template <class V>
V trunc(V a) { return map(a, [](auto x) { return ops::quiet(x, std::trunc(x)); }); }
// std::nearbyint follows the current rounding mode. Ties go to even, 2.5 to 2 and 3.5 to 4, as
// long as the thread keeps the default mode.
template <class V>
V nearest(V a) { return map(a, [](auto x) { return ops::quiet(x, std::nearbyint(x)); }); }
// Needs no ops::quiet, because a square root is an arithmetic operation that already turns a
// signalling NaN into a quiet one.
template <class V>
V sqrt(V a) { return map(a, [](auto x) { return std::sqrt(x); }); }

template <class V>
uint32_t all_true(V a) {
    for (int i = 0; i < lanes_of<V>(); ++i)
        if (a[i] == 0) return 0;
    return 1;
}
// Takes the sign bit of lane i as bit i, so `V` must have signed lanes; unsigned ones would give
// 0. The i32 lanes {-1, 0, -5, 2} give binary 0101, which is 5.
template <class V>
uint32_t bitmask(V a) {
    uint32_t m = 0;
    for (int i = 0; i < lanes_of<V>(); ++i) m |= uint32_t(a[i] < 0) << i;
    return m;
}

template <class V>
void binary_int(uint32_t op, uint64_t* d, V a, V b) {
    // The ten compares in the order of their opcodes, signed lanes in `V`.
    using U = std::conditional_t<sizeof(lane_t<V>) == 1, u8v,
                                 std::conditional_t<sizeof(lane_t<V>) == 2, u16v, u32v>>;
    // A cast between vectors of one size reinterprets the bits. The byte 0xFF is thus -1 in `a`
    // and less than 1, but 255 in `ua` and greater than 1.
    U ua = U(a), ub = U(b);
    switch (op) {
    case 0: return put(d, a == b);
    case 1: return put(d, a != b);
    case 2: return put(d, a < b);
    case 3: return put(d, ua < ub);
    case 4: return put(d, a > b);
    case 5: return put(d, ua > ub);
    case 6: return put(d, a <= b);
    case 7: return put(d, ua <= ub);
    case 8: return put(d, a >= b);
    case 9: return put(d, ua >= ub);
    }
}

// The result is a vector of integer lanes, all ones for true and zero for false. With a NaN in a
// lane only `!=` is true. `op` must be 0 to 5, else `d` is left unwritten.
template <class V>
void binary_float_compare(uint32_t op, uint64_t* d, V a, V b) {
    switch (op) {
    case 0: return put(d, a == b);
    case 1: return put(d, a != b);
    case 2: return put(d, a < b);
    case 3: return put(d, a > b);
    case 4: return put(d, a <= b);
    case 5: return put(d, a >= b);
    }
}

// Float lanes to integer lanes of `T`, saturating, NaN to 0.
template <class T, class V>
T trunc_sat_lane(V a, int i) {
    // An index past the last lane gives 0, which fills the upper two results when the source has
    // only two doubles. Going from float to double is exact, so the range test in ops::sat sees
    // the true value.
    return i < lanes_of<V>() ? ops::sat<T>(double(a[i])) : T(0);
}

// Adding a scalar to a zero vector copies it into each lane, and the casts drop the higher bits of
// `x`. Lanes are integers throughout, so float values pass as raw bits and a NaN keeps its
// payload.
void splat(uint32_t sub, uint64_t* d, uint64_t x) {
    switch (sub) {
    case 15: return put(d, u8v{} + uint8_t(x));
    case 16: return put(d, u16v{} + uint16_t(x));
    case 17: case 19: return put(d, u32v{} + uint32_t(x));
    default: return put(d, u64v{} + x);
    }
}

} // namespace

// The vector type given to `get` selects signed or unsigned behaviour for each case, so it must
// match the instruction. A `sub` without a case leaves `d` unwritten.
void unary(uint32_t sub, uint64_t* d, const uint64_t* a) {
    switch (sub) {
    case 77: return put(d, ~get<u64v>(a));
    case 94: { // f32x4.demote_f64x2_zero
        f64v x = get<f64v>(a);
        // Lanes 2 and 3 are set to zero explicitly, since the two doubles fill only half of the
        // result.
        f32v r = {float(x[0]), float(x[1]), 0.0f, 0.0f};
        return put(d, r);
    }
    case 95: { // f64x2.promote_low_f32x4
        f32v x = get<f32v>(a);
        f64v r = {double(x[0]), double(x[1])};
        return put(d, r);
    }
    case 96: return put(d, vabs(get<i8v>(a)));
    case 97: return put(d, vneg(get<i8v>(a)));
    // std::popcount accepts only unsigned types, hence u8v and a uint8_t parameter.
    case 98: return put(d, map(get<u8v>(a), [](uint8_t x) { return uint8_t(std::popcount(x)); }));
    case 103: return put(d, ceil(get<f32v>(a)));
    case 104: return put(d, floor(get<f32v>(a)));
    case 105: return put(d, trunc(get<f32v>(a)));
    case 106: return put(d, nearest(get<f32v>(a)));
    case 116: return put(d, ceil(get<f64v>(a)));
    case 117: return put(d, floor(get<f64v>(a)));
    case 122: return put(d, trunc(get<f64v>(a)));
    case 148: return put(d, nearest(get<f64v>(a)));
    case 124: return put(d, extadd<i16v>(get<i8v>(a)));
    case 125: return put(d, extadd<u16v>(get<u8v>(a)));
    case 126: return put(d, extadd<i32v>(get<i16v>(a)));
    case 127: return put(d, extadd<u32v>(get<u16v>(a)));
    case 128: return put(d, vabs(get<i16v>(a)));
    case 129: return put(d, vneg(get<i16v>(a)));
    case 135: return put(d, widen<i16v>(get<i8v>(a), 0));
    case 136: return put(d, widen<i16v>(get<i8v>(a), 8));
    case 137: return put(d, widen<u16v>(get<u8v>(a), 0));
    case 138: return put(d, widen<u16v>(get<u8v>(a), 8));
    case 160: return put(d, vabs(get<i32v>(a)));
    case 161: return put(d, vneg(get<i32v>(a)));
    case 167: return put(d, widen<i32v>(get<i16v>(a), 0));
    case 168: return put(d, widen<i32v>(get<i16v>(a), 4));
    case 169: return put(d, widen<u32v>(get<u16v>(a), 0));
    case 170: return put(d, widen<u32v>(get<u16v>(a), 4));
    case 192: return put(d, vabs(get<i64v>(a)));
    case 193: return put(d, vneg(get<i64v>(a)));
    case 199: return put(d, widen<i64v>(get<i32v>(a), 0));
    case 200: return put(d, widen<i64v>(get<i32v>(a), 2));
    case 201: return put(d, widen<u64v>(get<u32v>(a), 0));
    case 202: return put(d, widen<u64v>(get<u32v>(a), 2));
    // Absolute value and negation touch just the sign bit, on integer lanes. A NaN keeps its
    // payload, and negating +0 gives -0, which 0 - x would not.
    case 224: return put(d, get<u32v>(a) & 0x7FFFFFFFu);
    case 225: return put(d, get<u32v>(a) ^ 0x80000000u);
    case 227: return put(d, sqrt(get<f32v>(a)));
    case 236: return put(d, get<u64v>(a) & 0x7FFFFFFFFFFFFFFFull);
    case 237: return put(d, get<u64v>(a) ^ 0x8000000000000000ull);
    case 239: return put(d, sqrt(get<f64v>(a)));
    // 248 and 249 read four floats, 252 and 253 two doubles; the first of each pair is signed. For
    // 252, the doubles {-1.5, 3e9} give {-1, 2147483647, 0, 0}.
    case 248: case 249: case 252: case 253: {
        const bool wide = sub >= 252, sign = sub == 248 || sub == 252;
        f32v x32 = get<f32v>(a);
        f64v x64 = get<f64v>(a);
        u32v r;
        for (int i = 0; i < 4; ++i)
            r[i] = sign ? uint32_t(wide ? trunc_sat_lane<int32_t>(x64, i) : trunc_sat_lane<int32_t>(x32, i))
                        : wide ? trunc_sat_lane<uint32_t>(x64, i) : trunc_sat_lane<uint32_t>(x32, i);
        return put(d, r);
    }
    // Not every 32-bit integer has an exact float, so this rounds: 16777217 becomes 16777216.
    case 250: return put(d, __builtin_convertvector(get<i32v>(a), f32v));
    // The source must be unsigned here: 0xFFFFFFFF has to become 4294967296.0, not -1.0.
    case 251: return put(d, __builtin_convertvector(get<u32v>(a), f32v));
    case 254: {
        i32v x = get<i32v>(a);
        f64v r = {double(x[0]), double(x[1])};
        return put(d, r);
    }
    case 255: {
        u32v x = get<u32v>(a);
        f64v r = {double(x[0]), double(x[1])};
        return put(d, r);
    }
    }
}

// The instructions that compile to ops of their own are not here.
void binary(uint32_t sub, uint64_t* d, const uint64_t* pa, const uint64_t* pb) {
    // Subtracting the first opcode of each group gives the index the compare helpers switch on: 48
    // - 45 = 3 is the unsigned less-than on 16-bit lanes.
    if (sub >= 35 && sub <= 44) return binary_int(sub - 35, d, get<i8v>(pa), get<i8v>(pb));
    if (sub >= 45 && sub <= 54) return binary_int(sub - 45, d, get<i16v>(pa), get<i16v>(pb));
    if (sub >= 55 && sub <= 64) return binary_int(sub - 55, d, get<i32v>(pa), get<i32v>(pb));
    if (sub >= 65 && sub <= 70) return binary_float_compare(sub - 65, d, get<f32v>(pa), get<f32v>(pb));
    if (sub >= 71 && sub <= 76) return binary_float_compare(sub - 71, d, get<f64v>(pa), get<f64v>(pb));
    // Loaded once as u64v; the casts below reinterpret these 16 bytes and convert no values.
    const u64v a = get<u64v>(pa), b = get<u64v>(pb);
    switch (sub) {
    case 14: { // i8x16.swizzle
        u8v x = u8v(a), i = u8v(b), r;
        // Indices are unsigned, so 16 to 255 all select 0. The test has to come before `x[i[k]]`,
        // which has only 16 lanes.
        for (int k = 0; k < 16; ++k) r[k] = i[k] < 16 ? x[i[k]] : 0;
        return put(d, r);
    }
    case 101: return narrow<int8_t>(d, i16v(a), i16v(b));
    case 102: return narrow<uint8_t>(d, i16v(a), i16v(b));
    case 111: return put(d, add_sat(i8v(a), i8v(b)));
    case 112: return put(d, add_sat(u8v(a), u8v(b)));
    case 114: return put(d, sub_sat(i8v(a), i8v(b)));
    case 115: return put(d, sub_sat(u8v(a), u8v(b)));
    case 118: return put(d, vmin(i8v(a), i8v(b)));
    case 119: return put(d, vmin(u8v(a), u8v(b)));
    case 120: return put(d, vmax(i8v(a), i8v(b)));
    case 121: return put(d, vmax(u8v(a), u8v(b)));
    case 123: return put(d, avgr(u8v(a), u8v(b)));
    case 130: { // i16x8.q15mulr_sat_s
        // Adding 0x4000 before the shift by 15 rounds to nearest. Only -32768 * -32768 leaves the
        // range: it comes to 32768 and is saturated to 32767.
        return put(d, zip(i16v(a), i16v(b), [](int16_t x, int16_t y) {
                       return saturate<int16_t>((int64_t(x) * y + 0x4000) >> 15);
                   }));
    }
    case 133: return narrow<int16_t>(d, i32v(a), i32v(b));
    case 134: return narrow<uint16_t>(d, i32v(a), i32v(b));
    case 143: return put(d, add_sat(i16v(a), i16v(b)));
    case 144: return put(d, add_sat(u16v(a), u16v(b)));
    case 146: return put(d, sub_sat(i16v(a), i16v(b)));
    case 147: return put(d, sub_sat(u16v(a), u16v(b)));
    case 150: return put(d, vmin(i16v(a), i16v(b)));
    case 151: return put(d, vmin(u16v(a), u16v(b)));
    case 152: return put(d, vmax(i16v(a), i16v(b)));
    case 153: return put(d, vmax(u16v(a), u16v(b)));
    case 155: return put(d, avgr(u16v(a), u16v(b)));
    case 156: return put(d, extmul<i16v>(i8v(a), i8v(b), 0));
    case 157: return put(d, extmul<i16v>(i8v(a), i8v(b), 8));
    case 158: return put(d, extmul<u16v>(u8v(a), u8v(b), 0));
    case 159: return put(d, extmul<u16v>(u8v(a), u8v(b), 8));
    case 182: return put(d, vmin(i32v(a), i32v(b)));
    case 183: return put(d, vmin(u32v(a), u32v(b)));
    case 184: return put(d, vmax(i32v(a), i32v(b)));
    case 185: return put(d, vmax(u32v(a), u32v(b)));
    case 186: { // i32x4.dot_i16x8_s
        i16v x = i16v(a), y = i16v(b);
        // Each product fits int32_t, but their sum may not: four inputs of -32768 give 2^30 + 2^30
        // = 2^31. Adding as uint32_t makes that wrap to 0x80000000.
        u32v r;
        for (int i = 0; i < 4; ++i)
            r[i] = uint32_t(int32_t(x[2 * i]) * y[2 * i]) + uint32_t(int32_t(x[2 * i + 1]) * y[2 * i + 1]);
        return put(d, r);
    }
    case 188: return put(d, extmul<i32v>(i16v(a), i16v(b), 0));
    case 189: return put(d, extmul<i32v>(i16v(a), i16v(b), 4));
    case 190: return put(d, extmul<u32v>(u16v(a), u16v(b), 0));
    case 191: return put(d, extmul<u32v>(u16v(a), u16v(b), 4));
    // The low 64 bits of a product are the same for signed and unsigned lanes, and unsigned ones
    // wrap without undefined behaviour.
    case 213: return put(d, a * b);
    // The 64-bit compares exist only as signed ones, so they don't follow the ten-entry order of
    // `binary_int`.
    case 214: return put(d, i64v(a) == i64v(b));
    case 215: return put(d, i64v(a) != i64v(b));
    case 216: return put(d, i64v(a) < i64v(b));
    case 217: return put(d, i64v(a) > i64v(b));
    case 218: return put(d, i64v(a) <= i64v(b));
    case 219: return put(d, i64v(a) >= i64v(b));
    case 220: return put(d, extmul<i64v>(i32v(a), i32v(b), 0));
    case 221: return put(d, extmul<i64v>(i32v(a), i32v(b), 2));
    case 222: return put(d, extmul<u64v>(u32v(a), u32v(b), 0));
    case 223: return put(d, extmul<u64v>(u32v(a), u32v(b), 2));
    case 231: return put(d, f32v(a) / f32v(b));
    case 232: return put(d, fmin(f32v(a), f32v(b)));
    case 233: return put(d, fmax(f32v(a), f32v(b)));
    case 234: return put(d, pmin(f32v(a), f32v(b)));
    case 235: return put(d, pmax(f32v(a), f32v(b)));
    case 243: return put(d, f64v(a) / f64v(b));
    case 244: return put(d, fmin(f64v(a), f64v(b)));
    case 245: return put(d, fmax(f64v(a), f64v(b)));
    case 246: return put(d, pmin(f64v(a), f64v(b)));
    case 247: return put(d, pmax(f64v(a), f64v(b)));
    }
}

// A set bit in `c` takes the bit of `a`, a clear one that of `b`: with a = 1100, b = 1010 and c =
// 0110 the result is 1100.
void bitselect(uint64_t* d, const uint64_t* a, const uint64_t* b, const uint64_t* c) {
    u64v x = get<u64v>(a), y = get<u64v>(b), m = get<u64v>(c);
    put(d, (x & m) | (y & ~m));
}

uint32_t test(uint32_t sub, const uint64_t* a) {
    switch (sub) {
    // Asks whether any bit of the whole vector is set, unlike `all_true`, which needs every lane
    // to be nonzero.
    case 83: return (a[0] | a[1]) != 0;
    case 99: return all_true(get<u8v>(a));
    case 100: return bitmask(get<i8v>(a));
    case 131: return all_true(get<u16v>(a));
    case 132: return bitmask(get<i16v>(a));
    case 163: return all_true(get<u32v>(a));
    case 164: return bitmask(get<i32v>(a));
    case 195: return all_true(get<u64v>(a));
    case 196: return bitmask(get<i64v>(a));
    default: return 0;
    }
}

// The count is taken modulo the lane width, as wasm demands, since C++ leaves larger shifts
// undefined: a count of 9 shifts byte lanes by 1. Right shifts of signed lanes copy the sign bit
// in.
void shift(uint32_t sub, uint64_t* d, const uint64_t* a, uint32_t n) {
    switch (sub) {
    case 107: return put(d, get<u8v>(a) << (n & 7));
    case 108: return put(d, get<i8v>(a) >> (n & 7));
    case 109: return put(d, get<u8v>(a) >> (n & 7));
    case 139: return put(d, get<u16v>(a) << (n & 15));
    case 140: return put(d, get<i16v>(a) >> (n & 15));
    case 141: return put(d, get<u16v>(a) >> (n & 15));
    case 203: return put(d, get<u64v>(a) << (n & 63));
    case 204: return put(d, get<i64v>(a) >> (n & 63));
    case 205: return put(d, get<u64v>(a) >> (n & 63));
    }
}

void shuffle(uint64_t* d, const uint64_t* a, const uint64_t* b, const uint32_t* lanes) {
    uint8_t both[32], r[16];
    std::memcpy(both, a, 16);
    std::memcpy(both + 16, b, 16);
    // Index i is byte i % 4 of word i / 4, so i = 6 reads bits 16 to 23 of `lanes[1]`. Values 0 to
    // 15 pick from `a` and 16 to 31 from `b`; the mask keeps the index inside `both`.
    for (int i = 0; i < 16; ++i) r[i] = both[(lanes[i / 4] >> (8 * (i % 4))) & 31];
    std::memcpy(d, r, 16);
}

bool load(uint32_t sub, uint64_t* d, const uint8_t* mem, uint64_t size, uint64_t at) {
    // Bytes read from memory by each of the load instructions.
    const uint64_t n = sub == 0 ? 16 : sub <= 6 || sub == 10 || sub == 93 ? 8 : sub == 7 ? 1 : sub == 8 ? 2 : 4;
    // The last address that passes is `size - n`: with a size of 65536 and 8 bytes to read, 65528
    // is accepted and 65529 is not.
    if (at + n > size) return false;
    const uint8_t* p = mem + at;
    uint64_t x = 0;
    // `x` starts at zero so that short reads leave its other bytes clear. The `min` keeps a
    // 16-byte load from writing past `x`; case 0 copies straight from memory instead.
    std::memcpy(&x, p, std::min<uint64_t>(n, 8));
    switch (sub) {
    case 0: std::memcpy(d, p, 16); return true;
    case 1: put(d, widen<i16v>(i8v(u64v{x, 0}), 0)); return true;
    case 2: put(d, widen<u16v>(u8v(u64v{x, 0}), 0)); return true;
    case 3: put(d, widen<i32v>(i16v(u64v{x, 0}), 0)); return true;
    case 4: put(d, widen<u32v>(u16v(u64v{x, 0}), 0)); return true;
    case 5: put(d, widen<i64v>(i32v(u64v{x, 0}), 0)); return true;
    case 6: put(d, widen<u64v>(u32v(u64v{x, 0}), 0)); return true;
    case 7: splat(15, d, x); return true;
    case 8: splat(16, d, x); return true;
    case 9: splat(17, d, x); return true;
    case 10: splat(18, d, x); return true;
    default: put(d, u64v{x, 0}); return true; // load32_zero, load64_zero
    }
}

// Rewrites `d` in place. Lanes are handled as integers, so those that are not NaN, -0 included,
// come back bit for bit.
void canon_f32x4(uint64_t* d) {
    u32v x = get<u32v>(d);
    put(d, map(x, [](uint32_t b) { return ops::canon32(b); }));
}

void canon_f64x2(uint64_t* d) {
    u64v x = get<u64v>(d);
    put(d, map(x, [](uint64_t b) { return ops::canon64(b); }));
}

} // namespace wasm::simd
