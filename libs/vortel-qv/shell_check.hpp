#pragma once
// Whether this executor can run an image as the kind of run asked for, and
// what to instantiate: the image's own component, or a shell and the compiled
// core modules it imports.

#include "vortel-qv/image.hpp"
#include "vortel-qv/section.hpp"

#include "obrixnet-wire/exec_error.hpp"
#include "wasm/canon/linker.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qv {

class ShellHost;

enum class RunKind : std::uint8_t { program, app, service };

inline constexpr std::string_view kExecutorVersion = "0.8.25";
inline constexpr std::string_view kInterfaceVersion = "obrix:net@0.1.0";

struct ShellPlan {
    struct Component {
        std::shared_ptr<SectionCell> main;
        std::array<std::uint8_t, 32> digest{};
    };
    struct Modules {
        wasm::canon::Component shell;
        std::vector<std::pair<std::string, wasm::Module>> modules; // "qv-runtime" first when there is one
    };
    std::variant<Component, Modules> plan;
};

[[nodiscard]] std::expected<ShellPlan, obrixnet::ExecError>
check_shell(ShellHost& host, const std::shared_ptr<const ProgramImage>& image, RunKind kind,
            std::uint64_t memory_allowance);

} // namespace qv
