/*
 * Turns a wasm opcode byte into a row of facts by one subtraction and one array load, with the
 * rows built at compile time. A caller hands the byte to numeric_info and gets nullptr or a
 * pointer to a constant row, whose types say what the operator takes and gives and whose ops say
 * what to emit for it. When a row is marked compare, its plain op or its constant-operand op is a
 * key for compare_branch, which leads to the fused compare-and-branch forms. Nothing here changes
 * at run time, so there is no set-up call and no order of calls to keep.
 */
#pragma once
// What each numeric wasm opcode checks and which internal op it becomes.

#include "wasm/code.hpp"
#include "wasm/types.hpp"

#include <array>

namespace wasm {

// The rows below fill this aggregate by position, all nine values each, so a field that is added,
// removed or moved shifts the meaning of each row after it. Two neighbouring bools swapped would
// still compile.
struct NumericInfo {
    Op op = Op::count_;      // Op::count_: a reinterpretation, no code at all
    // One or two operands in the rows below. A slot that no row fills would keep this default of 1
    // together with Op::count_, and so read as a reinterpretation of an i32 as an i32; that is why
    // each opcode in the range needs its own row.
    uint8_t arity = 1;
    // The types of the left operand, the right operand and the result. For a unary operator b
    // means nothing, and the rows repeat a there.
    ValType a = ValType::I32, b = ValType::I32, out = ValType::I32;
    // Set for rounding, square root, arithmetic, min, max, demotion and promotion. It is clear for
    // abs, neg and copysign, which only touch the sign bit and must keep a NaN's other bits, and
    // for conversions from integers, which can't produce a NaN.
    bool canon = false;      // a float result NaN canonicalisation applies to
    // Op::count_ here means there is no such variant, unlike in op, where it means no code. Only
    // integer operators with two operands have one, and of those division and remainder don't.
    Op imm = Op::count_;     // the variant with a constant right operand
    // The negation wraps at the operand's width, so it holds for every constant: with c =
    // 0x80000000 in 32 bits, -c is c again, and adding it gives the same result as subtracting it.
    bool negate_imm = false; // x - c becomes x + (-c); a right rotation, a left one by -c
    // Narrower than its name: true for the two-operand integer compares alone. Both eqz rows and
    // all the float compares leave it false.
    bool compare = false;
};

// Opcodes 0x45..0xC4, where an arity of 0 marks one that is not numeric.
inline constexpr uint8_t kFirstNumeric = 0x45, kLastNumeric = 0xC4;
// In the header, so that each operator's entry is known where it is compiled.
inline constexpr std::array<NumericInfo, kLastNumeric - kFirstNumeric + 1> kNumericTable = [] {
    // Indexes are opcode minus 0x45, so 0x6A (i32.add) lands in slot 0x25, which is 37. The lambda
    // runs during compilation, where an index outside the 128 slots is an error and not a stray
    // write.
    constexpr uint8_t kFirst = kFirstNumeric;
    std::array<NumericInfo, kLastNumeric - kFirstNumeric + 1> t{};
    // A test with one operand, so it has neither a constant variant nor the compare mark, though
    // its result is 0 or 1 like that of the rows that follow.
    t[0x45 - kFirst] = NumericInfo{Op::i32_eqz, 1, ValType::I32, ValType::I32, ValType::I32, false, Op::count_, false, false};
    // From here to 0x4F each row has a constant variant and the compare mark. Only the right
    // operand can be the constant, so a constant on the left doesn't fit these variants as it
    // stands.
    t[0x46 - kFirst] = NumericInfo{Op::i32_eq, 2, ValType::I32, ValType::I32, ValType::I32, false, Op::i32_eq_imm, false, true};
    t[0x47 - kFirst] = NumericInfo{Op::i32_ne, 2, ValType::I32, ValType::I32, ValType::I32, false, Op::i32_ne_imm, false, true};
    // Signed and unsigned orders need separate ops because the same bits compare differently:
    // 0xFFFFFFFF is below 0 as a signed number (-1) and above it as an unsigned one.
    t[0x48 - kFirst] = NumericInfo{Op::i32_lt_s, 2, ValType::I32, ValType::I32, ValType::I32, false, Op::i32_lt_s_imm, false, true};
    t[0x49 - kFirst] = NumericInfo{Op::i32_lt_u, 2, ValType::I32, ValType::I32, ValType::I32, false, Op::i32_lt_u_imm, false, true};
    t[0x4A - kFirst] = NumericInfo{Op::i32_gt_s, 2, ValType::I32, ValType::I32, ValType::I32, false, Op::i32_gt_s_imm, false, true};
    t[0x4B - kFirst] = NumericInfo{Op::i32_gt_u, 2, ValType::I32, ValType::I32, ValType::I32, false, Op::i32_gt_u_imm, false, true};
    t[0x4C - kFirst] = NumericInfo{Op::i32_le_s, 2, ValType::I32, ValType::I32, ValType::I32, false, Op::i32_le_s_imm, false, true};
    t[0x4D - kFirst] = NumericInfo{Op::i32_le_u, 2, ValType::I32, ValType::I32, ValType::I32, false, Op::i32_le_u_imm, false, true};
    t[0x4E - kFirst] = NumericInfo{Op::i32_ge_s, 2, ValType::I32, ValType::I32, ValType::I32, false, Op::i32_ge_s_imm, false, true};
    t[0x4F - kFirst] = NumericInfo{Op::i32_ge_u, 2, ValType::I32, ValType::I32, ValType::I32, false, Op::i32_ge_u_imm, false, true};
    // The i64 tests and compares take i64 but leave an i32, so out differs from a in these rows.
    // Copying a into out would make valid modules fail type checking.
    t[0x50 - kFirst] = NumericInfo{Op::i64_eqz, 1, ValType::I64, ValType::I64, ValType::I32, false, Op::count_, false, false};
    t[0x51 - kFirst] = NumericInfo{Op::i64_eq, 2, ValType::I64, ValType::I64, ValType::I32, false, Op::i64_eq_imm, false, true};
    t[0x52 - kFirst] = NumericInfo{Op::i64_ne, 2, ValType::I64, ValType::I64, ValType::I32, false, Op::i64_ne_imm, false, true};
    t[0x53 - kFirst] = NumericInfo{Op::i64_lt_s, 2, ValType::I64, ValType::I64, ValType::I32, false, Op::i64_lt_s_imm, false, true};
    t[0x54 - kFirst] = NumericInfo{Op::i64_lt_u, 2, ValType::I64, ValType::I64, ValType::I32, false, Op::i64_lt_u_imm, false, true};
    t[0x55 - kFirst] = NumericInfo{Op::i64_gt_s, 2, ValType::I64, ValType::I64, ValType::I32, false, Op::i64_gt_s_imm, false, true};
    t[0x56 - kFirst] = NumericInfo{Op::i64_gt_u, 2, ValType::I64, ValType::I64, ValType::I32, false, Op::i64_gt_u_imm, false, true};
    t[0x57 - kFirst] = NumericInfo{Op::i64_le_s, 2, ValType::I64, ValType::I64, ValType::I32, false, Op::i64_le_s_imm, false, true};
    t[0x58 - kFirst] = NumericInfo{Op::i64_le_u, 2, ValType::I64, ValType::I64, ValType::I32, false, Op::i64_le_u_imm, false, true};
    t[0x59 - kFirst] = NumericInfo{Op::i64_ge_s, 2, ValType::I64, ValType::I64, ValType::I32, false, Op::i64_ge_s_imm, false, true};
    t[0x5A - kFirst] = NumericInfo{Op::i64_ge_u, 2, ValType::I64, ValType::I64, ValType::I32, false, Op::i64_ge_u_imm, false, true};
    // Float compares leave an i32, so canon is false. With a NaN operand ne holds and the other
    // five fail; a failed lt therefore doesn't mean that ge holds, as it does for integers.
    t[0x5B - kFirst] = NumericInfo{Op::f32_eq, 2, ValType::F32, ValType::F32, ValType::I32, false, Op::count_, false, false};
    t[0x5C - kFirst] = NumericInfo{Op::f32_ne, 2, ValType::F32, ValType::F32, ValType::I32, false, Op::count_, false, false};
    t[0x5D - kFirst] = NumericInfo{Op::f32_lt, 2, ValType::F32, ValType::F32, ValType::I32, false, Op::count_, false, false};
    t[0x5E - kFirst] = NumericInfo{Op::f32_gt, 2, ValType::F32, ValType::F32, ValType::I32, false, Op::count_, false, false};
    t[0x5F - kFirst] = NumericInfo{Op::f32_le, 2, ValType::F32, ValType::F32, ValType::I32, false, Op::count_, false, false};
    t[0x60 - kFirst] = NumericInfo{Op::f32_ge, 2, ValType::F32, ValType::F32, ValType::I32, false, Op::count_, false, false};
    // The same six for f64, with only the operand types changed; the result is still an i32.
    t[0x61 - kFirst] = NumericInfo{Op::f64_eq, 2, ValType::F64, ValType::F64, ValType::I32, false, Op::count_, false, false};
    t[0x62 - kFirst] = NumericInfo{Op::f64_ne, 2, ValType::F64, ValType::F64, ValType::I32, false, Op::count_, false, false};
    t[0x63 - kFirst] = NumericInfo{Op::f64_lt, 2, ValType::F64, ValType::F64, ValType::I32, false, Op::count_, false, false};
    t[0x64 - kFirst] = NumericInfo{Op::f64_gt, 2, ValType::F64, ValType::F64, ValType::I32, false, Op::count_, false, false};
    t[0x65 - kFirst] = NumericInfo{Op::f64_le, 2, ValType::F64, ValType::F64, ValType::I32, false, Op::count_, false, false};
    t[0x66 - kFirst] = NumericInfo{Op::f64_ge, 2, ValType::F64, ValType::F64, ValType::I32, false, Op::count_, false, false};
    // Counting operators are total in wasm: clz and ctz of 0 give the width, 32 here, where a C++
    // builtin may leave that case undefined.
    t[0x67 - kFirst] = NumericInfo{Op::i32_clz, 1, ValType::I32, ValType::I32, ValType::I32, false, Op::count_, false, false};
    t[0x68 - kFirst] = NumericInfo{Op::i32_ctz, 1, ValType::I32, ValType::I32, ValType::I32, false, Op::count_, false, false};
    t[0x69 - kFirst] = NumericInfo{Op::i32_popcnt, 1, ValType::I32, ValType::I32, ValType::I32, false, Op::count_, false, false};
    t[0x6A - kFirst] = NumericInfo{Op::i32_add, 2, ValType::I32, ValType::I32, ValType::I32, false, Op::i32_add_imm, false, false};
    // Shares the constant variant of add through a negated constant. For 12 - 5 the constant
    // becomes 0xFFFFFFFB, and 12 + 0xFFFFFFFB wraps to 7.
    t[0x6B - kFirst] = NumericInfo{Op::i32_sub, 2, ValType::I32, ValType::I32, ValType::I32, false, Op::i32_add_imm, true, false};
    // A product by a constant needs no negation, and wrapping makes the signed and unsigned
    // results the same, so one op serves both.
    t[0x6C - kFirst] = NumericInfo{Op::i32_mul, 2, ValType::I32, ValType::I32, ValType::I32, false, Op::i32_mul_imm, false, false};
    // Division and remainder keep their right operand in a slot whatever it is. They trap on a
    // zero divisor, and div_s also on the lowest integer divided by -1, a case in which rem_s
    // gives 0.
    t[0x6D - kFirst] = NumericInfo{Op::i32_div_s, 2, ValType::I32, ValType::I32, ValType::I32, false, Op::count_, false, false};
    t[0x6E - kFirst] = NumericInfo{Op::i32_div_u, 2, ValType::I32, ValType::I32, ValType::I32, false, Op::count_, false, false};
    t[0x6F - kFirst] = NumericInfo{Op::i32_rem_s, 2, ValType::I32, ValType::I32, ValType::I32, false, Op::count_, false, false};
    t[0x70 - kFirst] = NumericInfo{Op::i32_rem_u, 2, ValType::I32, ValType::I32, ValType::I32, false, Op::count_, false, false};
    t[0x71 - kFirst] = NumericInfo{Op::i32_and, 2, ValType::I32, ValType::I32, ValType::I32, false, Op::i32_and_imm, false, false};
    t[0x72 - kFirst] = NumericInfo{Op::i32_or, 2, ValType::I32, ValType::I32, ValType::I32, false, Op::i32_or_imm, false, false};
    t[0x73 - kFirst] = NumericInfo{Op::i32_xor, 2, ValType::I32, ValType::I32, ValType::I32, false, Op::i32_xor_imm, false, false};
    // Wasm takes shift and rotation counts modulo the width, so a count of 33 shifts an i32 by 1.
    // A plain C++ shift by 33 would be undefined.
    t[0x74 - kFirst] = NumericInfo{Op::i32_shl, 2, ValType::I32, ValType::I32, ValType::I32, false, Op::i32_shl_imm, false, false};
    // The signed shift copies the sign bit in and the unsigned one brings in zeros: 0x80000000
    // shifted right by 4 gives 0xF8000000 here and 0x08000000 in the next row.
    t[0x75 - kFirst] = NumericInfo{Op::i32_shr_s, 2, ValType::I32, ValType::I32, ValType::I32, false, Op::i32_shr_s_imm, false, false};
    t[0x76 - kFirst] = NumericInfo{Op::i32_shr_u, 2, ValType::I32, ValType::I32, ValType::I32, false, Op::i32_shr_u_imm, false, false};
    t[0x77 - kFirst] = NumericInfo{Op::i32_rotl, 2, ValType::I32, ValType::I32, ValType::I32, false, Op::i32_rotl_imm, false, false};
    // Uses the left rotation's constant variant: right by 8 is left by -8, which is 24 modulo 32.
    // Both turn 0x12345678 into 0x78123456.
    t[0x78 - kFirst] = NumericInfo{Op::i32_rotr, 2, ValType::I32, ValType::I32, ValType::I32, false, Op::i32_rotl_imm, true, false};
    // The rows for 0x79 to 0x7B come after 0x8A. Each row names its own slot, so the order of
    // these statements has no effect.
    t[0x7C - kFirst] = NumericInfo{Op::i64_add, 2, ValType::I64, ValType::I64, ValType::I64, false, Op::i64_add_imm, false, false};
    // As for i32, but the constant is negated in 64 bits. Negated in 32 bits and then
    // zero-extended, a 5 would become 4294967291 and the sum would be wrong.
    t[0x7D - kFirst] = NumericInfo{Op::i64_sub, 2, ValType::I64, ValType::I64, ValType::I64, false, Op::i64_add_imm, true, false};
    t[0x7E - kFirst] = NumericInfo{Op::i64_mul, 2, ValType::I64, ValType::I64, ValType::I64, false, Op::i64_mul_imm, false, false};
    // The same traps as the i32 divisions, and no constant variant either.
    t[0x7F - kFirst] = NumericInfo{Op::i64_div_s, 2, ValType::I64, ValType::I64, ValType::I64, false, Op::count_, false, false};
    t[0x80 - kFirst] = NumericInfo{Op::i64_div_u, 2, ValType::I64, ValType::I64, ValType::I64, false, Op::count_, false, false};
    t[0x81 - kFirst] = NumericInfo{Op::i64_rem_s, 2, ValType::I64, ValType::I64, ValType::I64, false, Op::count_, false, false};
    t[0x82 - kFirst] = NumericInfo{Op::i64_rem_u, 2, ValType::I64, ValType::I64, ValType::I64, false, Op::count_, false, false};
    t[0x83 - kFirst] = NumericInfo{Op::i64_and, 2, ValType::I64, ValType::I64, ValType::I64, false, Op::i64_and_imm, false, false};
    t[0x84 - kFirst] = NumericInfo{Op::i64_or, 2, ValType::I64, ValType::I64, ValType::I64, false, Op::i64_or_imm, false, false};
    t[0x85 - kFirst] = NumericInfo{Op::i64_xor, 2, ValType::I64, ValType::I64, ValType::I64, false, Op::i64_xor_imm, false, false};
    // The shift count is an i64 like the value, so b is I64 here too, and it counts modulo 64.
    t[0x86 - kFirst] = NumericInfo{Op::i64_shl, 2, ValType::I64, ValType::I64, ValType::I64, false, Op::i64_shl_imm, false, false};
    t[0x87 - kFirst] = NumericInfo{Op::i64_shr_s, 2, ValType::I64, ValType::I64, ValType::I64, false, Op::i64_shr_s_imm, false, false};
    t[0x88 - kFirst] = NumericInfo{Op::i64_shr_u, 2, ValType::I64, ValType::I64, ValType::I64, false, Op::i64_shr_u_imm, false, false};
    t[0x89 - kFirst] = NumericInfo{Op::i64_rotl, 2, ValType::I64, ValType::I64, ValType::I64, false, Op::i64_rotl_imm, false, false};
    // Right by 8 becomes left by -8, which is 56 modulo 64.
    t[0x8A - kFirst] = NumericInfo{Op::i64_rotr, 2, ValType::I64, ValType::I64, ValType::I64, false, Op::i64_rotl_imm, true, false};
    // The i64 counts leave an i64, unlike the i64 tests above, which leave an i32. For 0, clz and
    // ctz give 64.
    t[0x79 - kFirst] = NumericInfo{Op::i64_clz, 1, ValType::I64, ValType::I64, ValType::I64, false, Op::count_, false, false};
    t[0x7A - kFirst] = NumericInfo{Op::i64_ctz, 1, ValType::I64, ValType::I64, ValType::I64, false, Op::count_, false, false};
    t[0x7B - kFirst] = NumericInfo{Op::i64_popcnt, 1, ValType::I64, ValType::I64, ValType::I64, false, Op::count_, false, false};
    // abs and neg work on the sign bit alone, for a NaN as well, so canonicalising their result
    // would change bits that wasm says to keep.
    t[0x8B - kFirst] = NumericInfo{Op::f32_abs, 1, ValType::F32, ValType::F32, ValType::F32, false, Op::count_, false, false};
    t[0x8C - kFirst] = NumericInfo{Op::f32_neg, 1, ValType::F32, ValType::F32, ValType::F32, false, Op::count_, false, false};
    // Rounding looks harmless, but a NaN operand gives a NaN whose bits wasm leaves partly open,
    // so canon is set from here through max.
    t[0x8D - kFirst] = NumericInfo{Op::f32_ceil, 1, ValType::F32, ValType::F32, ValType::F32, true, Op::count_, false, false};
    t[0x8E - kFirst] = NumericInfo{Op::f32_floor, 1, ValType::F32, ValType::F32, ValType::F32, true, Op::count_, false, false};
    t[0x8F - kFirst] = NumericInfo{Op::f32_trunc, 1, ValType::F32, ValType::F32, ValType::F32, true, Op::count_, false, false};
    // Ties go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4, which differs from C's
    // round.
    t[0x90 - kFirst] = NumericInfo{Op::f32_nearest, 1, ValType::F32, ValType::F32, ValType::F32, true, Op::count_, false, false};
    t[0x91 - kFirst] = NumericInfo{Op::f32_sqrt, 1, ValType::F32, ValType::F32, ValType::F32, true, Op::count_, false, false};
    t[0x92 - kFirst] = NumericInfo{Op::f32_add, 2, ValType::F32, ValType::F32, ValType::F32, true, Op::count_, false, false};
    t[0x93 - kFirst] = NumericInfo{Op::f32_sub, 2, ValType::F32, ValType::F32, ValType::F32, true, Op::count_, false, false};
    t[0x94 - kFirst] = NumericInfo{Op::f32_mul, 2, ValType::F32, ValType::F32, ValType::F32, true, Op::count_, false, false};
    t[0x95 - kFirst] = NumericInfo{Op::f32_div, 2, ValType::F32, ValType::F32, ValType::F32, true, Op::count_, false, false};
    // In wasm min and max give a NaN when either operand is one, and order -0 below +0. A bare a <
    // b ? a : b does neither.
    t[0x96 - kFirst] = NumericInfo{Op::f32_min, 2, ValType::F32, ValType::F32, ValType::F32, true, Op::count_, false, false};
    t[0x97 - kFirst] = NumericInfo{Op::f32_max, 2, ValType::F32, ValType::F32, ValType::F32, true, Op::count_, false, false};
    // Takes two operands like the arithmetic above but only moves a sign bit, so canon is off
    // again.
    t[0x98 - kFirst] = NumericInfo{Op::f32_copysign, 2, ValType::F32, ValType::F32, ValType::F32, false, Op::count_, false, false};
    // The f64 rows up to 0xA6 repeat the f32 pattern, with canon off for abs, neg and copysign and
    // on for the rest.
    t[0x99 - kFirst] = NumericInfo{Op::f64_abs, 1, ValType::F64, ValType::F64, ValType::F64, false, Op::count_, false, false};
    t[0x9A - kFirst] = NumericInfo{Op::f64_neg, 1, ValType::F64, ValType::F64, ValType::F64, false, Op::count_, false, false};
    t[0x9B - kFirst] = NumericInfo{Op::f64_ceil, 1, ValType::F64, ValType::F64, ValType::F64, true, Op::count_, false, false};
    t[0x9C - kFirst] = NumericInfo{Op::f64_floor, 1, ValType::F64, ValType::F64, ValType::F64, true, Op::count_, false, false};
    t[0x9D - kFirst] = NumericInfo{Op::f64_trunc, 1, ValType::F64, ValType::F64, ValType::F64, true, Op::count_, false, false};
    t[0x9E - kFirst] = NumericInfo{Op::f64_nearest, 1, ValType::F64, ValType::F64, ValType::F64, true, Op::count_, false, false};
    t[0x9F - kFirst] = NumericInfo{Op::f64_sqrt, 1, ValType::F64, ValType::F64, ValType::F64, true, Op::count_, false, false};
    t[0xA0 - kFirst] = NumericInfo{Op::f64_add, 2, ValType::F64, ValType::F64, ValType::F64, true, Op::count_, false, false};
    t[0xA1 - kFirst] = NumericInfo{Op::f64_sub, 2, ValType::F64, ValType::F64, ValType::F64, true, Op::count_, false, false};
    t[0xA2 - kFirst] = NumericInfo{Op::f64_mul, 2, ValType::F64, ValType::F64, ValType::F64, true, Op::count_, false, false};
    t[0xA3 - kFirst] = NumericInfo{Op::f64_div, 2, ValType::F64, ValType::F64, ValType::F64, true, Op::count_, false, false};
    t[0xA4 - kFirst] = NumericInfo{Op::f64_min, 2, ValType::F64, ValType::F64, ValType::F64, true, Op::count_, false, false};
    t[0xA5 - kFirst] = NumericInfo{Op::f64_max, 2, ValType::F64, ValType::F64, ValType::F64, true, Op::count_, false, false};
    t[0xA6 - kFirst] = NumericInfo{Op::f64_copysign, 2, ValType::F64, ValType::F64, ValType::F64, false, Op::count_, false, false};
    // In a conversion's op name the result type comes first and the source second, while in the
    // row the source comes first, as a, and the result last.
    t[0xA7 - kFirst] = NumericInfo{Op::i32_wrap_i64, 1, ValType::I64, ValType::I64, ValType::I32, false, Op::count_, false, false};
    // These truncations trap on a NaN and on a value out of range, such as 3e9 for the signed i32
    // form. Those that clamp instead are behind numeric_info_fc.
    t[0xA8 - kFirst] = NumericInfo{Op::i32_trunc_f32_s, 1, ValType::F32, ValType::F32, ValType::I32, false, Op::count_, false, false};
    t[0xA9 - kFirst] = NumericInfo{Op::i32_trunc_f32_u, 1, ValType::F32, ValType::F32, ValType::I32, false, Op::count_, false, false};
    t[0xAA - kFirst] = NumericInfo{Op::i32_trunc_f64_s, 1, ValType::F64, ValType::F64, ValType::I32, false, Op::count_, false, false};
    t[0xAB - kFirst] = NumericInfo{Op::i32_trunc_f64_u, 1, ValType::F64, ValType::F64, ValType::I32, false, Op::count_, false, false};
    // The two differ only in the high half: 0xFFFFFFFF becomes -1 when signed and 4294967295 when
    // unsigned.
    t[0xAC - kFirst] = NumericInfo{Op::i64_extend_i32_s, 1, ValType::I32, ValType::I32, ValType::I64, false, Op::count_, false, false};
    t[0xAD - kFirst] = NumericInfo{Op::i64_extend_i32_u, 1, ValType::I32, ValType::I32, ValType::I64, false, Op::count_, false, false};
    t[0xAE - kFirst] = NumericInfo{Op::i64_trunc_f32_s, 1, ValType::F32, ValType::F32, ValType::I64, false, Op::count_, false, false};
    t[0xAF - kFirst] = NumericInfo{Op::i64_trunc_f32_u, 1, ValType::F32, ValType::F32, ValType::I64, false, Op::count_, false, false};
    t[0xB0 - kFirst] = NumericInfo{Op::i64_trunc_f64_s, 1, ValType::F64, ValType::F64, ValType::I64, false, Op::count_, false, false};
    t[0xB1 - kFirst] = NumericInfo{Op::i64_trunc_f64_u, 1, ValType::F64, ValType::F64, ValType::I64, false, Op::count_, false, false};
    // An integer too wide for the significand is rounded, never turned into a NaN: 16777217
    // becomes 16777216 as an f32. So canon stays off.
    t[0xB2 - kFirst] = NumericInfo{Op::f32_convert_i32_s, 1, ValType::I32, ValType::I32, ValType::F32, false, Op::count_, false, false};
    t[0xB3 - kFirst] = NumericInfo{Op::f32_convert_i32_u, 1, ValType::I32, ValType::I32, ValType::F32, false, Op::count_, false, false};
    t[0xB4 - kFirst] = NumericInfo{Op::f32_convert_i64_s, 1, ValType::I64, ValType::I64, ValType::F32, false, Op::count_, false, false};
    t[0xB5 - kFirst] = NumericInfo{Op::f32_convert_i64_u, 1, ValType::I64, ValType::I64, ValType::F32, false, Op::count_, false, false};
    // Demotion and promotion can carry a NaN from one width to the other, so these two conversions
    // have canon set.
    t[0xB6 - kFirst] = NumericInfo{Op::f32_demote_f64, 1, ValType::F64, ValType::F64, ValType::F32, true, Op::count_, false, false};
    t[0xB7 - kFirst] = NumericInfo{Op::f64_convert_i32_s, 1, ValType::I32, ValType::I32, ValType::F64, false, Op::count_, false, false};
    t[0xB8 - kFirst] = NumericInfo{Op::f64_convert_i32_u, 1, ValType::I32, ValType::I32, ValType::F64, false, Op::count_, false, false};
    t[0xB9 - kFirst] = NumericInfo{Op::f64_convert_i64_s, 1, ValType::I64, ValType::I64, ValType::F64, false, Op::count_, false, false};
    t[0xBA - kFirst] = NumericInfo{Op::f64_convert_i64_u, 1, ValType::I64, ValType::I64, ValType::F64, false, Op::count_, false, false};
    t[0xBB - kFirst] = NumericInfo{Op::f64_promote_f32, 1, ValType::F32, ValType::F32, ValType::F64, true, Op::count_, false, false};
    // The four reinterpretations exist for the type check alone: the bits stay, so the f32 1.0 is
    // 0x3F800000 as an i32. Whoever emits code must test op for Op::count_ before using it.
    t[0xBC - kFirst] = NumericInfo{Op::count_, 1, ValType::F32, ValType::F32, ValType::I32, false, Op::count_, false, false};
    t[0xBD - kFirst] = NumericInfo{Op::count_, 1, ValType::F64, ValType::F64, ValType::I64, false, Op::count_, false, false};
    t[0xBE - kFirst] = NumericInfo{Op::count_, 1, ValType::I32, ValType::I32, ValType::F32, false, Op::count_, false, false};
    t[0xBF - kFirst] = NumericInfo{Op::count_, 1, ValType::I64, ValType::I64, ValType::F64, false, Op::count_, false, false};
    // Source and result have the same type. The low bits are widened by their sign and the bits
    // above them are ignored: extend8_s turns 0x180 into 0xFFFFFF80.
    t[0xC0 - kFirst] = NumericInfo{Op::i32_extend8_s, 1, ValType::I32, ValType::I32, ValType::I32, false, Op::count_, false, false};
    t[0xC1 - kFirst] = NumericInfo{Op::i32_extend16_s, 1, ValType::I32, ValType::I32, ValType::I32, false, Op::count_, false, false};
    t[0xC2 - kFirst] = NumericInfo{Op::i64_extend8_s, 1, ValType::I64, ValType::I64, ValType::I64, false, Op::count_, false, false};
    t[0xC3 - kFirst] = NumericInfo{Op::i64_extend16_s, 1, ValType::I64, ValType::I64, ValType::I64, false, Op::count_, false, false};
    // Takes an i64 and widens its low half, whereas i64_extend_i32_s takes an i32. Mixing up the
    // two rows would break type checking.
    t[0xC4 - kFirst] = NumericInfo{Op::i64_extend32_s, 1, ValType::I64, ValType::I64, ValType::I64, false, Op::count_, false, false};
    return t;
}();
// Opcodes 0x45..0xC4, or nullptr. Inline: the compiler asks for every operator.
[[nodiscard]] inline const NumericInfo* numeric_info(uint8_t opcode) {
    // The range test has to come before the subtraction: 0x20 - 0x45 is negative and would turn
    // into a huge index.
    if (opcode < kFirstNumeric || opcode > kLastNumeric) return nullptr;
    // A reference into the constant table, so the pointer returned stays valid for the whole
    // program and nobody frees it.
    const NumericInfo& n = kNumericTable[opcode - kFirstNumeric];
    return n.arity == 0 ? nullptr : &n;
}
// 0xFC 0..7 (saturating truncations), or nullptr.
[[nodiscard]] const NumericInfo* numeric_info_fc(uint32_t sub);

// For integers the failing case is a compare of its own: the inverse forms for i32_lt_s branch
// when the left operand is greater or equal. With floats a NaN would break that equivalence.
struct CompareBranch {
    Op br = Op::count_, br_imm = Op::count_;   // branch when the compare holds
    Op inv = Op::count_, inv_imm = Op::count_; // branch when it fails
};
// For a compare op (plain or _imm), its compare-and-branch forms.
[[nodiscard]] const CompareBranch* compare_branch(Op op);

} // namespace wasm
