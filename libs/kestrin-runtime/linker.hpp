#pragma once
// The import side of "kestrin-abi/1": the table of the 49 imports a kestrin
// may use, the linker that binds each import of a module to its body or
// refuses the module with one sentence, and the frame every host call runs
// through (fuel charge, numbers in and out, errors as traps).

#include "base/error.hpp"
#include "kestrin-runtime/host_state.hpp"
#include "kestrin-runtime/manifest.hpp"
#include "wasm/linker.hpp"

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrin_runtime {

struct ImportSpec {
    std::string_view module;
    std::string_view name;
    // One letter per parameter: N a plain number, I an integer (pointer,
    // length, id); they describe the contract, nothing checks them.
    std::string_view kinds;
    std::optional<Capability> capability;
    bool answers = false;

    [[nodiscard]] std::size_t params() const { return kinds.size(); }
};

inline constexpr std::size_t kImportCount = 49;
inline constexpr std::size_t kMaxImportParams = 9;

// The rows in their fixed order.
[[nodiscard]] std::span<const ImportSpec, kImportCount> import_table();
// The row of (module, name), exactly as written.
[[nodiscard]] std::optional<std::size_t> find_import(std::string_view module, std::string_view name);

// The body of one import: the arguments as doubles in parameter order; the
// answer (0 for an import that answers nothing) or an error that traps the call.
using HostFn = std::expected<double, std::string> (*)(HostState& state, std::span<const double> args);
// One body per row of the table.
using HostBodies = std::array<HostFn, kImportCount>;
[[nodiscard]] const HostBodies& default_host_bodies();

// One import's body by name, for the families that fill the table.
struct NamedBody {
    std::string_view name;
    HostFn body;
};
// Puts each body at its import's row of module `host`.
void add_bodies(HostBodies& bodies, std::span<const NamedBody> named);
// The import's argument `i`; 0 when the call gave fewer.
[[nodiscard]] inline double import_arg(std::span<const double> args, std::size_t i) {
    return i < args.size() ? args[i] : 0.0;
}

// "i32", "i64", "f32", "f64", "v128", or "a reference".
[[nodiscard]] std::string_view value_type_name(wasm::ValType type);

struct Linker {
    // A linker for `engine` with one host function per import of `module`, or
    // the sentence naming its first import that cannot be bound.
    [[nodiscard]] static base::Result<wasm::Linker> link(const wasm::Engine& engine, const wasm::Module& module,
                                                         std::string_view host_name,
                                                         const HostBodies& bodies = default_host_bodies());
};

// The two imports of module `env`.
std::expected<double, std::string> env_abort(HostState& state, std::span<const double> args);
std::expected<double, std::string> env_seed(HostState& state, std::span<const double> args);

} // namespace kestrin_runtime
