#pragma once
// Calls into a running kestrin: every export is called with plain numbers
// under the instance's per-call fuel and time budget, and every failure comes
// back as one sentence. Bytes reach the guest through its own memory (asked
// for with `oa_alloc`) and its saved state leaves through `oa_snapshot`.

#include "kestrin-runtime/abi.hpp"
#include "kestrin-runtime/host_state.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrin_runtime {

class EpochTicker;

// The contract's exports, numbered as the contract numbers them.
using GuestExport = abi::AbiExport;

// The most bytes handed to a guest in one event, and the most of its saved state kept.
inline constexpr std::uint64_t kMaxPayloadBytes = 1024 * 1024;

// Fixed when an instance is made, from its manifest's `limits` (the rules
// live with the rest of the build, in build.cpp).
struct InstanceBudget {
    std::uint64_t call_time_ms = 500;
    std::uint64_t call_fuel = 9'000'000'000;
    std::uint64_t memory_bytes = kDefaultMemoryLimit;
    std::uint64_t host_call_fuel = kHostCallFuel;

    [[nodiscard]] static InstanceBudget from(const std::optional<Limits>& limits);
    friend bool operator==(const InstanceBudget&, const InstanceBudget&) = default;
};

struct CallError {
    std::string sentence;
    std::optional<GuestExport> which; // none for a failure of the start itself
    friend bool operator==(const CallError&, const CallError&) = default;
};

// A started guest. The store owns the kestrin's HostState; the ticker is the
// runtime's, which outlives every instance it runs.
struct LiveInstance {
    std::unique_ptr<wasm::Store> store;
    wasm::Instance instance;
    std::array<wasm::Func, abi::kAbiExportCount> exports{}; // empty where the guest has none
    InstanceBudget budget;
    EpochTicker* ticker = nullptr;

    [[nodiscard]] HostState& state() const { return *host_state(*store); }
    [[nodiscard]] bool has(GuestExport which) const { return bool(exports[std::size_t(which)]); }
};

// A fresh fuel allowance, wall-clock deadline and epoch deadline (one tick)
// for the guest run about to start; nothing is left over from the last one.
[[nodiscard]] wasm::Result<void> arm_call(LiveInstance& live);

// No value when the export is absent or answers nothing.
using GuestAnswer = std::expected<std::optional<wasm::Value>, CallError>;

// The numbers as the export's parameters declare them (extra numbers are
// dropped), under a fresh fuel allowance and deadline.
[[nodiscard]] GuestAnswer call_guest(LiveInstance& live, GuestExport which, std::span<const double> numbers);

// Where the bytes were placed in guest memory; nothing when the guest has no
// `oa_alloc`, answered 0, or answered outside its memory (that one logged).
[[nodiscard]] std::expected<std::optional<std::uint32_t>, CallError> write_payload(LiveInstance& live,
                                                                                   std::span<const std::uint8_t> bytes);

// The guest's saved state; nothing when it has none to give or gave one
// that is too large or outside its memory (those logged).
[[nodiscard]] std::expected<std::optional<std::vector<std::uint8_t>>, CallError> read_snapshot(LiveInstance& live);

// `oa_event(code, id, ok, pointer, length)`; a payload that can't be placed
// goes as (code, id, 0, 0, 0). A guest without `oa_event` is told nothing.
[[nodiscard]] std::expected<void, CallError> hand_event(LiveInstance& live, std::uint32_t code, std::uint32_t id,
                                                        bool ok, std::span<const std::uint8_t> bytes);

} // namespace kestrin_runtime
