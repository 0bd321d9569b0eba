#pragma once
// The node behind a canon::Type, with its canonical-ABI layout worked out once.

#include "wasm/canon/val.hpp"
#include "wasm/types.hpp"

namespace wasm::canon {

// x rounded up to a multiple of a: where a field or a case payload starts.
inline uint32_t align_to(uint32_t x, uint32_t a) { return (x + a - 1) / a * a; }

struct TypeNode {
    TypeKind kind = TypeKind::Bool;
    std::vector<Field> fields;
    std::shared_ptr<const TypeNode> a, b;
    ResourceType resource;
    // Canonical ABI layout (32-bit memories).
    uint32_t size = 1, align = 1;
    uint32_t payload_offset = 0; // variants: where the case payload starts
    std::vector<ValType> flat;   // flattened core types
};

// Fills size, align, payload_offset and flat from the parts.
void compute_layout(TypeNode& n);

} // namespace wasm::canon
