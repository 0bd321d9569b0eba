/*
 * Declares the steps that turn a draw block into a Sprite and one shape line into changed cells of
 * a Grid. The word parsers return either a value or a ShapeFailure, so a caller must check which
 * alternative it holds before reading it. The functions that return an optional give no reason for
 * an empty result.
 */
#pragma once
// Draw blocks: a canvas painted from shape lines, top to bottom.

#include "mosaikon/document.hpp"
#include "mosaikon/geometry.hpp"
#include "mosaikon/parse.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mosaikon {

inline constexpr std::uint32_t kMaxShapeLines = 400;
inline constexpr std::size_t kMaxShapePoints = 64;
inline constexpr float kMaxShapeNumber = 4096.0f;

// The literal pieces are joined with nothing between them, so the space that ends a piece is what
// separates its last word from the next piece.
inline constexpr std::string_view kShapeVocabulary =
    "rect X,Y WxH C · ellipse CX,CY RX,RY C · circle CX,CY R C · line X,Y X,Y C · poly X,Y X,Y "
    "X,Y C · dot X,Y C · stamp X,Y ROW/ROW · mirror · outline C · shade (C is a palette key; add "
    "`on KEYS` to paint only over those colors)";

namespace draw {

// The code has a default, so a failure built from just a message and a fix reports E205.
struct ShapeFailure {
    std::string message;
    std::string fix;
    LintCode code = LintCode::E205;
};
// The cells a line changed, or why it painted nothing.
using ShapeOutcome = std::variant<std::uint32_t, ShapeFailure>;

// Erasing is painting with the transparent index, so later tests against kTransparent see an
// erased cell as undrawn.
inline constexpr std::uint8_t kErase = kTransparent;

[[nodiscard]] bool is_shape_word(std::string_view word);
// The canvas is changed in place; the line and palette are only read.
[[nodiscard]] ShapeOutcome apply_shape_line(Grid& canvas, std::string_view line, const Palette& palette);
[[nodiscard]] std::variant<std::uint8_t, ShapeFailure> color_word(std::string_view word,
                                                                  const Palette& palette);
[[nodiscard]] std::variant<Point, ShapeFailure> parse_point(std::string_view word, std::string_view example);
[[nodiscard]] std::optional<std::pair<float, float>> read_pair(std::string_view word);
[[nodiscard]] std::variant<std::vector<Point>, ShapeFailure> point_list(
    const std::vector<std::string_view>& words, std::size_t minimum, std::string_view example);
[[nodiscard]] ShapeFailure unknown_key_issue(char32_t c, const Palette& palette);
[[nodiscard]] ShapeFailure missing_numbers_issue(std::string_view shape);
// The rectangle's side lengths from its size word, or nothing when it is not a size.
[[nodiscard]] std::optional<std::pair<std::int32_t, std::int32_t>> rect_size(std::string_view word);

} // namespace draw

namespace parse {
[[nodiscard]] std::optional<Sprite> read_draw_block(ParseContext& ctx, const SourceLine& header,
                                                    std::uint16_t doc_width, std::uint16_t doc_height,
                                                    const std::vector<Sprite>& sprites,
                                                    const Palette& palette);
} // namespace parse

} // namespace mosaikon
