#pragma once
// WIT world + core module with canonical-ABI names -> component. The core
// module imports world functions from `$root` (world-level functions) or from
// the interface's full name, and exports world functions by name or as
// `<interface>#<function>`, with `memory`, `cabi_realloc` and optional
// `cabi_post_<export>` beside them.

#include "wasm/component/ast.hpp"
#include "wasm/component/wit.hpp"
#include "wasm/error.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace wasm::component {

[[nodiscard]] Result<Component> build_component(const wit::Resolve& r, uint32_t world, std::span<const uint8_t> core_module);

// build_component(), written as bytes.
[[nodiscard]] Result<std::vector<uint8_t>> encode_component(const wit::Resolve& r, uint32_t world,
                                                            std::span<const uint8_t> core_module);

} // namespace wasm::component
