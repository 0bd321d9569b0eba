#pragma once
// The WASI 0.2.12 WIT packages, committed under wit/wasi-0.2.12.

#include "wasm/component/wit.hpp"

#include <filesystem>

namespace wasm::component::wit {

std::filesystem::path wasi_root();
Result<uint32_t> add_wasi(Resolve& r);

} // namespace wasm::component::wit
