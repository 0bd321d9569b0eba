/*
 * Reduces the engine check's result to its error message, or nothing.
 */
#include "jit_check.hpp"

#include "wasm/check_jit.hpp"

namespace tallowin {

std::optional<std::string> run_jit_check() {
    if (auto r = wasm::check_jit(); !r) return r.error().message;
    return std::nullopt;
}

} // namespace tallowin
