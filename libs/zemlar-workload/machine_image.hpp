#pragma once
// A machine component made ready to instantiate: compiled, linked against
// the `machine` world and its exports checked, kept per digest so a reboot
// or a second machine of the same system skips all of it.

#include "zemlar-workload/caches.hpp"
#include "zemlar-workload/guest_error.hpp"

#include "wasm/canon/linker.hpp"

#include <expected>
#include <optional>
#include <span>

namespace zemlar_workload {

class WorkloadEngine;

// Where `boot`, `exchange` and `handle` sit among the exports, each checked
// against the `machine` world's signature.
struct MachineExports {
    wasm::canon::ExportIndex boot;
    wasm::canon::ExportIndex exchange;
    wasm::canon::ExportIndex handle;

    // Looks them up in that order; the first missing or mistyped one fails
    // ("no export `handle` found", "type-checking export func `boot`: …").
    [[nodiscard]] static wasm::Result<MachineExports> make(const wasm::canon::InstancePre& pre);
};

struct MachineImage {
    wasm::canon::InstancePre pre;
    MachineExports exports;
    // The read-only door of `machine-look`; none when missing or mistyped.
    std::optional<wasm::canon::ExportIndex> look;

    // The image for `bytes`, from the engine's machine-image list or made
    // now (and kept). Blocks: refused on an obrix-rt worker.
    [[nodiscard]] static std::expected<MachineImage, ProbeError> prepare(const WorkloadEngine& engine,
                                                                         std::span<const uint8_t> bytes);
};

using MachineImageCache = SharedDigestList<MachineImage>;

} // namespace zemlar_workload
