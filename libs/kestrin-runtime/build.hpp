#pragma once
// From a kestrin's bundle to a started guest: the manifest's admission
// checks, the checked and linked module, and the instance made under its
// budget, then `oa_init`, the restore of saved state and the scope text.

#include "base/error.hpp"
#include "kestrin-runtime/abi.hpp"
#include "kestrin-runtime/bundle.hpp"
#include "kestrin-runtime/call.hpp"
#include "kestrin-runtime/engine/settings.hpp"
#include "kestrin-runtime/imports/bridge.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrin_runtime {

class Runtime;

// Kept by the kestrin thread between starts of the same bundle.
using PreparedBuild = std::shared_ptr<const abi::PreparedModule>;

inline constexpr std::uint64_t kMaxTableElements = 100'000;

// What the kestrin thread keeps for every start of one kestrin.
struct InstanceInputs {
    std::vector<Capability> granted;
    std::optional<std::vector<std::uint8_t>> saved_state;
    std::optional<std::string> scope_text;
    float scale = 1;
    std::uint32_t seed = 0;
    std::shared_ptr<const Clock> clock;            // required
    std::shared_ptr<const std::atomic<bool>> stop; // the tile's stop request; none: never asked
    std::shared_ptr<HostBridge> bridge;            // none: storage and realtime do nothing
    ServiceChannel channel;                        // the thread's refusal queue and realtime inbox
    bool has_realtime = false;                     // a room was given and REALTIME granted
    std::optional<CanvasSize> canvas;              // the tile's size, for a resizable canvas
};

// The size a new guest's canvas is made at: the tile's for a resizable
// canvas, held to 1 … 4096 a side; otherwise the manifest's.
[[nodiscard]] CanvasSize start_canvas_size(const Manifest& manifest, const std::optional<CanvasSize>& tile);

struct StartFailure {
    CallError error;
    std::vector<HostEvent> logs; // what the guest logged before it failed, in order
};

// Nothing when the runtime may run the kestrin; else the sentence why not.
[[nodiscard]] base::Result<void> check_runnable(const Manifest& manifest, const RuntimeSettings& settings);

// The bundle's module from the cache (or compiled), checked against the contract and linked.
[[nodiscard]] base::Result<PreparedBuild> build_module(Runtime& runtime, bool interpreter, const Bundle& bundle);

// A started guest, or why it didn't start.
[[nodiscard]] std::expected<LiveInstance, StartFailure> instantiate(Runtime& runtime, const InstanceInputs& inputs,
                                                                    const PreparedBuild& build, const Bundle& bundle);

} // namespace kestrin_runtime
