// Which of a module's functions the compiled tier leaves to the interpreter.
#pragma once

namespace wasm_bench {

// Prints the names (or indices) of the functions of the module at `path`
// that the compiled tier does not take, with fuel and epochs on when
// `metered`; the exit status says whether the module compiled.
int print_interpreted_functions(const char* path, bool metered);

} // namespace wasm_bench
