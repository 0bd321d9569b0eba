#pragma once
// Binary decoder: bytes -> ModuleInfo. Structural (malformed) errors only;
// validate.hpp checks the rest.

#include "wasm/error.hpp"
#include "wasm/module.hpp"
#include "wasm/reader.hpp"

#include <span>

namespace wasm {

[[nodiscard]] Result<ModuleInfo> decode_module(std::span<const uint8_t> bytes);

// Shared with the code compiler.
bool read_val_type(Reader& r, ValType& out);
bool read_ref_type(Reader& r, ValType& out);
[[nodiscard]] bool valid_utf8(std::span<const uint8_t> s);

} // namespace wasm
