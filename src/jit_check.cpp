#include "jit_check.hpp"

namespace tallowin {

// Until the WebAssembly engine lands there is nothing to compile the module with.
std::optional<std::string> run_jit_check() { return "compile: no WebAssembly engine is built into this program yet"; }

} // namespace tallowin
