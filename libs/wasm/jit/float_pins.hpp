#pragma once
// Which operands of which ops the compiled code takes straight from an xmm
// register. Any op can name a slot pinned in one, the others by moving the
// value across, so these weigh where a float slot is kept.

#include "wasm/code.hpp"

#include <cstddef>

namespace wasm::jit {

// Whether operand `k` (the op's word k) of `op` is read or written in an xmm register as it is.
[[nodiscard]] bool xmm_operand(Op op, size_t k);

// Whether `op` computes on floats, so that its slots gain from xmm registers.
[[nodiscard]] bool float_arith(Op op);

} // namespace wasm::jit
