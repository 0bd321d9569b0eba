#pragma once
// Whole-document checks after reading: names, references, frames, placements,
// sprites and colours.

#include "mosaikon/document.hpp"

#include <string_view>

namespace mosaikon {

namespace validate {
void validate_document(const ZelnDocument& doc, Issues& issues);
} // namespace validate

// Levenshtein distance over Unicode characters.
[[nodiscard]] std::size_t edit_distance(std::string_view a, std::string_view b);

} // namespace mosaikon
