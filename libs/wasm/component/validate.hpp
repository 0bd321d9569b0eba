#pragma once
// Component validation: resolves every index, checks types, and gives the
// component's imports and exports with their types.

#include "wasm/component/ast.hpp"
#include "wasm/component/types.hpp"
#include "wasm/error.hpp"

#include <span>

namespace wasm::component {

struct Features {
    // The component model's async feature: streams, futures, error contexts,
    // async functions and options, and the task and waitable built-ins.
    bool async = false;
};

// The type of every item in a component's index spaces, in index order, so an
// instantiator can follow the sections without typing them again.
struct IndexSpaces {
    std::vector<TypeId> types, funcs, instances, components;
    std::vector<IndexSpaces> nested; // nested component definitions, in section order
};

struct ComponentInfo {
    TypeArena types;
    IndexSpaces spaces;
    std::vector<Extern> imports;
    std::vector<Extern> exports;

    [[nodiscard]] const Extern* find_import(std::string_view name) const;
    [[nodiscard]] const Extern* find_export(std::string_view name) const;
};

[[nodiscard]] Result<ComponentInfo> validate(const Component& c, const Features& features = {});

// Decodes and validates.
[[nodiscard]] Result<ComponentInfo> load(std::span<const uint8_t> bytes, const Features& features = {});

// True when the bytes are a component that validates only with the async feature.
[[nodiscard]] bool needs_async(std::span<const uint8_t> bytes);

} // namespace wasm::component
