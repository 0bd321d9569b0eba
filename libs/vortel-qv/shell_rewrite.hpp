#pragma once
// A shell: the small component a program of core modules runs in. It is
// encoded around the image's main module for the image's world, then
// rewritten so that the main module (and the program over a runtime) is
// imported already compiled instead of carried.

#include "wasm/component/ast.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wasm {
class Module;
}
namespace wasm::component::wit {
class Resolve;
}

namespace qv {

// The WIT packages a shell's world is selected from, with the shell package
// looked up first, then the interface package.
struct ShellPackages {
    const wasm::component::wit::Resolve* resolve = nullptr;
    std::uint32_t shell_package = 0;
    std::uint32_t interface_package = 0;
};

// Built once per process; a set that failed to build keeps its failure.
[[nodiscard]] std::expected<ShellPackages, std::string> shell_package_networked();
[[nodiscard]] std::expected<ShellPackages, std::string> shell_package_plain();

// A compiled module's imports then exports, as a core module type.
[[nodiscard]] std::expected<wasm::component::CoreTypeDef, std::string> module_type(const wasm::Module& module);

struct ShellInputs {
    ShellPackages packages;
    std::string_view world;
    std::span<const std::uint8_t> main_bytes;
    std::string_view main_name; // "qv-program", or "qv-runtime" under a program
    const wasm::Module* main = nullptr;
    const wasm::Module* second = nullptr; // the program over a runtime
};

// The shell's component bytes, or the sentence saying what cannot be kept.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> rewrite_shell(const ShellInputs& in);

} // namespace qv
