#pragma once
// A program's bytes made ready to run: compiled, linked against the
// `vortel-program` or `vortel-program-par` world, with its entry found, and
// kept so that a program that runs again is neither compiled nor linked again.

#include "zemlar-workload/linkers.hpp"
#include "zemlar-workload/qv_images.hpp"

#include "obrixnet-wire/exec_error.hpp"

#include <optional>
#include <span>

namespace zemlar_workload {

struct ProgramPre {
    enum class Entry : uint8_t { Run, WasiCommand }; // the world's `run`, or `run` of `wasi:cli/run`
    Entry entry = Entry::Run;
    wasm::canon::InstancePre pre;
    wasm::canon::ExportIndex entry_index{};
    bool parallel = false; // linked with the parallel linker: it imports workers
    // The image's main core module when the image carries a source map, so a
    // trap can be placed in the image's source.
    std::optional<wasm::Module> source_module;
};

inline constexpr uint64_t kProgramImageMemoryCeiling = 536'870'912;

// The ProgramPre for `bytes` (a component, or a QV image read through
// `images`), from the host's list or built now on the calling thread.
// `digest` is the SHA-256 of the bytes when the caller has it.
[[nodiscard]] std::expected<ProgramPre, obrixnet::ExecError>
prepare_program(const ProgramWorldHost& host, const QvImages& images, std::span<const uint8_t> bytes,
                const std::optional<Digest>& digest = std::nullopt);

// The key an image's ProgramPre is kept under.
[[nodiscard]] Digest image_key(const Digest& image_digest);

} // namespace zemlar_workload
