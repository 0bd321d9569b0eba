// The canonical text of a document: one fixed layout whatever the source looked like.

#include "mosaikon/document.hpp"
#include "mosaikon/text.hpp"
#include "mosaikon/views.hpp"

#include <fmt/format.h>

namespace mosaikon {

// Cells hold palette indexes, and the bound check keeps an index past the palette from reading
// beyond its entries. Keys are appended as UTF-8, so a row can take more bytes than the grid is
// wide; the reserve is only a starting size.
std::vector<std::string> rows_text(const Grid& grid, const Palette& palette) {
    std::vector<std::string> rows;
    rows.reserve(grid.height);
    for (std::uint32_t y = 0; y < grid.height; ++y) {
        std::string row;
        row.reserve(grid.width);
        for (std::uint32_t x = 0; x < grid.width; ++x) {
            auto c = grid.at(x, y);
            if (c == kTransparent)
                row += '.';
            else if (c < palette.entries.size())
                text::append_utf8(row, palette.entries[c].key);
            else
                row += '?';
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

namespace {

// A plain placement is just the sprite's name. The offset appears when either part is nonzero, so
// cat with dx 0 and dy 3 gives cat@0,3, and transforms follow in brackets in their stored order.
std::string placement_text(const Placement& p) {
    std::string out = p.sprite;
    if (p.dx != 0 || p.dy != 0) out += fmt::format("@{},{}", p.dx, p.dy);
    if (!p.transforms.empty()) {
        out += '[';
        for (std::size_t i = 0; i < p.transforms.size(); ++i) {
            if (i) out += ',';
            out += p.transforms[i].to_text();
        }
        out += ']';
    }
    return out;
}

} // namespace

std::string ZelnDocument::to_text() const {
    std::string out = fmt::format("mosaikon {}\nsize {}x{}\n", version, width, height);
    // A built-in palette is written by name alone, without its entries; any other palette loses
    // its name here and lists the key, colour and name of each entry.
    if (palette::is_builtin_name(palette.name)) {
        out += "palette " + palette.name + "\n";
    } else {
        out += "palette\n";
        for (const auto& e : palette.entries)
            out += text::encode(e.key) + " " + e.color.text() + " " + e.name + "\n";
    }
    for (const auto& [k, v] : meta) out += "meta " + k + " \"" + v + "\"\n";
    for (const auto& s : sprites) {
        out += fmt::format("\nsprite {} {}x{}\n", s.name, s.grid.width, s.grid.height);
        for (const auto& row : rows_text(s.grid, palette)) out += row + "\n";
    }
    for (const auto& a : anims) {
        out += fmt::format("\nanim {} {}", a.name, as_str(a.mode));
        // A time equal to the default is left out, so stating it in the source makes no difference
        // to the text.
        if (a.each_ms != kDefaultEachMs) out += fmt::format(" each {}ms", a.each_ms);
        out += '\n';
        for (const auto& item : a.items) {
            if (const auto* tw = std::get_if<Tween>(&item)) {
                out += tw->to_text() + "\n";
                continue;
            }
            const auto& step = std::get<Step>(item);
            out += "step ";
            for (std::size_t i = 0; i < step.placements.size(); ++i) {
                if (i) out += " + ";
                out += placement_text(step.placements[i]);
            }
            // Tests whether a time is present, not its value: a stored 0 is still written as 0ms.
            if (step.ms) out += fmt::format(" {}ms", *step.ms);
            out += '\n';
        }
    }
    return out;
}

// For each sprite, scans the animations until a tween or a step's placement names it. Names come
// back in document order; in a document with no animations every sprite counts as unused.
std::vector<std::string> ZelnDocument::unused_sprites() const {
    std::vector<std::string> out;
    auto named = [&](const std::string& name) {
        for (const auto& a : anims)
            for (const auto& item : a.items) {
                if (const auto* tw = std::get_if<Tween>(&item)) {
                    if (tw->sprite == name) return true;
                } else {
                    for (const auto& p : std::get<Step>(item).placements)
                        if (p.sprite == name) return true;
                }
            }
        return false;
    };
    for (const auto& s : sprites)
        if (!named(s.name)) out.push_back(s.name);
    return out;
}

} // namespace mosaikon
