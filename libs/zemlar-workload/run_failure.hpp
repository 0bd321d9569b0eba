#pragma once
// How a guest call that failed inside the engine is worded for the machine
// that asked for it: one `exec_*` code to branch on and a sentence to read,
// placed in the program's source when its image carries a source map. The
// same sentences serve programs, apps and services.

#include "zemlar-workload/memory_account.hpp"

#include "obrixnet-wire/exec_error.hpp"
#include "wasm/error.hpp"
#include "wasm/types.hpp"

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zemlar_workload {

class QvImages;

// Where a guest stopped; the column is carried but not written.
struct TrapLocation {
    std::string file;
    uint32_t line = 0;
    uint32_t column = 0;
    [[nodiscard]] std::string text() const; // "line <line> of <file>"
    friend bool operator==(const TrapLocation&, const TrapLocation&) = default;
};

// Always answers. `instantiating` is set when the failure came from making
// the instance rather than from a call of one of its exports. A call that
// ended while the thread's stop was raised is `halted_by_holder`'s: the halt
// stops the guest with the deadline's own Interrupt, so only the raised stop
// tells the two apart.
[[nodiscard]] obrixnet::ExecError describe_trap(const wasm::Error& failure, MemoryRefusal mark, bool instantiating,
                                                const std::optional<TrapLocation>& at);

// "exec_trap" with the halt's words: the machine's holder let go of it.
[[nodiscard]] obrixnet::ExecError halted_by_holder();

// The first frame of the failure's backtrace, innermost first, that runs in
// `program_module` and that the image's source map places. Every missing
// piece answers none.
[[nodiscard]] std::optional<TrapLocation> find_trap(const QvImages& images, std::span<const uint8_t> image,
                                                    std::optional<uint64_t> program_module,
                                                    const wasm::Error& failure);

namespace image {
struct Version {
    uint64_t major = 0, minor = 0, patch = 0;
    friend auto operator<=>(const Version&, const Version&) = default;
};
// Exactly three dot-separated unsigned 64-bit decimals, each with an
// optional leading "+"; anything else is none.
[[nodiscard]] std::optional<Version> parse_version(std::string_view text);
} // namespace image

} // namespace zemlar_workload

namespace qv {
// The type the program shell declares for a value type at its core module's
// boundary, or the sentence that refuses it. Every type this engine decodes
// is declared as it stands.
[[nodiscard]] std::expected<wasm::ValType, std::string> shell_value_type(wasm::ValType type);
} // namespace qv
