#pragma once
// Limits on untrusted components, with the reason for each.

#include <cstdint>

namespace wasm::component::limits {

// Components and type declarations nest; recursion in the decoder and the
// validator is bounded by this.
constexpr uint32_t kMaxNesting = 100;
// Depth of one value type (list<list<...>>): bounds recursion when comparing,
// flattening and printing types.
constexpr uint32_t kMaxTypeDepth = 100;
// Structural size of one type, counted with repeats: bounds the work of any
// walk over a type, however the type shares its parts.
constexpr uint64_t kMaxTypeSize = 1'000'000;
// Entries in all index spaces of one component together.
constexpr uint32_t kMaxIndexSpace = 1'000'000;
// Flat core values of a function before the canonical ABI spills to memory.
constexpr uint32_t kMaxFlatParams = 16;
constexpr uint32_t kMaxFlatResults = 1;
constexpr uint32_t kMaxFlatAsyncParams = 4;
// Flags with more labels than this would not fit the canonical ABI's words.
constexpr uint32_t kMaxFlags = 32;

} // namespace wasm::component::limits
