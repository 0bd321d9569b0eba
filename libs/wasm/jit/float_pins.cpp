/*
 * Two stateless lookups keyed on the opcode: one tells whether an op computes on floats, the other
 * which of its words an xmm register serves directly. An op listed in neither switch gets false,
 * except that the second first answers true for those that run slow.
 */
#include "wasm/jit/float_pins.hpp"

#include "wasm/jit/runtime.hpp"

namespace wasm::jit {

bool float_arith(Op op) {
    switch (op) {
    case Op::f32_add: case Op::f32_sub: case Op::f32_mul: case Op::f32_div:
    case Op::f64_add: case Op::f64_sub: case Op::f64_mul: case Op::f64_div:
    case Op::f32_eq: case Op::f32_ne: case Op::f32_lt: case Op::f32_gt: case Op::f32_le: case Op::f32_ge:
    case Op::f64_eq: case Op::f64_ne: case Op::f64_lt: case Op::f64_gt: case Op::f64_le: case Op::f64_ge:
    case Op::f32_sqrt: case Op::f64_sqrt:
    case Op::f64_mul_add: case Op::f64_add_mul: case Op::f64_mul_add_add: case Op::f64_add_mul_add:
    case Op::f64_dot2_loop: return true;
    // Abs, neg, copysign, conversions, loads and copies end here although xmm_operand accepts
    // words of them, so a true there does not imply a true here.
    default: return false;
    }
}

bool xmm_operand(Op op, size_t k) {
    // C++ reads and writes them in the frame, where the pins are written around it.
    if (runs_slow(uint32_t(op))) return true;
    switch (op) {
    case Op::f32_add: case Op::f32_sub: case Op::f32_mul: case Op::f32_div:
    case Op::f64_add: case Op::f64_sub: case Op::f64_mul: case Op::f64_div:
    case Op::f32_copysign: case Op::f64_copysign: return k >= 1 && k <= 3;
    case Op::f32_eq: case Op::f32_ne: case Op::f32_lt: case Op::f32_gt: case Op::f32_le: case Op::f32_ge:
    case Op::f64_eq: case Op::f64_ne: case Op::f64_lt: case Op::f64_gt: case Op::f64_le: case Op::f64_ge:
        // Word 1 is left out because a comparison's result is an i32, not a float.
        return k == 2 || k == 3;
    case Op::f32_sqrt: case Op::f64_sqrt: case Op::f32_abs: case Op::f64_abs: case Op::f32_neg: case Op::f64_neg:
    case Op::f32_demote_f64: case Op::f64_promote_f32: case Op::copy: case Op::copy_br: case Op::copy_br_loop:
        return k == 1 || k == 2;
    case Op::f32_convert_i32_s: case Op::f32_convert_i32_u: case Op::f32_convert_i64_s:
    case Op::f64_convert_i32_s: case Op::f64_convert_i32_u: case Op::f64_convert_i64_s:
    case Op::const32: case Op::const64: case Op::global_get:
    case Op::load32_u: case Op::load64: case Op::load32_u_add: case Op::load64_add:
    // Only the result is a float here: a conversion's source and a load's address are integers.
    case Op::load32_u_idx: case Op::load64_idx: case Op::load32_u_shl: return k == 1;
    case Op::f64_mul_add: case Op::f64_add_mul: return k >= 1 && k <= 4;
    case Op::f64_mul_add_add: case Op::f64_add_mul_add: return k >= 1 && k <= 5;
    case Op::copy2: return k >= 1 && k <= 4;
    // Word 2, the i32 condition, is skipped.
    case Op::select: return k == 1 || k == 3 || k == 4;
    case Op::global_set: return k == 2;
    case Op::store32: case Op::store64: case Op::store32_add: case Op::store64_add: return k == 2;
    // The indexed forms have one more address word, which moves the stored value from word 2 to 3.
    case Op::store32_idx: case Op::store64_idx: return k == 3;
    case Op::f64_dot2_loop: return k >= 5 && k <= 8;
    default: return false;
    }
}

} // namespace wasm::jit
