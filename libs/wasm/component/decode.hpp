#pragma once
// Component binary -> syntax tree. Structural (malformed) errors only;
// validate.hpp checks indices and types.

#include "wasm/component/ast.hpp"
#include "wasm/error.hpp"

#include <cstdint>
#include <span>

namespace wasm::component {

// Whether the bytes start with the component preamble (as opposed to a core module).
[[nodiscard]] bool is_component(std::span<const uint8_t> bytes);

[[nodiscard]] Result<Component> decode(std::span<const uint8_t> bytes);

} // namespace wasm::component
