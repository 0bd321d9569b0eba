#pragma once
// Text views of grids and the small text utilities the pixel-art pipeline shows a model.

#include "mosaikon/document.hpp"

#include <string>
#include <vector>

namespace mosaikon {

// One text per grid row: the key, "." for transparent, "?" beyond the palette.
[[nodiscard]] std::vector<std::string> rows_text(const Grid& grid, const Palette& palette);
// The rows with row and column numbers.
[[nodiscard]] std::string numbered_text(const Grid& grid, const Palette& palette);
// What a reply changed of the finished document's sprites.
[[nodiscard]] std::vector<std::string> sprite_changes(const ZelnDocument& finished, const ZelnDocument& reply);
[[nodiscard]] std::string list_preview(const std::vector<std::string>& items);

namespace schema {
[[nodiscard]] std::string cell_alphabet(const Palette& palette);
[[nodiscard]] std::string key_class(const Palette& palette, std::uint32_t width);
} // namespace schema

} // namespace mosaikon
