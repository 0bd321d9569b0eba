#pragma once
// The interpreter's internal code. A function compiles to a stream of 32-bit
// words: an op number followed by its operands. Operands name frame slots
// directly (locals first, then the operand stack), so most wasm instructions
// become one op with no stack traffic. The layout string of each op says what
// every operand word is; the verifier of loaded code and the disassembler read it.
//
//   w/r  slot written / read       i  32-bit immediate     L  64-bit immediate
//   t    branch target             f  function index       y  type index
//   T    table index               g  global index          d  data segment
//   e    element segment           B  count n, then n+1 targets (br_table)
//   c    callee frame base (slot)
//   W/R  the first of the two slots of a v128 written / read
//
// A finished function holds each branch target as a signed distance in words
// from the first word of its instruction, so a taken branch needs no code
// base; the compiler's passes work with word indices until then.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wasm {

#define WASM_BINOPS_INT(X, P)                                                                      \
    X(P##_add, "wrr") X(P##_sub, "wrr") X(P##_mul, "wrr") X(P##_div_s, "wrr") X(P##_div_u, "wrr")  \
    X(P##_rem_s, "wrr") X(P##_rem_u, "wrr") X(P##_and, "wrr") X(P##_or, "wrr") X(P##_xor, "wrr")   \
    X(P##_shl, "wrr") X(P##_shr_s, "wrr") X(P##_shr_u, "wrr") X(P##_rotl, "wrr")                   \
    X(P##_rotr, "wrr") X(P##_eq, "wrr") X(P##_ne, "wrr") X(P##_lt_s, "wrr") X(P##_lt_u, "wrr")     \
    X(P##_gt_s, "wrr") X(P##_gt_u, "wrr") X(P##_le_s, "wrr") X(P##_le_u, "wrr") X(P##_ge_s, "wrr") \
    X(P##_ge_u, "wrr")

// Integer ops that also exist with a constant right operand.
#define WASM_IMMOPS_INT(X, P)                                                                      \
    X(P##_add_imm, "wri") X(P##_mul_imm, "wri") X(P##_and_imm, "wri") X(P##_or_imm, "wri")         \
    X(P##_xor_imm, "wri") X(P##_shl_imm, "wri") X(P##_shr_s_imm, "wri") X(P##_shr_u_imm, "wri")    \
    X(P##_eq_imm, "wri") X(P##_ne_imm, "wri") X(P##_lt_s_imm, "wri") X(P##_lt_u_imm, "wri")        \
    X(P##_gt_s_imm, "wri") X(P##_gt_u_imm, "wri") X(P##_le_s_imm, "wri") X(P##_le_u_imm, "wri")    \
    X(P##_ge_s_imm, "wri") X(P##_ge_u_imm, "wri")

// The v128 ops. Most name the SIMD instruction they run by its sub-opcode
// (the `i` after their slots): `v_unary` and `v_binary` take and give
// v128s, `v_test` gives an i32, `v_shift` takes the count from a slot. `v_shuffle` holds its 16 lane indices in four words. Memory ops
// take the address slot, then the offset: `v_load` (sub-opcode) and
// `v_store`. `canon_f32x4` and
// `canon_f64x2` make each NaN lane canonical. A v128 constant lives in two
// constant slots.
#define WASM_SIMD_OPS(X)                                                                           \
    X(copy128, "WR") X(select128, "WrRR") X(global_get128, "Wg") X(global_set128, "gR")            \
    X(v_unary, "WRi") X(v_binary, "WRRi") X(v128_bitselect, "WRRR")                               \
    X(v_test, "wRi") X(v_shift, "WRri")                                                            \
    X(v_shuffle, "WRRiiii") X(v_load, "Wrii") X(v_store, "rRi") X(canon_f32x4, "W")                \
    X(canon_f64x2, "W") WASM_SIMD_INLINE_OPS(X)

// The SIMD instructions compilers emit most, and the lane and splat ones,
// each an op of its own that the interpreter runs without a call.
// Extracts and replaces name the lane, shifts take the count from a slot.
// `v_extract_32_add` adds a slot to the lane, with the wrap of i32.add.
// Lane loads take the v128, the address slot, the offset and the lane;
// lane stores the address slot, the v128, the offset and the lane. The
// `_at` loads take as address a lane of a v128 of 32-bit offsets (its slot
// and lane) plus a slot, as `v_extract_32_add` would compute it: how
// vectorised code gathers bytes. `v_load_at` then names the sub-opcode of
// its load, the lane loads the lane they load.
// The `_add` accesses add their last operand to the address slot first,
// with the 32-bit wrap of the i32.add they stand for.
#define WASM_SIMD_INLINE_OPS(X)                                                                    \
    X(v128_load, "Wri") X(v128_load_add, "Wrii") X(v128_store_add, "rRii") X(v_extract_8s, "wRi") X(v_extract_8u, "wRi") X(v_extract_16s, "wRi")      \
    X(v_extract_16u, "wRi") X(v_extract_32, "wRi") X(v_extract_32_add, "wRir") X(v_extract_64, "wRi") \
    X(v_replace_8, "WRri")                                                                         \
    X(v_replace_16, "WRri") X(v_replace_32, "WRri") X(v_replace_64, "WRri") X(v_splat_8, "Wr")     \
    X(v_splat_16, "Wr") X(v_splat_32, "Wr") X(v_splat_64, "Wr") X(i8x16_add, "WRR")                \
    X(i8x16_sub, "WRR") X(i16x8_add, "WRR") X(i16x8_sub, "WRR") X(i16x8_mul, "WRR")                \
    X(i32x4_add, "WRR") X(i32x4_sub, "WRR") X(i32x4_mul, "WRR") X(i64x2_add, "WRR")                \
    X(i64x2_sub, "WRR") X(f32x4_add, "WRR") X(f32x4_sub, "WRR") X(f32x4_mul, "WRR")                \
    X(f64x2_add, "WRR") X(f64x2_sub, "WRR") X(f64x2_mul, "WRR") X(v128_and, "WRR")                 \
    X(v128_or, "WRR") X(v128_xor, "WRR") X(v128_andnot, "WRR") X(i32x4_shl, "WRr")                 \
    X(i32x4_shr_s, "WRr") X(i32x4_shr_u, "WRr") X(v_load8_lane, "WRrii") X(v_load16_lane, "WRrii") \
    X(v_load32_lane, "WRrii") X(v_load64_lane, "WRrii") X(v_store8_lane, "rRii")                    \
    X(v_store16_lane, "rRii") X(v_store32_lane, "rRii") X(v_store64_lane, "rRii")                  \
    X(v_load8_lane_at, "WRRirii") X(v_load16_lane_at, "WRRirii") X(v_load32_lane_at, "WRRirii")     \
    X(v_load64_lane_at, "WRRirii") X(v_load_at, "WRirii")

// Compare-and-branch: branch when the comparison holds. `S` names a variant
// and `I` is what that variant adds to the operands.
#define WASM_BRCMP_(X, P, S, I)                                                                    \
    X(br_##P##_eq##S, "rrt" I) X(br_##P##_ne##S, "rrt" I) X(br_##P##_lt_s##S, "rrt" I)            \
    X(br_##P##_lt_u##S, "rrt" I) X(br_##P##_gt_s##S, "rrt" I) X(br_##P##_gt_u##S, "rrt" I)         \
    X(br_##P##_le_s##S, "rrt" I) X(br_##P##_le_u##S, "rrt" I) X(br_##P##_ge_s##S, "rrt" I)         \
    X(br_##P##_ge_u##S, "rrt" I) X(br_##P##_eq_imm##S, "rit" I) X(br_##P##_ne_imm##S, "rit" I)     \
    X(br_##P##_lt_s_imm##S, "rit" I) X(br_##P##_lt_u_imm##S, "rit" I)                              \
    X(br_##P##_gt_s_imm##S, "rit" I) X(br_##P##_gt_u_imm##S, "rit" I)                              \
    X(br_##P##_le_s_imm##S, "rit" I) X(br_##P##_le_u_imm##S, "rit" I)                              \
    X(br_##P##_ge_s_imm##S, "rit" I) X(br_##P##_ge_u_imm##S, "rit" I)
#define WASM_BRCMP(X, P) WASM_BRCMP_(X, P, , )

#define WASM_COND_BRANCHES_(X, S, I)                                                               \
    X(br_if##S, "rt" I) X(br_unless##S, "rt" I) X(br_eqz32##S, "rt" I) X(br_eqz64##S, "rt" I)      \
    WASM_BRCMP_(X, i32, S, I) WASM_BRCMP_(X, i64, S, I)

// Branches that can go back to a loop head. Their `_loop` variants, used
// when the head meters fuel and epochs, do the head's metering themselves
// and land past it, which saves dispatching the head on every iteration.
#define WASM_BACK_EDGES_(X, S) X(br##S, "t") WASM_COND_BRANCHES_(X, S, )

// The `_fuel` variants of conditional branches charge, when they fall
// through, the fuel of the segment that follows (their last operand), which
// saves dispatching a `fuel` op there. Their `_loop_fuel` forms are also
// `_loop` variants.
#define WASM_FUELED_BRANCHES(X) WASM_COND_BRANCHES_(X, _fuel, "i")

#define WASM_BINOPS_FLOAT(X, P)                                                                    \
    X(P##_add, "wrr") X(P##_sub, "wrr") X(P##_mul, "wrr") X(P##_div, "wrr") X(P##_min, "wrr")      \
    X(P##_max, "wrr") X(P##_copysign, "wrr") X(P##_eq, "wrr") X(P##_ne, "wrr") X(P##_lt, "wrr")    \
    X(P##_gt, "wrr") X(P##_le, "wrr") X(P##_ge, "wrr")

#define WASM_UNOPS(X)                                                                              \
    X(i32_eqz, "wr") X(i32_clz, "wr") X(i32_ctz, "wr") X(i32_popcnt, "wr")                         \
    X(i64_eqz, "wr") X(i64_clz, "wr") X(i64_ctz, "wr") X(i64_popcnt, "wr")                         \
    X(f32_abs, "wr") X(f32_neg, "wr") X(f32_ceil, "wr") X(f32_floor, "wr") X(f32_trunc, "wr")      \
    X(f32_nearest, "wr") X(f32_sqrt, "wr")                                                         \
    X(f64_abs, "wr") X(f64_neg, "wr") X(f64_ceil, "wr") X(f64_floor, "wr") X(f64_trunc, "wr")      \
    X(f64_nearest, "wr") X(f64_sqrt, "wr")                                                         \
    X(i32_wrap_i64, "wr") X(i32_trunc_f32_s, "wr") X(i32_trunc_f32_u, "wr")                        \
    X(i32_trunc_f64_s, "wr") X(i32_trunc_f64_u, "wr") X(i64_extend_i32_s, "wr")                    \
    X(i64_extend_i32_u, "wr") X(i64_trunc_f32_s, "wr") X(i64_trunc_f32_u, "wr")                    \
    X(i64_trunc_f64_s, "wr") X(i64_trunc_f64_u, "wr") X(f32_convert_i32_s, "wr")                   \
    X(f32_convert_i32_u, "wr") X(f32_convert_i64_s, "wr") X(f32_convert_i64_u, "wr")               \
    X(f32_demote_f64, "wr") X(f64_convert_i32_s, "wr") X(f64_convert_i32_u, "wr")                  \
    X(f64_convert_i64_s, "wr") X(f64_convert_i64_u, "wr") X(f64_promote_f32, "wr")                 \
    X(i32_extend8_s, "wr") X(i32_extend16_s, "wr") X(i64_extend8_s, "wr") X(i64_extend16_s, "wr")  \
    X(i64_extend32_s, "wr")                                                                        \
    X(i32_trunc_sat_f32_s, "wr") X(i32_trunc_sat_f32_u, "wr") X(i32_trunc_sat_f64_s, "wr")         \
    X(i32_trunc_sat_f64_u, "wr") X(i64_trunc_sat_f32_s, "wr") X(i64_trunc_sat_f32_u, "wr")         \
    X(i64_trunc_sat_f64_s, "wr") X(i64_trunc_sat_f64_u, "wr")

#define WASM_OPS(X)                                                                                \
    X(unreachable, "") X(br, "t") X(br_if, "rt") X(br_unless, "rt") X(br_table, "rB")              \
    X(fuel, "i") X(fuel_epoch, "i") X(epoch, "")                                                   \
    X(call, "fc") X(call_indirect, "yTrc") X(ret, "")                                              \
    X(copy, "wr") X(const32, "wi") X(const64, "wL") X(select, "wrrr")                              \
    X(global_get, "wg") X(global_set, "gr")                                                        \
    X(load8_s, "wri") X(load8_u, "wri") X(load16_s, "wri") X(load16_u, "wri") X(load32_s, "wri")   \
    X(load32_u, "wri") X(load64, "wri")                                                            \
    X(store8, "rri") X(store16, "rri") X(store32, "rri") X(store64, "rri")                         \
    X(memory_size, "w") X(memory_grow, "wr") X(memory_fill, "rrr") X(memory_copy, "rrr")           \
    X(memory_init, "drrr") X(data_drop, "d")                                                       \
    X(table_get, "wTr") X(table_set, "Trr") X(table_size, "wT") X(table_grow, "wTrr")              \
    X(table_fill, "Trrr") X(table_copy, "TTrrr") X(table_init, "eTrrr") X(elem_drop, "e")          \
    X(ref_func, "wf") X(canon_f32, "w") X(canon_f64, "w") X(simd, "i")                             \
    WASM_BINOPS_INT(X, i32) WASM_BINOPS_INT(X, i64) WASM_BINOPS_FLOAT(X, f32)                      \
    WASM_BINOPS_FLOAT(X, f64) WASM_UNOPS(X) WASM_IMMOPS_INT(X, i32) WASM_IMMOPS_INT(X, i64)        \
    WASM_BRCMP(X, i32) WASM_BRCMP(X, i64) X(br_eqz32, "rt") X(br_eqz64, "rt")                      \
    WASM_BACK_EDGES_(X, _loop) WASM_FUELED_BRANCHES(X) WASM_ADDED_ACCESS(X)                        \
    X(copy_br, "wrt") X(copy_br_loop, "wrt") X(copy2, "wrwr") X(i32_add_shl, "wrri")               \
    X(br_table_fuel, "rB") WASM_STEP_BRANCHES_(X, ) WASM_STEP_BRANCHES_(X, _loop)                \
    X(i32_rotl_imm, "wri") X(i64_rotl_imm, "wri") X(i32_xor_rotl, "wrri") X(i32_xor_shr_u, "wrri") \
    X(load32_u_shl, "wriii") WASM_TEST_BRANCHES_(X, , ) WASM_TEST_BRANCHES_(X, _loop, )            \
    WASM_TEST_BRANCHES_(X, _fuel, "i") X(f64_mul_add, "wrrr") X(f64_add_mul, "wrrr")             \
    X(br_table_load, "riiiB") X(br_table_load_fuel, "riiiB") X(i32_add3, "wrrr")                   \
    X(i32_xor_rotl2, "wrrii") X(call_fuel, "fc") WASM_INDEXED_ACCESS(X)                            \
    X(i32_add_shl_imm, "wrrii") X(i32_and_not, "wrr") X(load32_i32_add, "wrrii")                  \
    X(call_local, "fc") X(call_local_fuel, "fc")                                                  \
    X(i32_xor_rotl3, "wriii") X(i32_xor_rotl2_shr_u, "wriii") WASM_STEP2_BRANCHES_(X, )           \
    WASM_STEP2_BRANCHES_(X, _loop) X(f64_mul_add_add, "wrrrr") X(f64_add_mul_add, "wrrrr")         \
    WASM_STORE_STEPS_(X, ) WASM_STORE_STEPS_(X, _loop) X(i32_xor_and, "wrrr") X(i32_and_xor, "wrrr")  \
    X(i32_and_add, "wrrr") X(i32_and_not_add, "wrrr") X(i32_add_xor_rotl3, "wriiir")                \
    X(i32_add_xor_rotl2_shr_u, "wriiir") X(step_imm_eq, "wriit") X(br_load8_u_and_z, "wriiit")        \
    X(br_load8_u_and_nz, "wriiit") X(i32_and_xor_add, "wrrrr") WASM_FUELED_STEPS_(X)              \
    WASM_COND_BRANCHES_(X, _loop_fuel, "i") X(load8_u_add_loop_and_z, "wriit")                    \
    X(load8_u_add_loop_and_nz, "wriit") X(i32_add_imm_br_loop, "writ") X(call_self, "fciii")        \
    X(call_self_fuel, "fciii") WASM_RET_UNLESS_(X, , ) WASM_RET_UNLESS_(X, _fuel, "i")               \
    X(call_self_add_imm, "fciiiri") X(call_self_add_imm_fuel, "fciiiri") X(f64_dot2_loop, "wrwwwwwwiiiiiiiiit")  \
    X(load8_u_add_loop_and_z_scan, "wriitiiitiii") X(load8_u_add_loop_and_nz_scan, "wriitiiitiii")         \
    WASM_SIMD_OPS(X) X(jit_enter, "")

// `jit_enter` starts the interpreter's copy of a function that runs as
// machine code: it runs that code and returns. Loaded code never holds it.

// `call_fuel` is a call that, metered, charges the callee's first segment
// and runs its epoch check itself, saving the dispatch of its `fuel_epoch`.
// `call_local` and `call_local_fuel` call a function the module defines, so
// never a host function nor one of another instance.
// `call_self` and `call_self_fuel` are those calls when a function calls
// itself, which needs no callee lookup: their constants are the call's own
// word position (the way back to the function's start), the function's frame
// size and its parameter count. Only functions with no constant slots and at
// most four locals to zero call themselves so; the call zeroes four slots past
// the parameters, which the frame's spare slots allow.
// Their `_add_imm` forms first write the first argument as an `i32_add_imm`
// from the slot and constant of their last two operands: a recursion on n - 1.

// Of the ops above that no other list names: `load32_u_shl` takes as
// address a slot shifted left by a constant (the last operand) plus a
// constant (the one before), wrapped to 32 bits as the i32.shl and i32.add
// it stands for, then the access's own offset: how compilers index a static
// array of words. `br_table_load` is a br_table whose index is such a word,
// the dispatch of a bytecode interpreter. `f64_mul_add` is a * b + c and
// `f64_add_mul` a + b * c, rounded after each step as the two instructions
// they stand for. `i32_add3` adds three slots, and `i32_xor_rotl2` is the
// xor of two slots each rotated left by its constant. `i32_add_shl_imm` is
// `i32_add_shl` (a + (b << the first constant)) plus the second constant.
// `i32_and_not` is a & ~b, how compilers write a bit select.
// `load32_i32_add` adds to a slot (its first read) the word that
// `load32_u_add` with the other operands loads, as hashes add a table's words.
// `f64_mul_add_add` is (a * b + c) + d and `f64_add_mul_add` a + (b * c + d),
// rounded after each step: a product added to a running sum and another term.
// `i32_xor_and` is (a ^ b) & c, `i32_and_xor` (a & b) ^ c, `i32_and_add`
// (a & b) + c and `i32_and_not_add` (a & ~b) + c: the choice and majority
// functions of hashes, as compilers write them; `i32_and_xor_add` is
// ((a & b) ^ c) + d, a majority added to a sum.
// `i32_xor_rotl3` is the xor of one slot rotated left by each of three
// constants, and `i32_xor_rotl2_shr_u` the same with the third term a
// logical right shift: the sigma functions of the SHA-2 hashes. Their
// `i32_add_` forms add a slot (the last operand) to the result.

// `f64_dot2_loop` is a dot product's loop as compilers unroll it twice:
//   t = a + i; x = load64_add(t); y = load64_add(b); x = x * y;
//   y = load64(t); z = load64(b); s = x + (y * z + s);
//   b += constant; i += constant; branch to the target unless i is the limit
// with its slots t, a, i, b, s, x, y, z (all distinct), then the offset and
// constant of each `load64_add` and the offset of each `load64`, the two
// steps, the limit and the target. Branching to itself, or to the `fuel` or
// `fuel_epoch` op right before it, it runs the whole loop with its operands
// in registers.

// `load8_u_add_loop_and_z` and `_nz` load a byte as `load8_u_add` does,
// then branch back to a loop head that meters fuel and epochs and whose
// first op, a `br_i32_and_z_fuel` or `br_i32_and_nz_fuel` of that byte,
// they run themselves: loops that scan bytes, metered. Never falls through.
// Their `_scan` forms are the same when the taken path of the head's test
// reaches the step of the address slot (a `step_imm_eq_fuel` that leaves
// the loop, or a `step_imm_ne_fuel` that goes on with it, named after the
// head) whose way on is this op again: the scan's mask, step, last value,
// step op and charges ride along (see MeteredScan), so that the scan runs
// without decoding the ops it stands for.
// `i32_add_imm_br_loop` is an `i32_add_imm` then a `br_loop`: a pointer or
// count stepped at the end of a metered loop's body.

// Returns unless a slot compared with a constant holds, and else goes on: a
// compare-and-branch over the `ret` right after it, as `if (n < 2) return n;`
// compiles. The `_fuel` forms charge, when they return, the fuel of the
// return's segment (their last operand), and going on, the `fuel` op that
// most often starts the next, landing past it.
#define WASM_RET_UNLESS_(X, S, I)                                                                  \
    X(ret_unless_i32_eq_imm##S, "ri" I) X(ret_unless_i32_ne_imm##S, "ri" I)                        \
    X(ret_unless_i32_lt_s_imm##S, "ri" I) X(ret_unless_i32_lt_u_imm##S, "ri" I)                    \
    X(ret_unless_i32_gt_s_imm##S, "ri" I) X(ret_unless_i32_gt_u_imm##S, "ri" I)                    \
    X(ret_unless_i32_le_s_imm##S, "ri" I) X(ret_unless_i32_le_u_imm##S, "ri" I)                    \
    X(ret_unless_i32_ge_s_imm##S, "ri" I) X(ret_unless_i32_ge_u_imm##S, "ri" I)

// Branches on the bits of a slot that a constant mask selects: when any is
// set (`nz`) or none is (`z`). The `br_load8_u_` forms first load that slot
// as `load8_u_add` with their first four operands does: loops that scan bytes.
#define WASM_TEST_BRANCHES_(X, S, I) X(br_i32_and_nz##S, "rit" I) X(br_i32_and_z##S, "rit" I)

// The step and test of a counted loop as one instruction: an i32.add of a
// constant (`_imm`) or a slot, written to its slot, then that sum compared
// with a constant and a branch when the compare holds. `step_imm_eq`, a
// loop's exit rather than its back edge, has no `_loop` form.
#define WASM_STEP_BRANCHES_(X, S)                                                                  \
    X(step_imm_ne##S, "wriit") X(step_imm_lt_u##S, "wriit") X(step_imm_lt_s##S, "wriit")          \
    X(step_ne##S, "wrrit") X(step_lt_u##S, "wrrit") X(step_lt_s##S, "wrrit")

// The steps with a constant above, and `step_imm_eq`, whose fall-through
// charges the fuel of the segment that follows (their last operand).
#define WASM_FUELED_STEPS_(X)                                                                      \
    X(step_imm_ne_fuel, "wriiti") X(step_imm_lt_u_fuel, "wriiti") X(step_imm_lt_s_fuel, "wriiti")  \
    X(step_imm_eq_fuel, "wriiti")

// A loop's second induction variable stepped with the first: an
// i32.add of a constant (its first three operands), then the step and test
// above with a constant step. Joined only after locals have their slots.
#define WASM_STEP2_BRANCHES_(X, S)                                                                 \
    X(step2_imm_ne##S, "wriwriit") X(step2_imm_lt_u##S, "wriwriit") X(step2_imm_lt_s##S, "wriwriit")

// A loop whose body ends storing a byte: `store8_add` (its first four
// operands), then the step and test of the loop.
#define WASM_STORE_STEPS_(X, S)                                                                    \
    X(store8_step_lt_u##S, "rriiwrrit") X(store8_step_imm_lt_u##S, "rriiwriit")                    \
    X(store8_step_imm_ne##S, "rriiwriit")

// Loads and stores whose address is a slot plus a constant (the last
// operand), wrapped to 32 bits as the i32.add they stand for, then the
// access's own offset: the usual way compilers index a static array.
#define WASM_ADDED_ACCESS(X)                                                                       \
    X(load8_s_add, "wrii") X(load8_u_add, "wrii") X(load16_s_add, "wrii")                          \
    X(load16_u_add, "wrii") X(load32_s_add, "wrii") X(load32_u_add, "wrii")                        \
    X(load64_add, "wrii") X(store8_add, "rrii") X(store16_add, "rrii") X(store32_add, "rrii")      \
    X(store64_add, "rrii")

// Loads and stores whose address is a slot plus another slot shifted left
// by a constant (the last operand) plus a constant (the one before), wrapped
// to 32 bits as the i32.shl and i32.adds they stand for, then the access's
// own offset: how compilers index an array whose base is not a constant.
// Stores name the base, the index and then the value.
#define WASM_INDEXED_ACCESS(X)                                                                     \
    X(load8_u_idx, "wrriii") X(load32_u_idx, "wrriii") X(load64_idx, "wrriii")                     \
    X(store8_idx, "rrriii") X(store32_idx, "rrriii") X(store64_idx, "rrriii")

// The loads and stores of linear memory, which the interpreter runs either
// with a bounds check or against guard pages.
#define WASM_MEMORY_ACCESS(X)                                                                      \
    X(load8_s) X(load8_u) X(load16_s) X(load16_u) X(load32_s) X(load32_u) X(load64)               \
    X(store8) X(store16) X(store32) X(store64)                                                     \
    X(load8_s_add) X(load8_u_add) X(load16_s_add) X(load16_u_add) X(load32_s_add)                  \
    X(load32_u_add) X(load64_add) X(store8_add) X(store16_add) X(store32_add) X(store64_add)        \
    X(load32_u_shl) X(br_table_load) X(br_table_load_fuel) X(load8_u_idx) X(load32_u_idx)          \
    X(load64_idx) X(store8_idx) X(store32_idx) X(store64_idx) X(load32_i32_add)                    \
    X(store8_step_lt_u) X(store8_step_imm_lt_u) X(store8_step_imm_ne) X(store8_step_lt_u_loop)       \
    X(store8_step_imm_lt_u_loop) X(store8_step_imm_ne_loop) X(br_load8_u_and_z) X(br_load8_u_and_nz)  \
    X(load8_u_add_loop_and_z) X(load8_u_add_loop_and_nz) X(f64_dot2_loop) X(load8_u_add_loop_and_z_scan)  \
    X(load8_u_add_loop_and_nz_scan)

enum class Op : uint32_t {
#define WASM_OP_ENUM(name, layout) name,
    WASM_OPS(WASM_OP_ENUM)
#undef WASM_OP_ENUM
        count_
};

struct OpInfo {
    std::string_view name;
    std::string_view layout;
};

inline constexpr OpInfo kOpInfo[] = {
#define WASM_OP_INFO(name, layout) {#name, layout},
    WASM_OPS(WASM_OP_INFO)
#undef WASM_OP_INFO
};
static_assert(std::size(kOpInfo) == size_t(Op::count_));

// An op's layout read once, since every pass walks every instruction: its
// width with a table of targets counted as the table's count word alone,
// which word that count is (0: none), and its other target words.
struct OpShape {
    uint8_t width = 1;
    uint8_t table = 0;
    uint8_t ntargets = 0;
    uint8_t targets[2] = {};
};
inline constexpr auto kOpShapes = [] {
    std::array<OpShape, size_t(Op::count_)> t{};
    for (size_t i = 0; i < t.size(); ++i)
        for (char c : kOpInfo[i].layout) {
            if (c == 't') t[i].targets[t[i].ntargets++] = t[i].width;
            if (c == 'B') t[i].table = t[i].width;
            t[i].width += c == 'L' ? 2 : 1;
        }
    return t;
}();
// The shapes hold these layouts: a table comes last, after at most two targets.
constexpr bool op_shapes_hold() {
    for (const OpInfo& info : kOpInfo) {
        const auto& l = info.layout;
        if (std::ranges::count(l, 't') > 2 || std::ranges::count(l, 'B') > 1) return false;
        if (l.find('B') != std::string_view::npos && l.find('B') + 1 != l.size()) return false;
    }
    return true;
}
static_assert(op_shapes_hold());

// Ops that do two things in order, each reading before it writes.
constexpr bool does_two_steps(Op op) {
    switch (op) {
    case Op::copy2:
#define WASM_TWO_CASE(name, layout) case Op::name:
        WASM_STEP2_BRANCHES_(WASM_TWO_CASE, )
        WASM_STEP2_BRANCHES_(WASM_TWO_CASE, _loop)
#undef WASM_TWO_CASE
        return true;
    default: return false;
    }
}

// Ops that run a whole loop, joined after every pass that looks at slots.
constexpr bool runs_whole_loop(Op op) { return op == Op::f64_dot2_loop; }

// Every other op writes at most one slot, after reading all it reads: what
// coalescing assumes of an instruction (it sees copy2, and no step2).
constexpr bool writes_at_most_one_slot() {
    for (size_t i = 0; i < size_t(Op::count_); ++i)
        if (!does_two_steps(Op(i)) && !runs_whole_loop(Op(i)) && std::ranges::count(kOpInfo[i].layout, 'w') > 1)
            return false;
    return true;
}
static_assert(writes_at_most_one_slot());

// Whether `op` loads or stores in linear memory (bulk operations aside).
constexpr bool accesses_memory(Op op) {
    switch (op) {
#define WASM_ACCESS_CASE(name) case Op::name:
        WASM_MEMORY_ACCESS(WASM_ACCESS_CASE)
#undef WASM_ACCESS_CASE
        return true;
    default: return false;
    }
}

// The `_loop` variant of a branch, or the branch itself when it has none.
constexpr Op loop_variant(Op op) {
    switch (op) {
#define WASM_LOOP_CASE(name, layout) \
    case Op::name: return Op::name##_loop;
        WASM_BACK_EDGES_(WASM_LOOP_CASE, )
        WASM_LOOP_CASE(copy_br, )
        WASM_STEP_BRANCHES_(WASM_LOOP_CASE, )
        WASM_STEP2_BRANCHES_(WASM_LOOP_CASE, )
        WASM_STORE_STEPS_(WASM_LOOP_CASE, )
        WASM_TEST_BRANCHES_(WASM_LOOP_CASE, , )
#undef WASM_LOOP_CASE
#define WASM_LOOP_FUEL_CASE(name, layout) \
    case Op::name##_fuel: return Op::name##_loop_fuel;
        WASM_COND_BRANCHES_(WASM_LOOP_FUEL_CASE, , )
#undef WASM_LOOP_FUEL_CASE
    default: return op;
    }
}

// Whether `op` is a `_loop` variant, whose target must be a `fuel_epoch` op.
constexpr bool is_loop_variant(Op op) {
    switch (op) {
#define WASM_LOOP_CASE(name, layout) case Op::name##_loop:
        WASM_BACK_EDGES_(WASM_LOOP_CASE, )
        WASM_LOOP_CASE(copy_br, )
        WASM_STEP_BRANCHES_(WASM_LOOP_CASE, )
        WASM_STEP2_BRANCHES_(WASM_LOOP_CASE, )
        WASM_STORE_STEPS_(WASM_LOOP_CASE, )
        WASM_TEST_BRANCHES_(WASM_LOOP_CASE, , )
#undef WASM_LOOP_CASE
#define WASM_LOOP_FUEL_CASE(name, layout) case Op::name:
        WASM_COND_BRANCHES_(WASM_LOOP_FUEL_CASE, _loop_fuel, )
#undef WASM_LOOP_FUEL_CASE
    case Op::load8_u_add_loop_and_z:
    case Op::load8_u_add_loop_and_nz:
    case Op::load8_u_add_loop_and_z_scan:
    case Op::load8_u_add_loop_and_nz_scan:
    case Op::i32_add_imm_br_loop:
        return true;
    default: return false;
    }
}

// The `_fuel` variant of a conditional branch, or the op itself when it has none.
constexpr Op fuel_variant(Op op) {
    switch (op) {
#define WASM_FUEL_CASE(name, layout) \
    case Op::name: return Op::name##_fuel;
        WASM_COND_BRANCHES_(WASM_FUEL_CASE, , )
        WASM_TEST_BRANCHES_(WASM_FUEL_CASE, , )
#undef WASM_FUEL_CASE
    default: return op;
    }
}

// Whether `op` charges, when it falls through, the fuel of the segment that
// follows: its last operand.
constexpr bool charges_next(Op op) {
    switch (op) {
#define WASM_CHARGES_CASE(name, layout) case Op::name:
        WASM_COND_BRANCHES_(WASM_CHARGES_CASE, _fuel, )
        WASM_COND_BRANCHES_(WASM_CHARGES_CASE, _loop_fuel, )
        WASM_TEST_BRANCHES_(WASM_CHARGES_CASE, _fuel, )
        WASM_FUELED_STEPS_(WASM_CHARGES_CASE)
#undef WASM_CHARGES_CASE
        return true;
    default: return false;
    }
}

// The position in its layout of a branch's first target, plus one: the
// operand word of that target counted from the op.
constexpr size_t target_operand(Op op) { return kOpInfo[size_t(op)].layout.find('t') + 1; }

// The `_add` form of a load or store, or the op itself when it has none.
constexpr Op added_access(Op op) {
    switch (op) {
#define WASM_ADDED_CASE(name) \
    case Op::name: return Op::name##_add;
        WASM_ADDED_CASE(load8_s) WASM_ADDED_CASE(load8_u) WASM_ADDED_CASE(load16_s)
        WASM_ADDED_CASE(load16_u) WASM_ADDED_CASE(load32_s) WASM_ADDED_CASE(load32_u)
        WASM_ADDED_CASE(load64) WASM_ADDED_CASE(store8) WASM_ADDED_CASE(store16)
        WASM_ADDED_CASE(store32) WASM_ADDED_CASE(store64)
#undef WASM_ADDED_CASE
    default: return op;
    }
}

// The `_idx` form of a load or store, or the op itself when it has none.
constexpr Op indexed_access(Op op) {
    switch (op) {
    case Op::load8_u: return Op::load8_u_idx;
    case Op::load32_u: return Op::load32_u_idx;
    case Op::load64: return Op::load64_idx;
    case Op::store8: return Op::store8_idx;
    case Op::store32: return Op::store32_idx;
    case Op::store64: return Op::store64_idx;
    default: return op;
    }
}

// The op that returns unless the compare of branch `op` holds, or `op`
// itself when there is none.
constexpr Op ret_unless_variant(Op op) {
    switch (op) {
#define WASM_RET_CASE(c)                                                                           \
    case Op::br_i32_##c##_imm: return Op::ret_unless_i32_##c##_imm;                                \
    case Op::br_i32_##c##_imm_fuel: return Op::ret_unless_i32_##c##_imm_fuel;
        WASM_RET_CASE(eq) WASM_RET_CASE(ne) WASM_RET_CASE(lt_s) WASM_RET_CASE(lt_u) WASM_RET_CASE(gt_s)
        WASM_RET_CASE(gt_u) WASM_RET_CASE(le_s) WASM_RET_CASE(le_u) WASM_RET_CASE(ge_s) WASM_RET_CASE(ge_u)
#undef WASM_RET_CASE
    default: return op;
    }
}

// Whether `op` divides integers, which traps on a zero divisor.
constexpr bool divides(Op op) {
    switch (op) {
#define WASM_DIVIDES_CASE(P) case Op::P##_div_s: case Op::P##_div_u: case Op::P##_rem_s: case Op::P##_rem_u:
        WASM_DIVIDES_CASE(i32)
        WASM_DIVIDES_CASE(i64)
#undef WASM_DIVIDES_CASE
        return true;
    default: return false;
    }
}

// Whether the interpreter never goes on to the word after `op`.
constexpr bool ends_flow(Op op) {
    return op == Op::unreachable || op == Op::br || op == Op::br_loop || op == Op::copy_br ||
           op == Op::copy_br_loop || op == Op::br_table || op == Op::br_table_fuel || op == Op::br_table_load ||
           op == Op::br_table_load_fuel || op == Op::ret || op == Op::load8_u_add_loop_and_z ||
           op == Op::load8_u_add_loop_and_nz || op == Op::i32_add_imm_br_loop ||
           op == Op::load8_u_add_loop_and_z_scan || op == Op::load8_u_add_loop_and_nz_scan;
}

// Integer ops computing slot 1 from slot 2 and a constant or slot 3 alone,
// which never trap.
constexpr bool is_int_alu(Op op) {
    switch (op) {
#define WASM_INT_ALU_CASES(P)                                                                       \
    case Op::P##_add: case Op::P##_add_imm: case Op::P##_sub: case Op::P##_and: case Op::P##_and_imm: \
    case Op::P##_or: case Op::P##_or_imm: case Op::P##_xor: case Op::P##_xor_imm: case Op::P##_mul:  \
    case Op::P##_mul_imm: case Op::P##_shl: case Op::P##_shl_imm: case Op::P##_shr_s:               \
    case Op::P##_shr_s_imm: case Op::P##_shr_u: case Op::P##_shr_u_imm: case Op::P##_rotl:          \
    case Op::P##_rotl_imm: case Op::P##_rotr:
        WASM_INT_ALU_CASES(i32)
        WASM_INT_ALU_CASES(i64)
#undef WASM_INT_ALU_CASES
        return true;
    default: return false;
    }
}

struct CompiledFunc;
// One instruction per line ("12: i32_add 5 3 4"), for debugging.
[[nodiscard]] std::string disassemble(const CompiledFunc& f);

// Each op's width when it has no table, else 0: the passes walk code by
// widths, and one byte per op is the quickest to read.
inline constexpr auto kFixedWidths = [] {
    std::array<uint8_t, size_t(Op::count_)> t{};
    for (size_t i = 0; i < t.size(); ++i) t[i] = kOpShapes[i].table ? 0 : kOpShapes[i].width;
    return t;
}();

// Words an instruction occupies, or 0 when the stream ends inside it.
[[nodiscard]] inline size_t op_width(const uint32_t* code, size_t pos, size_t size) {
    if (pos >= size || code[pos] >= uint32_t(Op::count_)) return 0;
    if (const size_t w = kFixedWidths[code[pos]]) [[likely]]
        return pos + w <= size ? w : 0;
    const OpShape& s = kOpShapes[code[pos]];
    if (pos + s.table >= size) return 0;
    const uint64_t n = code[pos + s.table];
    if (n + 1 > size) return 0; // a count larger than the code itself
    const size_t w = s.width + size_t(n) + 1;
    return pos + w <= size ? w : 0;
}

// Words the instruction at `pos` occupies, where op_width found it whole before.
[[nodiscard]] inline size_t whole_width(const uint32_t* code, size_t pos) {
    if (const size_t w = kFixedWidths[code[pos]]) [[likely]]
        return w;
    const OpShape& s = kOpShapes[code[pos]];
    return s.width + size_t(code[pos + s.table]) + 1;
}

// Whether the op at `at`, in a loop whose last op ends before `end`,
// computes the same value on every turn: it never traps, no op after it in
// the loop writes what it reads, and no other writes its result. The
// loop-head pass defines it; the compiled tier asks it of metered loops.
[[nodiscard]] bool same_each_turn(const std::vector<uint32_t>& code, size_t at, size_t end);

// The word index that the branch operand `code[operand]` of the instruction
// at `pos` names, in a finished function.
constexpr int64_t branch_target(const uint32_t* code, size_t pos, size_t operand) {
    return int64_t(pos) + int32_t(code[operand]);
}

// Whether an op names a branch target (a label, or a table of them).
constexpr bool op_branches(Op op) { return kOpShapes[size_t(op)].ntargets || kOpShapes[size_t(op)].table; }
inline constexpr auto kHasTargets = [] {
    std::array<bool, size_t(Op::count_)> t{};
    for (size_t i = 0; i < t.size(); ++i) t[i] = op_branches(Op(i));
    return t;
}();

// Calls `fn(k)` for each word k of the instruction at `pos` that is a branch
// target. The instruction must be whole (op_width is not 0).
template <class Fn>
void for_each_target(const uint32_t* code, size_t pos, Fn&& fn) {
    // Most ops have none: one byte says so.
    if (!kHasTargets[code[pos]]) [[likely]]
        return;
    const OpShape& s = kOpShapes[code[pos]];
    for (size_t i = 0; i < s.ntargets; ++i) fn(pos + s.targets[i]);
    if (s.table) {
        const size_t k = pos + s.table;
        const uint32_t n = code[k];
        for (size_t i = 0; i <= n; ++i) fn(k + 1 + i);
    }
}

// The metered scan that a `load8_u_add_loop_and_z` (`z`) or `_nz` at `pos`
// closes, as its `_scan` form carries it: the head's test's mask; the
// step's constant, last value and position (`to`); the charges of a turn
// whose test holds (`again`: the head's and its taken path's) or not
// (`leave`: the head's and the test's own), and of the step's way on.
struct MeteredScan {
    uint32_t mask, by, last, again, leave, step;
    size_t to;
};
// `target(p, k)` is the position that the target word `k` of the op at `p`
// names, and `is_op(p)` whether an op starts at `p`.
template <class Target, class IsOp>
std::optional<MeteredScan> metered_scan(const uint32_t* code, size_t n, size_t pos, bool z, Target&& target,
                                        IsOp&& is_op) {
    auto at = [&](size_t p, Op op) { return p < n && is_op(p) && code[p] == uint32_t(op); };
    const size_t head = target(pos, pos + 5), test = head + 2;
    if (!at(head, Op::fuel_epoch) || !at(test, z ? Op::br_i32_and_z_fuel : Op::br_i32_and_nz_fuel) ||
        code[test + 1] != code[pos + 1])
        return std::nullopt;
    uint64_t again = code[head + 1], step = 0;
    const uint64_t leave = uint64_t(code[head + 1]) + code[test + 4];
    size_t to = target(test, test + 3), on = n;
    if (at(to, Op::fuel)) again += code[to + 1], to += 2;
    if (at(to, Op::step_imm_eq_fuel)) {
        on = to + 7, step = code[to + 6];
    } else if (at(to, Op::step_imm_ne_fuel)) {
        on = target(to, to + 5);
        if (at(on, Op::fuel)) step = code[on + 1], on += 2;
    }
    if (on != pos || code[to + 1] != code[to + 2] || code[to + 1] != code[pos + 2] || code[to + 1] == code[pos + 1] ||
        again > UINT32_MAX || leave > UINT32_MAX)
        return std::nullopt;
    return MeteredScan{code[test + 2],   code[to + 3],     code[to + 4],
                       uint32_t(again), uint32_t(leave), uint32_t(step), to};
}

// Turns the word-index targets of a compiled function into distances.
void make_targets_relative(CompiledFunc& f);

struct FuncType;

struct CompiledFunc {
    std::vector<uint32_t> code;
    uint32_t num_params = 0;
    uint32_t num_locals = 0; // parameters included
    uint32_t num_zeroed = 0; // locals after the parameters that a call zeroes
    uint32_t num_results = 0;
    uint32_t frame_size = 0; // slots: locals and the deepest operand stack
    uint32_t type_index = 0;
    // Constants live in frame slots after the locals, copied in at entry.
    // Locals past the zeroed ones are written before any read.
    std::vector<uint64_t> consts;
    // (code position, byte offset in the module) for traps and backtraces.
    std::vector<std::pair<uint32_t, uint32_t>> offsets;
    // Set on the compiled tier's copy that starts with `jit_enter`: the
    // machine code of the function and the way into it from C++.
    const void* native = nullptr;
    const void* native_enter = nullptr;
};

} // namespace wasm
