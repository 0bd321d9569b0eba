#pragma once
// Internal to wasm_component: decoding that hands a component to a consumer
// piece by piece instead of building the whole syntax tree, so loading a large
// component keeps only a few hundred items decoded at a time and never copies
// the nested core modules.

#include "wasm/component/ast.hpp"
#include "wasm/error.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace wasm::component::detail {

class SectionSink {
public:
    virtual ~SectionSink() = default;
    // A piece of a section, in order: each item of a section arrives in exactly
    // one piece. The section's `bytes` stay empty; `payload` holds a core
    // module's or custom section's bytes (borrowed from the input).
    virtual Result<void> section(const Section& piece, std::span<const uint8_t> payload) = 0;
    // A nested component starts (its section's payload at `offset`) or ends.
    virtual Result<void> begin_component(size_t offset) = 0;
    virtual Result<void> end_component() = 0;
    // A component or instance type inside `section` arrives as its declarations,
    // piece by piece, between begin_type and end_type; the type itself then
    // appears in its place with no declarations. Everything declared before it
    // has been handed over already.
    virtual Result<void> begin_type(const Section& section, Kind kind) = 0;
    virtual Result<void> type_decls(const Section& section, const std::vector<Decl>& piece) = 0;
    virtual Result<void> end_type(const Section& section) = 0;
};

// Decodes `bytes`, handing every section to `sink`. Errors from the sink stop
// decoding and are returned as they are.
[[nodiscard]] Result<void> decode_into(std::span<const uint8_t> bytes, SectionSink& sink);

} // namespace wasm::component::detail
