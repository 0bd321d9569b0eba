/*
 * Formats grids, sprite differences and item lists as plain text, and builds the regular
 * expression that matches one row of cells. The numbered view gets its rows from rows_text, and
 * the row pattern takes its characters from cell_alphabet, so the palette decides what appears in
 * both. Nothing here keeps state: each function reads its arguments and returns new strings.
 */
#include "mosaikon/views.hpp"

#include "mosaikon/parse.hpp"

#include <fmt/format.h>

namespace mosaikon {

std::string numbered_text(const Grid& grid, const Palette& palette) {
    auto rows = rows_text(grid, palette);
    std::uint32_t last = grid.height == 0 ? 0 : grid.height - 1u;
    std::size_t d = std::to_string(last).size();
    // Three more than the widest row number, for the space, bar and space after it, so the header
    // stands over the cells.
    std::string indent(d + 3, ' ');
    std::string out = indent;
    for (std::uint32_t x = 0; x < grid.width; x += 5) {
        auto label = std::to_string(x);
        // Each label but the last is padded to five characters, the distance between labels, so a
        // width of 12 puts 0, 5 and 10 above the columns they number.
        if (x + 5 < grid.width) label.resize(5, ' ');
        out += label;
    }
    out += "\n" + indent;
    for (std::uint32_t x = 0; x < grid.width; ++x) out += x % 5 == 0 ? '|' : ' ';
    out += "\n";
    for (std::size_t y = 0; y < rows.size(); ++y) out += fmt::format("{:>{}} | {}\n", y, d, rows[y]);
    return out;
}

std::vector<std::string> sprite_changes(const ZelnDocument& finished, const ZelnDocument& reply) {
    std::vector<std::string> out;
    for (const auto& s : finished.sprites) {
        const auto* r = reply.find_sprite(s.name);
        if (!r) {
            out.push_back(fmt::format("Sprite `{}` is gone. Put it back exactly as it was — it is the finished drawing; "
                                      "poses go in NEW sprites.",
                                      s.name));
            continue;
        }
        if (r->grid == s.grid) continue;
        // A sprite whose size changed can't be compared cell by cell, so the count reported is all
        // the cells of the finished one.
        std::size_t n = s.grid.cells.size();
        if (r->grid.width == s.grid.width && r->grid.height == s.grid.height) {
            n = 0;
            for (std::size_t i = 0; i < s.grid.cells.size(); ++i) n += s.grid.cells[i] != r->grid.cells[i];
        }
        out.push_back(fmt::format("Sprite `{}` was redrawn ({} pixel(s) changed). Keep it EXACTLY as it was, pixel for "
                                  "pixel — a character redrawn per pose wobbles. Put each new pose in a NEW sprite "
                                  "(e.g. `{}_blink`) that copies it and changes only the moving pixels.",
                                  s.name, n, s.name));
    }
    return out;
}

std::string list_preview(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size() && i < 12; ++i) {
        if (i) out += ", ";
        out += parse::clip(items[i]);
    }
    if (items.size() > 12) out += fmt::format(", … and {} more", items.size() - 12);
    return out;
}

namespace schema {

// GCC 12 at -O3 sees overlapping copies in the inlined string concatenation
// (its bug 105329): the strings are distinct temporaries.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
std::string cell_alphabet(const Palette& palette) { return "." + palette.keys_text(); }
#pragma GCC diagnostic pop

std::string key_class(const Palette& palette, std::uint32_t width) {
    std::string out = "^[";
    for (char c : cell_alphabet(palette)) {
        // These four can have a meaning of their own inside a character class. The alphabet .a-
        // with width 3 becomes ^[.a\-]{3}$.
        if (c == '-' || c == '\\' || c == ']' || c == '^') out += '\\';
        out += c;
    }
    return out + "]{" + std::to_string(width) + "}$";
}

} // namespace schema

} // namespace mosaikon
