/*
 * Turns a `draw` block into a Sprite by painting its shape lines onto a grid in the order written,
 * so later shapes go over earlier ones. read_draw_block reads the header, settles the canvas size
 * and walks the lines, and apply_shape_line handles one line: it tidies commas, splits words,
 * takes off an `on` filter and hands pixels to a ShapePainter. The shape code knows nothing of
 * lint: it returns a changed-pixel count or a ShapeFailure, which read_draw_block reports. A
 * line's words are checked before its first pixel is painted, so a failed line leaves the canvas
 * as it was.
 */
#include "mosaikon/draw_block.hpp"

#include "mosaikon/text.hpp"

#include <cmath>
#include <fmt/format.h>

namespace mosaikon {

namespace draw {

namespace {

// Infinity, NaN and magnitudes above kMaxShapeNumber are refused here, before callers round and
// cast to integers. On failure out may already hold the rejected number.
bool read_number(std::string_view s, float& out) {
    if (!text::parse_f32(s, out, false)) return false;
    return std::isfinite(out) && std::fabs(out) <= kMaxShapeNumber;
}

// Spaces before a comma and white space after one are dropped: "4, 6" is "4,6".
std::string tighten_commas(std::string_view line) {
    // Decoding first lets the loop compare whole characters instead of bytes. Without the
    // tightening, splitting into words would break `4, 6` into two arguments.
    auto chars = text::decode(line);
    std::u32string out;
    out.reserve(chars.size());
    for (std::size_t i = 0; i < chars.size(); ++i) {
        char32_t c = chars[i];
        if (c == ',') {
            while (!out.empty() && out.back() == ' ') out.pop_back();
            out.push_back(c);
            while (i + 1 < chars.size() && text::is_space(chars[i + 1])) ++i;
            continue;
        }
        out.push_back(c);
    }
    return text::encode(out);
}

// A word without an example of its own falls through to the `dot` one.
std::string_view example_of(std::string_view shape) {
    if (shape == "rect") return "rect 4,6 10x8 R";
    if (shape == "line") return "line 10,15 14,15 k";
    if (shape == "poly") return "poly 15,17 17,17 16,19 O";
    if (shape == "circle") return "circle 12,14 3 W";
    if (shape == "ellipse") return "ellipse 16,18 10,9 N";
    return "dot 12,14 k";
}

// E205 is the usual code for a bad shape line; unknown_key_issue passes E105 in its place.
ShapeFailure fail(std::string message, std::string fix, LintCode code = LintCode::E205) {
    return ShapeFailure{std::move(message), std::move(fix), code};
}

ShapeFailure negative_radius() {
    return fail("a radius cannot be negative",
                "radii are how far the shape reaches from its center, e.g. `ellipse 16,18 10,9 N`");
}

} // namespace

// Matches in either letter case. These ten words are the ones apply_shape_line has branches for; a
// word added here alone would end up there in the missing-numbers message.
bool is_shape_word(std::string_view w) {
    static constexpr std::string_view kWords[] = {"dot",    "rect",   "line",    "poly",   "stamp",
                                                  "shade",  "circle", "mirror",  "ellipse", "outline"};
    for (auto k : kWords)
        if (text::iequals(w, k)) return true;
    return false;
}

ShapeFailure unknown_key_issue(char32_t c, const Palette& palette) {
    auto sugg = palette.suggest_keys(c);
    std::string fix;
    if (!sugg.empty()) {
        std::string list;
        for (char32_t k : sugg) {
            // The separator closes one backtick quote and opens the next, so two suggestions read
            // as two quoted keys inside the single pair in the format string.
            if (!list.empty()) list += "` or `";
            list += text::encode(k);
        }
        fix = fmt::format("did you mean `{}`? This palette's keys are: {}", list, palette.keys_text());
    } else {
        fix = fmt::format("use one of this palette's keys: {}", palette.keys_text());
    }
    return fail(fmt::format("`{}` is not a color in palette `{}`", text::encode(c), palette.name),
                std::move(fix), LintCode::E105);
}

ShapeFailure missing_numbers_issue(std::string_view shape) {
    return fail(fmt::format("this `{}` is missing its numbers or its color", shape),
                fmt::format("write it like `{}` — the color is the last word (before any `on`)",
                            example_of(shape)));
}

std::variant<std::uint8_t, ShapeFailure> color_word(std::string_view word, const Palette& palette) {
    // Counts characters, not bytes, so a palette key outside ASCII still qualifies as one key.
    if (text::char_count(word) == 1) {
        char32_t c = text::first_char(word);
        // Tested before the palette, so `.` means erase whatever the palette holds.
        if (c == '.') return kErase;
        if (auto i = palette.index_of(c)) return *i;
        return unknown_key_issue(c, palette);
    }
    return fail(fmt::format("`{}` is not a color", parse::clip(word)),
                fmt::format("a color is one palette key ({}), or `.` to erase; it is the last word of "
                            "the line",
                            palette.keys_text()));
}

// Splits at the first comma and keeps fractions. Circles and ellipses use the result directly,
// while parse_point rounds it to whole pixels.
std::optional<std::pair<float, float>> read_pair(std::string_view word) {
    auto comma = word.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    float a = 0, b = 0;
    if (!read_number(word.substr(0, comma), a) || !read_number(word.substr(comma + 1), b))
        return std::nullopt;
    return std::pair{a, b};
}

std::variant<Point, ShapeFailure> parse_point(std::string_view word, std::string_view example) {
    // Rounding goes to the nearest pixel with halves away from zero, so `4.5,6` is the point 5,6.
    if (auto p = read_pair(word))
        return Point{static_cast<std::int32_t>(text::round_half_away(p->first)),
                     static_cast<std::int32_t>(text::round_half_away(p->second))};
    return fail(fmt::format("`{}` is not a point", parse::clip(word)),
                fmt::format("a point is `X,Y` with no space, e.g. `{}`", example));
}

// Reads points for `dot`, `line` and `poly`. The count is checked first, and the first bad point
// fails the whole list, so a shape is not drawn from part of its points.
std::variant<std::vector<Point>, ShapeFailure> point_list(const std::vector<std::string_view>& words,
                                                          std::size_t minimum, std::string_view example) {
    if (words.size() < minimum)
        return fail(fmt::format("this needs at least {} point(s) before its color", minimum),
                    fmt::format("write it like `{}`", example));
    if (words.size() > kMaxShapePoints)
        return fail(fmt::format("{} points on one line; the most is {}", words.size(), kMaxShapePoints),
                    "split it into several lines");
    std::vector<Point> out;
    for (auto w : words) {
        auto p = parse_point(w, example);
        if (auto* f = std::get_if<ShapeFailure>(&p)) return std::move(*f);
        out.push_back(std::get<Point>(p));
    }
    return out;
}

// Takes `10x8`, `10X8` or `10,8`, and gives nullopt if the text is not two numbers or a side is
// too small.
std::optional<std::pair<std::int32_t, std::int32_t>> rect_size(std::string_view word) {
    auto sep = word.find_first_of(",xX");
    if (sep == std::string_view::npos) return std::nullopt;
    float w = 0, h = 0;
    if (!read_number(word.substr(0, sep), w) || !read_number(word.substr(sep + 1), h)) return std::nullopt;
    // Rounding comes before the minimum test, so `0.5x3` is accepted as 1x3 while `0.4x3` rounds
    // to 0 and is refused. Large sides are cut to kMaxRectSide before the cast.
    w = text::round_half_away(w);
    h = text::round_half_away(h);
    if (w < 1.0f || h < 1.0f) return std::nullopt;
    return std::pair{static_cast<std::int32_t>(std::min(w, kMaxRectSide)),
                     static_cast<std::int32_t>(std::min(h, kMaxRectSide))};
}

// Applies one shape line to the canvas and returns how many pixels changed, or why the line could
// not be drawn. The `on` filter comes off first, so that the color is the last argument left for
// the shapes that take one.
ShapeOutcome apply_shape_line(Grid& canvas, std::string_view line, const Palette& palette) {
    auto tight = tighten_commas(line);
    // words and args are views into tight, which therefore has to outlive them.
    auto words = text::words(tight);
    if (words.empty()) return missing_numbers_issue("dot");
    auto shape = text::ascii_lower(words[0]);
    std::vector<std::string_view> args(words.begin() + 1, words.end());

    OnFilter filter;
    // Scans from the end, so the last `on` is the one that counts; the i-- > 0 form lets an
    // unsigned index reach 0 and stop.
    for (std::size_t i = args.size(); i-- > 0;) {
        if (!text::iequals(args[i], "on")) continue;
        // `on` must be second to last. In `ellipse 15,17 9,8 N on n` there are five arguments and
        // `on` is at index 3, so 5 - 3 = 2 passes.
        if (args.size() - i != 2)
            return fail("`on` takes exactly one thing after it, at the end of the line",
                        "write `on` then the keys to paint over with no spaces, e.g. `ellipse 15,17 9,8 N "
                        "on n`; `on *` is anything drawn, `on .` is only empty pixels");
        auto what = args[i + 1];
        if (what == ".") {
            filter.kind = OnFilter::Kind::Empty;
        } else if (what == "*") {
            filter.kind = OnFilter::Kind::Drawn;
        } else {
            filter.kind = OnFilter::Kind::Keys;
            // Keys are written together without spaces, so each character is looked up on its own
            // and one unknown key fails the line.
            for (char32_t c : text::decode(what)) {
                auto idx = palette.index_of(c);
                if (!idx) return unknown_key_issue(c, palette);
                filter.keys.push_back(*idx);
            }
        }
        // Cuts off `on` and its keys, which makes the color the last argument again.
        args.resize(i);
        break;
    }

    // Signed 64-bit copies, so that negative coordinates compare correctly against the canvas
    // size.
    const std::int64_t W = canvas.width, H = canvas.height;

    if (shape == "mirror" || shape == "shade") {
        if (!args.empty())
            return shape == "mirror"
                       ? fail("`mirror` has extra words after it",
                              "`mirror` takes nothing: it copies the left half onto the right")
                       : fail("`shade` has extra words after it",
                              "`shade` takes nothing: it darkens each color's bottom and right edges");
        return shape == "mirror" ? canvas.mirror_left() : canvas.shade_edges(palette);
    }
    if (shape == "outline") {
        if (args.size() != 1)
            return fail("`outline` takes one color", "write `outline k` after the shapes it should go around");
        // color_word would accept `.` as kErase, so it has to be turned away before that call.
        if (args[0] == ".") return fail("an outline needs a color, not `.`", "write `outline k`");
        auto ink = color_word(args[0], palette);
        if (auto* f = std::get_if<ShapeFailure>(&ink)) return std::move(*f);
        auto idx = std::get<std::uint8_t>(ink);
        // The outline is worked out on a separate grid before painting starts, so new outline
        // pixels cannot grow an outline of their own.
        Grid outlined = canvas.outline(idx);
        ShapePainter painter(canvas, filter);
        // Copies over just the pixels that are empty on the canvas and filled in the outlined
        // grid. Going through the painter applies the `on` filter and counts the changes.
        for (std::uint32_t y = 0; y < canvas.height; ++y)
            for (std::uint32_t x = 0; x < canvas.width; ++x)
                if (canvas.at(x, y) == kTransparent && outlined.at(x, y) != kTransparent)
                    painter.plot(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), idx);
        return painter.changed();
    }
    if (shape == "stamp") {
        if (args.size() != 2)
            return fail("`stamp` takes a corner and its rows",
                        "write `stamp X,Y ROW/ROW/ROW`, e.g. `stamp 10,12 kWk/kkk` — `.` leaves a pixel "
                        "alone, `_` erases it");
        auto corner = parse_point(args[0], "stamp 10,12 kWk/kkk");
        if (auto* f = std::get_if<ShapeFailure>(&corner)) return std::move(*f);
        auto p = std::get<Point>(corner);
        struct Ink {
            std::int64_t x, y;
            std::uint8_t ink;
        };
        // Cells are collected first and painted later, so an unknown key in the last row leaves
        // the canvas untouched.
        std::vector<Ink> cells;
        std::int64_t row = 0, col = 0;
        // `/` starts a new row, `.` moves on without painting and `_` erases; these are tested
        // before the palette. For `stamp 10,12 kWk/kkk`, W lands on 11,12 and the first k of the
        // second row on 10,13. Rows may differ in length.
        for (char32_t c : text::decode(args[1])) {
            if (c == '/') {
                ++row, col = 0;
                continue;
            }
            if (c == '_') {
                cells.push_back({p.x + col, p.y + row, kErase});
            } else if (c != '.') {
                auto idx = palette.index_of(c);
                if (!idx) return unknown_key_issue(c, palette);
                cells.push_back({p.x + col, p.y + row, *idx});
            }
            ++col;
        }
        ShapePainter painter(canvas, filter);
        // The bounds are tested on the 64-bit values, before they are narrowed for plot; cells off
        // the canvas are skipped without an error.
        for (const auto& c : cells)
            if (c.x >= 0 && c.y >= 0 && c.x < W && c.y < H)
                painter.plot(static_cast<std::int32_t>(c.x), static_cast<std::int32_t>(c.y), c.ink);
        return painter.changed();
    }
    if (shape != "rect" && shape != "line" && shape != "poly" && shape != "dot" && shape != "circle" &&
        shape != "ellipse")
        return missing_numbers_issue(shape);
    // Besides giving a better message, this guards args.back() on the next line, which is
    // undefined on an empty vector.
    if (args.empty()) return missing_numbers_issue(shape);
    auto ink_v = color_word(args.back(), palette);
    if (auto* f = std::get_if<ShapeFailure>(&ink_v)) return std::move(*f);
    auto ink = std::get<std::uint8_t>(ink_v);
    // Leaves only the geometry in args, which is what the size checks below count.
    args.pop_back();

    ShapePainter painter(canvas, filter);
    auto plot = [&](std::int32_t x, std::int32_t y) { painter.plot(x, y, ink); };

    if (shape == "rect") {
        if (args.size() != 2) return missing_numbers_issue(shape);
        auto corner = parse_point(args[0], "rect 4,6 10x8 R");
        if (auto* f = std::get_if<ShapeFailure>(&corner)) return std::move(*f);
        auto size = rect_size(args[1]);
        if (!size)
            return fail(fmt::format("`{}` is not a size", parse::clip(args[1])),
                        "a rectangle is its top-left corner then `WIDTHxHEIGHT`, both at least 1: *rect "
                        "4,6 10x8 R*");
        auto p = std::get<Point>(corner);
        // With no filter, the rectangle is clipped to the canvas and filled row by row. The ends
        // are exclusive: on a canvas 16 wide, x -2 with width 5 gives columns 0 up to but not
        // including 3.
        if (painter.unfiltered()) {
            // Rows of a rectangle are spans: paint them without per-cell checks.
            std::int64_t xs = std::max<std::int64_t>(p.x, 0), xe = std::min<std::int64_t>(std::int64_t{p.x} + size->first, W);
            std::int64_t ys = std::max<std::int64_t>(p.y, 0), ye = std::min<std::int64_t>(std::int64_t{p.y} + size->second, H);
            // The test on xs and xe covers a rectangle wholly off to one side. At x 20 with width
            // 5 on a 16-wide canvas, xs is 20 and xe is 16, so no row is filled and the casts see
            // no reversed range.
            for (std::int64_t y = ys; y < ye && xs < xe; ++y)
                painter.fill_unfiltered(static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(xs),
                                        static_cast<std::uint32_t>(xe), ink);
        } else {
            visit_rect(p.x, p.y, size->first, size->second, W, H, plot);
        }
        return painter.changed();
    }
    if (shape == "circle" || shape == "ellipse") {
        if (args.size() != 2) return missing_numbers_issue(shape);
        // read_pair is used here instead of parse_point so that a center between pixels, such as
        // `12.5,14`, is not rounded.
        auto centre = read_pair(args[0]);
        if (!centre) return missing_numbers_issue(shape);
        float rx = 0, ry = 0;
        if (shape == "circle") {
            if (!read_number(args[1], rx)) return missing_numbers_issue(shape);
            // A circle is an ellipse with equal radii, so both share the same visitor.
            ry = rx;
        } else {
            auto radii = read_pair(args[1]);
            if (!radii) return missing_numbers_issue(shape);
            rx = radii->first, ry = radii->second;
        }
        // Zero passes this test; just negative radii are refused.
        if (rx < 0 || ry < 0) return negative_radius();
        visit_ellipse(centre->first, centre->second, rx, ry, W, H, plot);
        return painter.changed();
    }
    // The least number of points per shape: one for a dot, two for a line, three for a polygon.
    // More are allowed, so one `dot` line can place several pixels.
    std::size_t minimum = shape == "dot" ? 1 : shape == "line" ? 2 : 3;
    auto example = shape == "dot" ? "dot 12,14 20,14 k" : shape == "line" ? "line 10,15 14,15 k" : "poly 15,17 17,17 16,19 O";
    auto pts_v = point_list(args, minimum, example);
    if (auto* f = std::get_if<ShapeFailure>(&pts_v)) return std::move(*f);
    const auto& pts = std::get<std::vector<Point>>(pts_v);
    if (shape == "dot") {
        for (const auto& p : pts) plot(p.x, p.y);
    } else if (shape == "line") {
        visit_line(pts, plot);
    } else {
        visit_poly(pts, W, H, plot);
    }
    return painter.changed();
}

} // namespace draw

namespace parse {

// Reads a whole `draw` block and returns its sprite, or nullopt when the name is missing or the
// pixels could not be charged. The loop starts at ctx.current() without skipping the header, so
// the caller must have moved past it.
std::optional<Sprite> read_draw_block(ParseContext& ctx, const SourceLine& header, std::uint16_t doc_width,
                                      std::uint16_t doc_height, const std::vector<Sprite>& sprites,
                                      const Palette& palette) {
    auto hspan = SourceSpan::of_line(header.number);
    auto w = text::words(clean(header.text));
    if (w.size() < 2) {
        ctx.add(LintCode::E209, Severity::Error, hspan, "this drawing has no name",
                "write `draw <name> 32x32`, e.g. `draw owl 32x32`");
        return std::nullopt;
    }
    std::string name(w[1]);
    // Used in messages only; the sprite keeps its full name.
    auto clipped = clip(name);
    check_name(ctx, name, hspan);
    const Sprite* base = nullptr;
    std::optional<SizeReading> size;
    for (std::size_t i = 2; i < w.size(); ++i) {
        if (text::iequals(w[i], "from")) {
            if (i + 1 >= w.size()) {
                ctx.add(LintCode::E202, Severity::Error, hspan, "`from` names no sprite",
                        "write `draw <name> 32x32 from <sprite>`");
                continue;
            }
            // Uses up the name after `from`, so the next turn does not take it for a size or
            // report it as unknown.
            auto base_word = w[++i];
            const Sprite* found = nullptr;
            // The first sprite of that name is taken, in line with ZelnDocument::find_sprite. base
            // then points into sprites and is read again when the canvas is made.
            for (const auto& s : sprites)
                if (s.name == base_word) {
                    found = &s;
                    break;
                }
            if (found)
                base = found;
            else
                ctx.add(LintCode::E202, Severity::Error, hspan,
                        fmt::format("`{}` starts from `{}`, which is not drawn above it", clipped, clip(base_word)),
                        "a pose starts from a finished drawing: put that `sprite` or `draw` block before this "
                        "one, and spell its name the same");
            continue;
        }
        // A leading digit marks the word as a size. The cast keeps a byte above 127 from turning
        // into a negative value on platforms where char is signed.
        if (text::is_digit(static_cast<unsigned char>(w[i][0]))) {
            auto r = parse_size(w[i]);
            if (r.ok()) {
                size = r;
            } else {
                auto mf = size_issue(w[i], r.kind, fmt::format("draw {} 32x32", clipped));
                ctx.add(LintCode::E004, Severity::Error, hspan, std::move(mf.message), std::move(mf.fix));
            }
            continue;
        }
        ctx.add(LintCode::E205, Severity::Error, hspan,
                fmt::format("don't know what `{}` means on a `draw` line", clip(w[i])),
                "write `draw <name> 32x32`, or `draw <name> 32x32 from <sprite>` for a pose; the shapes go "
                "on the lines below");
    }
    // An explicit size wins over the base sprite's, which wins over the document's. With a 16x16
    // document and a 32x32 base, a header without a size gives 32x32.
    std::uint16_t cw = doc_width, ch = doc_height;
    if (size) {
        cw = size->width, ch = size->height;
    } else if (base) {
        cw = base->grid.width, ch = base->grid.height;
    }
    // Charged before the grid is allocated. When it fails, the lines below are still walked so
    // that the cursor gets past the block, but nothing is painted.
    const bool fits = ctx.charge_pixels(cw, ch, clipped, hspan);
    Grid canvas;
    // resized returns a new grid for the pose, so the base sprite itself keeps its pixels.
    if (fits) canvas = base ? base->grid.resized(cw, ch) : Grid(cw, ch);

    std::uint32_t shape_lines = 0;
    while (!ctx.at_end()) {
        const auto& line = ctx.current();
        auto t = clean(line.text);
        if (t.empty()) {
            ++ctx.cursor;
            continue;
        }
        auto kw = line_keyword(line.text);
        // Breaks without moving the cursor, so the line that ends this block is still there for
        // the caller.
        if (ends_block(kw)) break;
        auto lspan = SourceSpan::of_line(line.number);
        if (draw::is_shape_word(kw)) {
            ++ctx.cursor;
            // Counts shape lines before they are drawn, so failed ones are included, both for the
            // limit and for the no-shapes check at the end.
            ++shape_lines;
            if (shape_lines > kMaxShapeLines) {
                // Reports the first line over the limit and no later one; the rest are still
                // consumed.
                if (shape_lines == kMaxShapeLines + 1)
                    ctx.add(LintCode::E011, Severity::Error, lspan,
                            fmt::format("`{}` has more than {} shape lines; the rest were not drawn", clipped,
                                        kMaxShapeLines),
                            "a drawing is a few dozen shapes: delete lines, or split the subject into two "
                            "sprites");
                continue;
            }
            // Comes after the counting, so a block that does not fit still uses up its shape
            // lines.
            if (!fits) continue;
            auto outcome = draw::apply_shape_line(canvas, t, palette);
            if (auto* f = std::get_if<draw::ShapeFailure>(&outcome)) {
                ctx.add(f->code, default_severity(f->code), lspan, std::move(f->message), std::move(f->fix));
                continue;
            }
            // A zero count is worth a warning for shapes that name their own pixels. `shade`,
            // `mirror` and `outline` work from what is already drawn and may rightly have nothing
            // to change.
            if (std::get<std::uint32_t>(outcome) == 0 && kw != "shade" && kw != "mirror" && kw != "outline") {
                // A zero side is handled apart, as 0 - 1u would wrap to 4294967295 in the message.
                std::uint32_t xm = cw == 0 ? 0 : cw - 1u, ym = ch == 0 ? 0 : ch - 1u;
                ctx.add(LintCode::W307, Severity::Warning, lspan, fmt::format("this `{}` drew nothing", kw),
                        fmt::format("it is off the {}x{} canvas, hidden by its own `on`, or the same color as "
                                    "what is already there: x runs 0 to {} and y runs 0 to {}",
                                    cw, ch, xm, ym));
            }
            continue;
        }
        // A digit tells a likely misspelt shape from other text. `rectangle 4,6 10x8 R` is
        // consumed and treated as a stray line of this block, while an unknown line without digits
        // ends the block and stays for the caller.
        bool has_digit = false;
        for (char c : line.text) has_digit |= c >= '0' && c <= '9';
        if (!has_digit) break;
        ++ctx.cursor;
        // ctx.stray decides whether this line gets its own message; either way the cursor has
        // moved on.
        if (ctx.stray(line.number, true))
            ctx.add(LintCode::E205, Severity::Error, lspan,
                    fmt::format("`{}` is not a shape", clip(text::trim(line.text))),
                    fmt::format("shape lines are: {}", kShapeVocabulary));
    }
    // Checked after the loop rather than before, so the block's lines are consumed first.
    if (!fits) return std::nullopt;
    // A block with `from` may be empty, as it then stands for a resized copy of its base. Without
    // a base the error is reported, yet the blank sprite is still returned.
    if (!base && shape_lines == 0)
        ctx.add(LintCode::E103, Severity::Error, hspan, fmt::format("`{}` has no shapes under it", clipped),
                fmt::format("put shape lines under the `draw` line: {}", kShapeVocabulary));
    return Sprite{name, std::move(canvas), hspan};
}

} // namespace parse

} // namespace mosaikon
