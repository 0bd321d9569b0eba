/*
 * Constant lookup tables for numeric instructions, with two functions that turn an opcode into a
 * row by plain index arithmetic. Both return a pointer into static storage, which the caller never
 * frees, or null when the opcode has no row. The row order is therefore part of the logic and must
 * change together with the numbering it mirrors.
 */
#include "wasm/numeric_table.hpp"

#include <array>

namespace wasm {
namespace {

// Indexed by the sub-opcode: i32 results before i64, f32 sources before f64, signed before
// unsigned. Sub-opcode 5 = 4 + 0 + 1 is thus i64_trunc_sat_f32_u.
constexpr NumericInfo kSat[8] = {
    NumericInfo{Op::i32_trunc_sat_f32_s, 1, ValType::F32, ValType::F32, ValType::I32, false, Op::count_, false, false},
    NumericInfo{Op::i32_trunc_sat_f32_u, 1, ValType::F32, ValType::F32, ValType::I32, false, Op::count_, false, false},
    NumericInfo{Op::i32_trunc_sat_f64_s, 1, ValType::F64, ValType::F64, ValType::I32, false, Op::count_, false, false},
    NumericInfo{Op::i32_trunc_sat_f64_u, 1, ValType::F64, ValType::F64, ValType::I32, false, Op::count_, false, false},
    NumericInfo{Op::i64_trunc_sat_f32_s, 1, ValType::F32, ValType::F32, ValType::I64, false, Op::count_, false, false},
    NumericInfo{Op::i64_trunc_sat_f32_u, 1, ValType::F32, ValType::F32, ValType::I64, false, Op::count_, false, false},
    NumericInfo{Op::i64_trunc_sat_f64_s, 1, ValType::F64, ValType::F64, ValType::I64, false, Op::count_, false, false},
    NumericInfo{Op::i64_trunc_sat_f64_u, 1, ValType::F64, ValType::F64, ValType::I64, false, Op::count_, false, false},
};

// First index 0 for i32, 1 for i64; second the comparison, from eq to ge_u. Each entry holds the
// branch on the comparison, its immediate form, then the same two for the opposite comparison.
// Integers always have such an exact opposite; floats would not, since with a NaN both lt and ge
// are false.
constexpr CompareBranch kCmp[2][10] = {
    {
        {Op::br_i32_eq, Op::br_i32_eq_imm, Op::br_i32_ne, Op::br_i32_ne_imm},
        {Op::br_i32_ne, Op::br_i32_ne_imm, Op::br_i32_eq, Op::br_i32_eq_imm},
        {Op::br_i32_lt_s, Op::br_i32_lt_s_imm, Op::br_i32_ge_s, Op::br_i32_ge_s_imm},
        {Op::br_i32_lt_u, Op::br_i32_lt_u_imm, Op::br_i32_ge_u, Op::br_i32_ge_u_imm},
        {Op::br_i32_gt_s, Op::br_i32_gt_s_imm, Op::br_i32_le_s, Op::br_i32_le_s_imm},
        {Op::br_i32_gt_u, Op::br_i32_gt_u_imm, Op::br_i32_le_u, Op::br_i32_le_u_imm},
        {Op::br_i32_le_s, Op::br_i32_le_s_imm, Op::br_i32_gt_s, Op::br_i32_gt_s_imm},
        {Op::br_i32_le_u, Op::br_i32_le_u_imm, Op::br_i32_gt_u, Op::br_i32_gt_u_imm},
        {Op::br_i32_ge_s, Op::br_i32_ge_s_imm, Op::br_i32_lt_s, Op::br_i32_lt_s_imm},
        {Op::br_i32_ge_u, Op::br_i32_ge_u_imm, Op::br_i32_lt_u, Op::br_i32_lt_u_imm},
    },
    {
        {Op::br_i64_eq, Op::br_i64_eq_imm, Op::br_i64_ne, Op::br_i64_ne_imm},
        {Op::br_i64_ne, Op::br_i64_ne_imm, Op::br_i64_eq, Op::br_i64_eq_imm},
        {Op::br_i64_lt_s, Op::br_i64_lt_s_imm, Op::br_i64_ge_s, Op::br_i64_ge_s_imm},
        {Op::br_i64_lt_u, Op::br_i64_lt_u_imm, Op::br_i64_ge_u, Op::br_i64_ge_u_imm},
        {Op::br_i64_gt_s, Op::br_i64_gt_s_imm, Op::br_i64_le_s, Op::br_i64_le_s_imm},
        {Op::br_i64_gt_u, Op::br_i64_gt_u_imm, Op::br_i64_le_u, Op::br_i64_le_u_imm},
        {Op::br_i64_le_s, Op::br_i64_le_s_imm, Op::br_i64_gt_s, Op::br_i64_gt_s_imm},
        {Op::br_i64_le_u, Op::br_i64_le_u_imm, Op::br_i64_gt_u, Op::br_i64_gt_u_imm},
        {Op::br_i64_ge_s, Op::br_i64_ge_s_imm, Op::br_i64_lt_s, Op::br_i64_lt_s_imm},
        {Op::br_i64_ge_u, Op::br_i64_ge_u_imm, Op::br_i64_lt_u, Op::br_i64_lt_u_imm},
    },
};

} // namespace


const NumericInfo* numeric_info_fc(uint32_t sub) { return sub < 8 ? &kSat[sub] : nullptr; }

// Needs each of the four opcode runs to be contiguous in Op and ordered like the columns of kCmp.
// For example, i64_lt_u lies 3 past i64_eq, so it gets kCmp[1][3]: br_i64_lt_u with br_i64_ge_u as
// its opposite.
const CompareBranch* compare_branch(Op op) {
    auto in = [](Op o, Op first, Op last) { return uint32_t(o) >= uint32_t(first) && uint32_t(o) <= uint32_t(last); };
    if (in(op, Op::i32_eq, Op::i32_ge_u)) return &kCmp[0][uint32_t(op) - uint32_t(Op::i32_eq)];
    if (in(op, Op::i64_eq, Op::i64_ge_u)) return &kCmp[1][uint32_t(op) - uint32_t(Op::i64_eq)];
    // Immediate comparisons share the entry of their plain form, so the caller has to pick the
    // immediate branch from it.
    if (in(op, Op::i32_eq_imm, Op::i32_ge_u_imm)) return &kCmp[0][uint32_t(op) - uint32_t(Op::i32_eq_imm)];
    if (in(op, Op::i64_eq_imm, Op::i64_ge_u_imm)) return &kCmp[1][uint32_t(op) - uint32_t(Op::i64_eq_imm)];
    return nullptr;
}

} // namespace wasm
