#pragma once
// The compiled tier: functions turned into x86-64 machine code once per
// module, run on the same guest stack, frames and call records as the
// interpreter, so calls cross between the tiers in both directions and
// traps, fuel and backtraces come out the same.

#include "wasm/error.hpp"
#include "wasm/vmem.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace wasm {
class Store;
struct CallRecord;
struct CompiledFunc;
struct FuncInst;
struct ModuleData;
} // namespace wasm

namespace wasm::jit {

// Nothing when this host can run compiled code, else why not.
[[nodiscard]] std::optional<std::string> unavailable();

struct ModuleCode;

// Compiles each function the compiler takes. Null when this host can't run
// compiled code or no function was taken, and the module runs interpreted.
[[nodiscard]] std::shared_ptr<const ModuleCode> compile_module(const ModuleData& module, std::string* why_none = nullptr);

// The module's machine code as bytes that load_code makes it again from in
// another process of this build; empty when the module runs interpreted.
// `code` is given where the code itself lies in them, and its length.
[[nodiscard]] std::vector<uint8_t> save_code(const ModuleData& module, std::pair<size_t, size_t>* code = nullptr);

// The code of saved bytes when it was read into pages of its own, which
// it then runs in.
struct SavedCode {
    vmem::CodeBuffer& pages;
    size_t at; // where it lies in the saved bytes, which need not hold it
};

// Machine code from save_code's bytes, for `module` rebuilt from the same
// serialised module. The bytes run as they are: only for bytes the caller
// knows this program wrote. Fails when they were made for another build,
// CPU or memory guarding, or are damaged, or with `code`, when it is
// elsewhere than it says.
[[nodiscard]] Result<std::shared_ptr<const ModuleCode>>
load_code(const ModuleData& module, std::span<const uint8_t> saved, const SavedCode* code);

// The code an instance runs for defined function `i`: the compiled one's or the module's own.
[[nodiscard]] const CompiledFunc* code_of(const ModuleData& module, uint32_t i);

// Whether the module's machine code leaves its memory's bounds to guard pages.
[[nodiscard]] bool needs_guard_pages(const ModuleData& module);

// How many of the module's defined functions run compiled.
[[nodiscard]] size_t compiled_count(const ModuleData& module);

// Bytes of machine code runs made beside the module's own so far: the
// copies testing every charge of the functions whose fuel ran short.
[[nodiscard]] size_t careful_bytes(const ModuleData& module);

// Bytes of no-ops before the loop heads in defined function `i`'s code,
// which place each head at a boundary of the code's lines (0 for code
// loaded from saved bytes).
[[nodiscard]] size_t loop_padding_bytes(const ModuleData& module, uint32_t i);

// Runs compiled `f` whose frame is `fp`; `rp` is the top call record (the
// one naming `f` when a guest called it), `rec_base` and `entry` those of the run.
[[nodiscard]] Result<void> enter(Store& store, const FuncInst* f, uint64_t* fp, CallRecord* rp, CallRecord* rec_base,
                                 const FuncInst* entry);

} // namespace wasm::jit
