/*
 * Holds the value types that pass from the step parser to the baker, along with the parsers'
 * declarations. A Placement names a sprite and carries an ordered list of Transforms plus an
 * offset, and both types are plain data compared member by member. Colors are kept as characters,
 * so a Transform can exist without a palette.
 */
#pragma once
// Placements of a step and the transforms they carry.

#include "mosaikon/grid.hpp"
#include "mosaikon/lint.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mosaikon {

// Only references to it appear here, so this declaration is enough and the header needs no parser
// include.
struct ParseContext;

// `kind` decides which other fields carry meaning. The factories below leave the unused ones at
// their defaults, which matters because equality compares them all.
struct Transform {
    enum class Kind : std::uint8_t { Flip, Rotate, Move, Swap, Tint, Dim, Lit, Outline };
    Kind kind = Kind::Dim;
    FlipAxis axis = FlipAxis::Horizontal;
    Rotation rotation = Rotation::Deg90;
    std::int32_t dx = 0, dy = 0;
    char32_t from = 0; // Swap's from; Tint's and Outline's key
    char32_t to = 0;

    static constexpr Transform flip(FlipAxis a) { return {.kind = Kind::Flip, .axis = a}; }
    static constexpr Transform rotate(Rotation r) { return {.kind = Kind::Rotate, .rotation = r}; }
    static constexpr Transform move(std::int32_t x, std::int32_t y) {
        return {.kind = Kind::Move, .dx = x, .dy = y};
    }
    static constexpr Transform swap(char32_t a, char32_t b) { return {.kind = Kind::Swap, .from = a, .to = b}; }
    static constexpr Transform tint(char32_t k) { return {.kind = Kind::Tint, .from = k}; }
    static constexpr Transform outline(char32_t k) { return {.kind = Kind::Outline, .from = k}; }
    static constexpr Transform dim() { return {.kind = Kind::Dim}; }
    static constexpr Transform lit() { return {.kind = Kind::Lit}; }

    [[nodiscard]] Grid apply(const Grid& grid, const Palette& palette) const;
    [[nodiscard]] std::string to_text() const;
    friend bool operator==(const Transform&, const Transform&) = default;
};

struct Placement {
    std::string sprite;
    std::vector<Transform> transforms;
    // The `@x,y` offset. Move transforms stay in the list, and timeline::place adds them to this.
    std::int32_t dx = 0, dy = 0;
    SourceSpan span;
    // The span counts too, so equal content with differing spans compares unequal.
    friend bool operator==(const Placement&, const Placement&) = default;
};

inline constexpr std::string_view kTransformsFix =
    "transforms are: flip=h|v|hv, rot=90|180|270, move=x,y, swap=a>b, tint=k, outline=k, dim, lit";

namespace parse {
[[nodiscard]] std::optional<Placement> parse_placement(ParseContext& ctx, std::string_view text,
                                                       SourceSpan span, const Palette& palette);
[[nodiscard]] std::vector<std::string> split_transform_list(std::string_view list);
[[nodiscard]] std::optional<Transform> parse_transform(std::string_view item);
[[nodiscard]] std::optional<std::pair<std::int32_t, std::int32_t>> parse_point(std::string_view t);
} // namespace parse

} // namespace mosaikon
