#pragma once
// The `gpu` and `gpu-lease` interfaces as this computer offers them: it
// lends no graphics card, so every lease is `no-card` and nothing is ever
// made on a card. What a guest sends is still checked and metered as the
// interfaces prescribe before it hears the plain refusal.

#include "wasm/canon/linker.hpp"
#include "wasm/error.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace zemlar_workload::model {

inline constexpr size_t kDispatchSteps = 64;
inline constexpr uint32_t kAxisWorkgroups = 65'535;
inline constexpr uint64_t kStepWorkgroups = 65'536;

struct DispatchStep {
    uint32_t x = 0, y = 0, z = 0;
};

// "gpu_unavailable: …" for a lease reason.
[[nodiscard]] std::string gpu_unavailable_text(std::string_view reason);
// The workgroups of all steps, or the first bad step's refusal.
[[nodiscard]] std::expected<uint64_t, std::string> admit_dispatch(std::span<const DispatchStep> steps);
// Fuel for data sent to the card: one unit for every 64 bytes started.
[[nodiscard]] constexpr uint64_t card_data_fuel(uint64_t bytes) { return bytes / 64 + (bytes % 64 != 0 ? 1 : 0); }
// Takes `units` of the store's fuel, or empties it and traps out of fuel.
[[nodiscard]] wasm::Result<void> charge_card_fuel(wasm::Store& store, uint64_t units);

// Binds `gpu` or `gpu-lease` on a program-family linker.
[[nodiscard]] wasm::Result<void> bind_gpu(wasm::canon::Linker& linker, std::string_view iface);

} // namespace zemlar_workload::model
