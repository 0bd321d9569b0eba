#pragma once
// Our own reader of the GPOS pair adjustments (formats 1 and 2, through
// extension lookups): the lookups a `kern` feature names and the first
// glyph's x-advance adjustment they give a pair. Every read is bounds-checked.

#include <cstdint>
#include <span>
#include <vector>

namespace kestrin_runtime {

[[nodiscard]] std::vector<std::uint16_t> gpos_kern_lookups(std::span<const std::uint8_t> gpos);

// The sum over `lookups` of the first pair-adjustment answer each gives.
[[nodiscard]] float gpos_pair_adjustment(std::span<const std::uint8_t> gpos, std::span<const std::uint16_t> lookups,
                                         std::uint16_t first, std::uint16_t second);

} // namespace kestrin_runtime
