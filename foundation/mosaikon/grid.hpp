#pragma once
// Grids of palette indices and every operation that changes their cells.

#include "mosaikon/palette.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace mosaikon {

enum class FlipAxis : std::uint8_t { Horizontal, Vertical, Both };
enum class Rotation : std::uint8_t { Deg90, Deg180, Deg270 };

struct Grid {
    std::vector<std::uint8_t> cells; // row-major; 255 is transparent
    std::uint16_t width = 0;
    std::uint16_t height = 0;

    Grid() = default;
    Grid(std::uint16_t w, std::uint16_t h, std::uint8_t fill = kTransparent)
        : cells(std::size_t{w} * h, fill), width(w), height(h) {}

    [[nodiscard]] std::uint8_t at(std::uint32_t x, std::uint32_t y) const {
        return cells[std::size_t{y} * width + x];
    }
    void set(std::uint32_t x, std::uint32_t y, std::uint8_t v) {
        cells[std::size_t{y} * width + x] = v;
    }
    // Cell value, or transparent outside the grid.
    [[nodiscard]] std::uint8_t at_or_clear(std::int64_t x, std::int64_t y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return kTransparent;
        return at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
    }

    [[nodiscard]] Grid flip(FlipAxis axis) const;
    [[nodiscard]] Grid rotate(Rotation r) const;
    [[nodiscard]] Grid shift(std::int32_t dx, std::int32_t dy) const;
    [[nodiscard]] Grid outline(std::uint8_t index) const;
    [[nodiscard]] Grid resized(std::uint16_t w, std::uint16_t h) const;
    std::uint32_t mirror_left();
    std::uint32_t shade_edges(const Palette& palette);

    // Measurement helpers.
    [[nodiscard]] std::vector<std::uint8_t> colors_used() const;
    [[nodiscard]] std::vector<std::uint32_t> pieces() const;
    [[nodiscard]] std::uint32_t cut_edges() const;

    friend bool operator==(const Grid&, const Grid&) = default;
};

struct OnFilter {
    enum class Kind : std::uint8_t { All, Drawn, Empty, Keys };
    Kind kind = Kind::All;
    std::vector<std::uint8_t> keys; // palette indices for Keys
};

// Paints one shape line: the filter judges cells by the canvas as it was
// before the line began.
class ShapePainter {
public:
    ShapePainter(Grid& target, OnFilter filter)
        // With no filter the earlier canvas is never consulted, so no copy is made.
        : m_before(filter.kind == OnFilter::Kind::All ? Grid{} : target), m_filter(std::move(filter)), m_target(target) {}
    void plot(std::int32_t x, std::int32_t y, std::uint8_t index);
    // Paints cells x0..x1-1 of row y, all inside the target, with no filter.
    void fill_unfiltered(std::uint32_t y, std::uint32_t x0, std::uint32_t x1, std::uint8_t index);
    [[nodiscard]] bool unfiltered() const { return m_filter.kind == OnFilter::Kind::All; }
    [[nodiscard]] std::uint32_t changed() const { return m_changed; }
    [[nodiscard]] const Grid& before() const { return m_before; }

private:
    Grid m_before;
    OnFilter m_filter;
    Grid& m_target;
    std::uint32_t m_changed = 0;
};

} // namespace mosaikon
