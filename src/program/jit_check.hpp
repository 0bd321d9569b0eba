#pragma once
// The `--check-jit` diagnostic: compile, instantiate and call a 41-byte
// module exporting add(i32, i32) -> i32, and check that 2 + 3 comes back as 5.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tallowin {

inline constexpr std::array<std::uint8_t, 41> kJitCheckModule{
    0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00, 0x01, 0x07, 0x01, 0x60, 0x02, 0x7F,
    0x7F, 0x01, 0x7F, 0x03, 0x02, 0x01, 0x00, 0x07, 0x07, 0x01, 0x03, 0x61, 0x64, 0x64,
    0x00, 0x00, 0x0A, 0x09, 0x01, 0x07, 0x00, 0x20, 0x00, 0x20, 0x01, 0x6A, 0x0B};

// None when the check passed; otherwise the failed step's message
// ("compile: …", "instantiate: …", "export: …", "call: …").
// The WebAssembly engine's side defines this in jit_check.cpp.
[[nodiscard]] std::optional<std::string> run_jit_check();

} // namespace tallowin
