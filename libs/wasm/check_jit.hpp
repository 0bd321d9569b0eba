#pragma once
// The self-test of `tallowin --check-jit`: compile, instantiate and call a
// tiny module that adds two numbers, as machine code of the compiled tier.

#include "base/error.hpp"

namespace wasm {

// Success, or the message of the failed step ("compile: …", "call: …").
[[nodiscard]] base::Result<void> check_jit();

} // namespace wasm
