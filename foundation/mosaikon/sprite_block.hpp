#pragma once
// Hand-drawn sprite blocks: a header and one row of keys per pixel row.

#include "mosaikon/document.hpp"
#include "mosaikon/parse.hpp"

#include <optional>

namespace mosaikon::parse {

[[nodiscard]] std::optional<Sprite> read_sprite(ParseContext& ctx, const SourceLine& header,
                                                std::uint16_t doc_width, std::uint16_t doc_height,
                                                bool size_declared, const Palette& palette);
[[nodiscard]] bool row_fits(std::string_view row, std::uint32_t width, const Palette& palette);
[[nodiscard]] constexpr bool is_blank_mark(char32_t c) {
    return c == ' ' || c == '-' || c == '.' || c == '_';
}

} // namespace mosaikon::parse
