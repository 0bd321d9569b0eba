#pragma once
// Our own reader of the GPOS pair adjustments (formats 1 and 2, through
// extension lookups): the lookups a `kern` feature names and the first
// glyph's x-advance adjustment they give a pair; and of the GSUB ligatures a
// colour font joins emoji sequences with. Every read is bounds-checked.

#include <cstdint>
#include <span>
#include <vector>

namespace kestrin_runtime {

[[nodiscard]] std::vector<std::uint16_t> gpos_kern_lookups(std::span<const std::uint8_t> gpos);

// The sum over `lookups` of the first pair-adjustment answer each gives.
[[nodiscard]] float gpos_pair_adjustment(std::span<const std::uint8_t> gpos, std::span<const std::uint16_t> lookups,
                                         std::uint16_t first, std::uint16_t second);

// The lookups of the `ccmp` feature, where emoji fonts keep their joined sequences.
[[nodiscard]] std::vector<std::uint16_t> gsub_ligature_lookups(std::span<const std::uint8_t> gsub);

// Replaces each run the ligature lookups (type 4, through extensions) join by
// its ligature, lookup by lookup, the first ligature listed that matches winning.
void gsub_join(std::span<const std::uint8_t> gsub, std::span<const std::uint16_t> lookups,
               std::vector<std::uint16_t>& glyphs);

} // namespace kestrin_runtime
