#pragma once
// The export side of "kestrin-abi/1": the contract check every loaded module
// passes before it runs (imports bound, memory and the ten exports as the
// contract says), and the plain sentence for a call into a kestrin that failed.

#include "base/error.hpp"
#include "kestrin-runtime/host_state.hpp"
#include "kestrin-runtime/linker.hpp"
#include "wasm/linker.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin_runtime::abi {

// In this order; the order numbers the phase of a failure.
enum class AbiExport : std::uint8_t {
    OaAlloc,
    OaInit,
    OaFrame,
    OaPointer,
    OaKey,
    OaWheel,
    OaResize,
    OaEvent,
    OaSnapshot,
    OaRestore,
};
inline constexpr std::size_t kAbiExportCount = 10;

struct ExportRule {
    std::string_view name;
    std::size_t params = 0; // all numbers, of any of the four types
    bool answer_required = false;
    std::string_view phase;  // "a frame took longer than it's allowed"
    std::string_view during; // "it did more work in one frame than it's allowed"
};
[[nodiscard]] const ExportRule& rule(AbiExport e);

struct ContractExport {
    AbiExport which;
    wasm::FuncType type; // as the module declares it
};

// Linked and checked once per loaded module; every instance of it starts
// from here without linking again. Shared read-only.
struct PreparedModule {
    wasm::InstancePre pre;
    std::vector<ContractExport> exports; // in the module's export order
    bool interpreter = false;
};

enum class FailureKind : std::uint8_t { OutOfFuel, TookTooLong, OutOfMemory, Crashed };

struct GuestFailure {
    std::string sentence;
    FailureKind kind = FailureKind::Crashed;
    std::optional<AbiExport> phase; // filled in by the caller
};

// The first refusal, as a sentence about "it", in this order: an import the
// linker refuses, a bad `memory` or contract export in the module's export
// order, no memory exported, an import that still doesn't resolve.
[[nodiscard]] base::Result<std::shared_ptr<const PreparedModule>>
check_module(bool interpreter, const wasm::Engine& engine, const wasm::Module& module, std::string_view host_name,
             const HostBodies& bodies = default_host_bodies());

// One sentence and a kind for a failed call of `phase`: the kestrin's last
// words when it left some, else by the trap (or the memory cap once it was hit).
[[nodiscard]] GuestFailure explain_trap(const HostState& state, const wasm::Error& error, AbiExport phase);

} // namespace kestrin_runtime::abi
