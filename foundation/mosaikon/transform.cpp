/*
 * Turns the text of a placement, such as `idle[flip=h,move=1,2]@3,-2`, into a Placement, and
 * applies or prints the transforms it holds. parse_placement cuts out the bracketed list and the
 * offset, split_transform_list divides the list, and parse_transform reads one item at a time.
 * Problems are reported through the context in parse_placement, while the smaller parsers just
 * return nothing. Colors travel as key characters and are looked up in the palette when a
 * transform is checked or applied.
 */
#include "mosaikon/transform.hpp"

#include "mosaikon/parse.hpp"
#include "mosaikon/text.hpp"

#include <fmt/format.h>

namespace mosaikon {

// Returns a new grid and leaves the input alone. A color key the palette lacks makes swap, tint
// and outline return the grid unchanged instead of failing.
Grid Transform::apply(const Grid& grid, const Palette& palette) const {
    switch (kind) {
    case Kind::Flip: return grid.flip(axis);
    case Kind::Rotate: return grid.rotate(rotation);
    case Kind::Move: return grid.shift(dx, dy);
    case Kind::Swap: {
        auto a = palette.index_of(from), b = palette.index_of(to);
        if (!a || !b) return grid;
        Grid out = grid;
        // Works one way: cells of the first color become the second, and cells that already had
        // the second stay as they are.
        for (auto& c : out.cells)
            if (c == *a) c = *b;
        return out;
    }
    case Kind::Tint: {
        auto k = palette.index_of(from);
        if (!k) return grid;
        Grid out = grid;
        for (auto& c : out.cells)
            if (c != kTransparent) c = *k;
        return out;
    }
    case Kind::Dim:
    case Kind::Lit: {
        // A cell's palette index looks up its darker or brighter twin. Transparent cells, indexes
        // beyond the table and colors with no twin keep their value.
        const auto& twins = kind == Kind::Dim ? palette.darker : palette.brighter;
        Grid out = grid;
        for (auto& c : out.cells)
            if (c != kTransparent && c < twins.size() && twins[c]) c = *twins[c];
        return out;
    }
    case Kind::Outline: {
        auto k = palette.index_of(from);
        if (!k) return grid;
        return grid.outline(*k);
    }
    }
    return grid;
}

// Writes one spelling per kind, in the form parse_transform reads, so `mirror=x` comes back as
// `flip=h`.
std::string Transform::to_text() const {
    switch (kind) {
    case Kind::Flip:
        return axis == FlipAxis::Horizontal ? "flip=h" : axis == FlipAxis::Vertical ? "flip=v" : "flip=hv";
    case Kind::Rotate:
        return rotation == Rotation::Deg90 ? "rot=90" : rotation == Rotation::Deg180 ? "rot=180" : "rot=270";
    case Kind::Move: return fmt::format("move={},{}", dx, dy);
    case Kind::Swap: return "swap=" + text::encode(from) + ">" + text::encode(to);
    case Kind::Tint: return "tint=" + text::encode(from);
    case Kind::Dim: return "dim";
    case Kind::Lit: return "lit";
    case Kind::Outline: return "outline=" + text::encode(from);
    }
    return {};
}

namespace parse {

std::optional<std::pair<std::int32_t, std::int32_t>> parse_point(std::string_view t) {
    t = text::trim(t);
    // Splits at the first comma. A second one ends up in the y part, which then fails to parse, so
    // `1,2,3` is refused.
    auto comma = t.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    std::int32_t x = 0, y = 0;
    if (!text::parse_i32(text::trim(t.substr(0, comma)), x) ||
        !text::parse_i32(text::trim(t.substr(comma + 1)), y))
        return std::nullopt;
    return std::pair{x, y};
}

// A comma separates items but also sits inside a move, so a bare number is glued back onto a
// preceding move that has no comma yet. `move=1,-2,dim` is cut into `move=1`, `-2` and `dim`, and
// ends as `move=1,-2` and `dim`. In `move=1,2,3` the 3 becomes an item of its own, which
// parse_transform rejects.
std::vector<std::string> split_transform_list(std::string_view list) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= list.size()) {
        auto comma = list.find(',', start);
        auto piece = text::trim(list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        // Going one past the end stops the loop after the last piece. A trailing comma gives one
        // more, empty piece, which is skipped.
        start = comma == std::string_view::npos ? list.size() + 1 : comma + 1;
        if (piece.empty()) continue;
        std::int32_t unused = 0;
        if (!items.empty()) {
            auto& prev = items.back();
            auto lower = text::ascii_lower(prev);
            if (prev.find(',') == std::string::npos &&
                (lower.starts_with("move=") || lower.starts_with("offset=") ||
                 lower.starts_with("shift=")) &&
                text::parse_i32(piece, unused)) {
                prev += ',';
                prev += piece;
                continue;
            }
        }
        items.emplace_back(piece);
    }
    return items;
}

// Keys are matched in lower case, but color values keep their case, since `r` and `R` can be
// different palette keys. An unknown key or a bad value gives nothing, and the report is left to
// the caller.
std::optional<Transform> parse_transform(std::string_view item) {
    item = text::trim(item);
    auto eq = item.find('=');
    auto key = text::ascii_lower(text::trim(item.substr(0, eq)));
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : text::trim(item.substr(eq + 1));
    if (key == "dim" || key == "dark" || key == "darken") return Transform::dim();
    if (key == "lit" || key == "light" || key == "bright" || key == "lighten") return Transform::lit();
    if (key == "flip" || key == "mirror") {
        auto v = text::ascii_lower(value);
        if (v == "h" || v == "x" || v == "horizontal") return Transform::flip(FlipAxis::Horizontal);
        if (v == "v" || v == "y" || v == "vertical") return Transform::flip(FlipAxis::Vertical);
        if (v == "hv" || v == "both") return Transform::flip(FlipAxis::Both);
        return std::nullopt;
    }
    if (key == "rot" || key == "turn" || key == "rotate") {
        while (value.ends_with("deg")) value.remove_suffix(3);
        if (value == "90") return Transform::rotate(Rotation::Deg90);
        if (value == "180") return Transform::rotate(Rotation::Deg180);
        if (value == "270" || value == "-90") return Transform::rotate(Rotation::Deg270);
        return std::nullopt;
    }
    if (key == "move" || key == "shift" || key == "offset") {
        auto p = parse_point(value);
        if (!p) return std::nullopt;
        return Transform::move(p->first, p->second);
    }
    if (key == "swap" || key == "replace") {
        // `>` is tried before `:`, so a colon can itself be a color key, as in `swap=:>a`.
        auto sep = value.find('>');
        if (sep == std::string_view::npos) sep = value.find(':');
        if (sep == std::string_view::npos) return std::nullopt;
        auto l = text::trim(value.substr(0, sep)), r = text::trim(value.substr(sep + 1));
        if (l.empty() || r.empty()) return std::nullopt;
        // Just the first character of each side counts, so `red>blue` means r to b.
        return Transform::swap(text::first_char(l), text::first_char(r));
    }
    if (key == "tint" || key == "silhouette") {
        if (value.empty()) return std::nullopt;
        return Transform::tint(text::first_char(value));
    }
    if (key == "outline" || key == "border") {
        if (value.empty()) return std::nullopt;
        return Transform::outline(text::first_char(value));
    }
    return std::nullopt;
}

// Gives nothing only when the sprite name is empty. Other mistakes are reported and the placement
// survives without the faulty part, so one pass can list several errors.
std::optional<Placement> parse_placement(ParseContext& ctx, std::string_view t, SourceSpan span,
                                         const Palette& palette) {
    t = text::trim(t);
    std::string name_text;
    std::optional<std::string_view> list;
    auto open = t.find('[');
    if (open != std::string_view::npos) {
        auto close = t.find(']', open + 1);
        if (close != std::string_view::npos) {
            // The text on both sides of the brackets is joined, so the offset may follow the list:
            // `idle[dim]@3,-2` leaves `idle@3,-2`.
            name_text = std::string(t.substr(0, open)) + std::string(t.substr(close + 1));
            list = t.substr(open + 1, close - open - 1);
        } else {
            ctx.add(LintCode::E205, Severity::Error, span,
                    fmt::format("`{}` opens `[` but never closes it", clip(t)),
                    "close the transform list with `]`, e.g. `idle[flip=h]`");
            // The rest of the text is taken as the list, so its transforms are still checked.
            name_text = std::string(t.substr(0, open));
            list = t.substr(open + 1);
        }
    } else {
        name_text = std::string(t);
    }
    Placement p;
    p.span = span;
    auto nt = text::trim(name_text);
    auto at = nt.find('@');
    if (at != std::string_view::npos) {
        auto after = nt.substr(at + 1);
        if (auto pt = parse_point(after)) {
            p.dx = pt->first;
            p.dy = pt->second;
        } else {
            ctx.add(LintCode::E206, Severity::Error, span,
                    fmt::format("`@{}` is not an offset", clip(after)),
                    "an offset is `@x,y` — two whole numbers, e.g. `@3,-2`");
        }
        p.sprite = std::string(text::trim(nt.substr(0, at)));
    } else {
        p.sprite = std::string(nt);
    }
    if (p.sprite.empty()) {
        ctx.add(LintCode::E206, Severity::Error, span, "a placement with no sprite name",
                "write the sprite's name, e.g. `step idle 120ms`");
        return std::nullopt;
    }
    if (list) {
        for (const auto& item : split_transform_list(*list)) {
            auto tr = parse_transform(item);
            if (!tr) {
                ctx.add(LintCode::E205, Severity::Error, span,
                        fmt::format("`{}` is not a transform", clip(item)), std::string(kTransformsFix));
                continue;
            }
            // With an empty palette index the check is skipped and the keys are kept as written.
            if (!palette.index_empty() &&
                (tr->kind == Transform::Kind::Swap || tr->kind == Transform::Kind::Tint ||
                 tr->kind == Transform::Kind::Outline)) {
                std::optional<char32_t> missing;
                // `from` serves all three kinds and is tested first, so a swap with two unknown
                // keys names just the first.
                if (!palette.index_of(tr->from))
                    missing = tr->from;
                else if (tr->kind == Transform::Kind::Swap && !palette.index_of(tr->to))
                    missing = tr->to;
                if (missing) {
                    ctx.add(LintCode::E205, Severity::Error, span,
                            fmt::format("transform `{}` names color `{}`, which is not in the `{}` palette",
                                        item, text::encode(*missing), palette.name),
                            fmt::format("use one of: {}", palette.keys_text()));
                    continue;
                }
            }
            p.transforms.push_back(*tr);
        }
    }
    return p;
}

} // namespace parse

} // namespace mosaikon
