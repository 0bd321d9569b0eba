#pragma once
// What each numeric wasm opcode checks and which internal op it becomes.

#include "wasm/code.hpp"
#include "wasm/types.hpp"

#include <array>

namespace wasm {

struct NumericInfo {
    Op op = Op::count_;      // Op::count_: a reinterpretation, no code at all
    uint8_t arity = 1;
    ValType a = ValType::I32, b = ValType::I32, out = ValType::I32;
    bool canon = false;      // a float result NaN canonicalisation applies to
    Op imm = Op::count_;     // the variant with a constant right operand
    bool negate_imm = false; // x - c becomes x + (-c); a right rotation, a left one by -c
    bool compare = false;
};

// Opcodes 0x45..0xC4, where an arity of 0 marks one that is not numeric.
inline constexpr uint8_t kFirstNumeric = 0x45, kLastNumeric = 0xC4;
extern const std::array<NumericInfo, kLastNumeric - kFirstNumeric + 1> kNumericTable;
// Opcodes 0x45..0xC4, or nullptr. Inline: the compiler asks for every operator.
[[nodiscard]] inline const NumericInfo* numeric_info(uint8_t opcode) {
    if (opcode < kFirstNumeric || opcode > kLastNumeric) return nullptr;
    const NumericInfo& n = kNumericTable[opcode - kFirstNumeric];
    return n.arity == 0 ? nullptr : &n;
}
// 0xFC 0..7 (saturating truncations), or nullptr.
[[nodiscard]] const NumericInfo* numeric_info_fc(uint32_t sub);

struct CompareBranch {
    Op br = Op::count_, br_imm = Op::count_;   // branch when the compare holds
    Op inv = Op::count_, inv_imm = Op::count_; // branch when it fails
};
// For a compare op (plain or _imm), its compare-and-branch forms.
[[nodiscard]] const CompareBranch* compare_branch(Op op);

} // namespace wasm
