#pragma once
// Box drawing, block elements and the powerline separators as geometry that
// fills the cell: a font's glyphs for them rarely span the whole cell at every
// size, so frames drawn from glyphs show gaps between rows and columns.

#include <cstdint>
#include <vector>

namespace tallowin::app::box {

struct Point {
    float x = 0, y = 0;
};

// A filled rectangle; alpha scales the colour's (the shades use it).
struct Rect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float alpha = 1;
};

// What one character is drawn with, in the window's coordinates.
struct Shape {
    std::vector<Rect> rects;
    std::vector<Point> fill;                 // one convex polygon, filled
    std::vector<std::vector<Point>> strokes;  // open polylines of width `stroke_width`
    float stroke_width = 1;
};

// Whether the character is drawn as geometry rather than from a font.
[[nodiscard]] bool is_geometry(char32_t ch);

// The shape of `ch` in the cell (x, y, w, h); empty for a character that is
// not drawn as geometry. `w` spans both cells of a wide character.
[[nodiscard]] Shape shape(char32_t ch, float x, float y, float w, float h);
// The same into `out`, whose storage a caller drawing many cells reuses.
void shape(char32_t ch, float x, float y, float w, float h, Shape& out);

} // namespace tallowin::app::box
