#pragma once
// The package obrix:net@0.1.0 as built into the program: its text, and that
// text parsed once. Every host binding takes its names and types from here.

#include "wasm/component/wit.hpp"
#include "wasm/error.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemlar_workload {

inline constexpr std::string_view package_name = "obrix:net@0.1.0";

// wit/obrix-net.wit as the program was built with it.
[[nodiscard]] std::string_view package_text();

struct ObrixNet {
    wasm::component::wit::Resolve resolve;
    uint32_t package = 0;
    // An interface of the package by its short name ("kv").
    [[nodiscard]] std::optional<uint32_t> interface(std::string_view short_name) const;
};

// Parsed on first use. The text is part of the program, so a text that does
// not parse is a broken build: it panics.
[[nodiscard]] const ObrixNet& obrix_net();

// "obrix:net/kv@0.1.0" for "kv".
[[nodiscard]] std::string full_name(std::string_view short_name);

// What the host registers for one interface, in declaration order: the
// resources it defines and its functions by component-model name.
struct Declared {
    std::vector<std::string> resources;
    std::vector<std::string> functions;
};
[[nodiscard]] wasm::Result<Declared> declared(std::string_view short_name);

} // namespace zemlar_workload
