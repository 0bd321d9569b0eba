/*
 * Turns a hand-drawn sprite block into a `Sprite` of palette indices. `read_sprite` works in two
 * passes: it first claims lines as rows, moving `ctx.cursor` past them and settling the size, then
 * decodes those rows into the grid. `row_fits` tells the first pass whether a line is exactly one
 * valid row, and `unknown_key_fix` words the advice the second pass gives for a character outside
 * the palette. Problems are added to `ctx` as findings and reading goes on with padded or cropped
 * rows, so a flawed drawing still yields a sprite.
 */
#include "mosaikon/sprite_block.hpp"

#include "mosaikon/text.hpp"

#include <fmt/format.h>

namespace mosaikon::parse {

// Width is counted in decoded characters, not bytes: `i` moves by the encoded length while `n`
// moves by one. For width 3, `kWk` fits, while `kWkk` fails at its fourth character because `n` is
// already 3.
bool row_fits(std::string_view row, std::uint32_t width, const Palette& palette) {
    std::uint32_t n = 0;
    for (std::size_t i = 0; i < row.size(); ++n) {
        auto d = text::decode_at(row, i);
        if (n >= width) return false;
        if (!is_blank_mark(d.ch) && !palette.index_of(d.ch)) return false;
        i += d.len;
    }
    return n == width;
}

namespace {

std::string unknown_key_fix(char32_t c, const Palette& palette) {
    auto ch = text::encode(c);
    auto sugg = palette.suggest_keys(c);
    constexpr std::string_view kRemember =
        "Remember: lowercase is the shade, uppercase is the bright version of the same color.";
    if (!sugg.empty()) {
        std::string list;
        for (char32_t k : sugg) {
            if (!list.empty()) list += " or ";
            // The lookup is dereferenced unchecked, so `suggest_keys` must return keys that this
            // palette holds.
            list += fmt::format("`{}` ({})", text::encode(k), palette.entries[*palette.index_of(k)].name);
        }
        return fmt::format("`{}` is not in the `{}` palette — did you mean {}? {}", ch, palette.name,
                           list, kRemember);
    }
    return fmt::format("`{}` is not in the `{}` palette. Valid keys: {} (and `.` for transparent). {}",
                       ch, palette.name, palette.keys_text(), kRemember);
}

// One claimed line. `text` is a view, so the characters behind it must stay alive until the second
// pass has read them; `number` is the source line that findings point to.
struct Row {
    std::string_view text;
    std::uint32_t number;
};

} // namespace

// Expects the cursor on the line after the header. A missing name returns nothing with the cursor
// unmoved; a refused pixel charge returns nothing after the rows have been passed over.
std::optional<Sprite> read_sprite(ParseContext& ctx, const SourceLine& header, std::uint16_t doc_width,
                                  std::uint16_t doc_height, bool size_declared, const Palette& palette) {
    auto hspan = SourceSpan::of_line(header.number);
    auto w = text::words(clean(header.text));
    if (w.size() < 2) {
        ctx.add(LintCode::E209, Severity::Error, hspan, "this sprite has no name",
                "write `sprite <name> 16x16`, e.g. `sprite idle 16x16`");
        return std::nullopt;
    }
    std::string name(w[1]);
    auto clipped = clip(name);
    // The outcome does not stop the read: a sprite with an unusable name is still built under that
    // name.
    check_name(ctx, name, hspan);
    std::optional<std::pair<std::uint32_t, std::uint32_t>> declared;
    // A third word counts as a size when it starts with a digit; otherwise it is passed over
    // without a finding here.
    if (w.size() >= 3 && text::is_digit(static_cast<unsigned char>(w[2][0]))) {
        auto r = parse_size(w[2]);
        if (r.ok()) {
            declared = std::pair<std::uint32_t, std::uint32_t>{r.width, r.height};
        } else {
            // `declared` stays empty after a bad size, so the document size is used next, or
            // failing that the size of the drawing.
            auto mf = size_issue(w[2], r.kind, fmt::format("sprite {} 16x16", clipped));
            ctx.add(LintCode::E004, Severity::Error, hspan, std::move(mf.message), std::move(mf.fix));
        }
    }
    if (!declared && size_declared) declared = std::pair<std::uint32_t, std::uint32_t>{doc_width, doc_height};

    // Lenient and strict reading pad and crop alike; they differ in the severity and in whether
    // the finding is marked as repaired.
    const Severity row_sev = ctx.lenient ? Severity::Warning : Severity::Error;
    const bool repaired = ctx.lenient;
    std::vector<Row> rows;
    std::uint32_t W = 0, H = 0;
    if (declared) {
        W = declared->first;
        H = declared->second;
        std::uint32_t last_row_line = 0;
        // With a known height, blank lines between rows are skipped and not counted. Lines of the
        // wrong length are still taken, to be padded or cropped later.
        while (rows.size() < H && !ctx.at_end()) {
            const auto& line = ctx.current();
            auto t = clean(line.text);
            if (t.empty()) {
                ++ctx.cursor;
                continue;
            }
            // The fit test lets a row win over a keyword: `anim` in a 4-wide sprite is a row if a,
            // n, i and m are all palette keys.
            if (ends_block(line_keyword(line.text)) && !row_fits(t, W, palette)) break;
            rows.push_back({t, line.number});
            last_row_line = line.number;
            ++ctx.cursor;
        }
        if (rows.size() < H) {
            SourceSpan span = !rows.empty()  ? SourceSpan{last_row_line, 1, 0}
                              : ctx.at_end() ? SourceSpan{0, 0, 0}
                                             : SourceSpan{ctx.current().number, 1, 0};
            if (rows.empty() && ctx.at_end()) span = {0, 0, 0};
            auto n = static_cast<std::uint32_t>(rows.size());
            ctx.add(LintCode::E103, row_sev, span,
                    fmt::format("sprite `{}` is {} rows tall but only {} row(s) were drawn", name, H, n),
                    fmt::format("add {} more row(s) of exactly {} characters each, or change the "
                                "sprite's declared height to {}",
                                H - n, W, n),
                    repaired);
        }
        // Extra rows are consumed and counted but not stored. The fit test is strict here, since a
        // line past the full height may belong to something else. After a sprite that came up
        // short this loop takes nothing, because the line that stopped the first loop did not fit.
        std::uint64_t surplus = 0;
        std::uint32_t last_surplus = 0;
        while (!ctx.at_end()) {
            const auto& line = ctx.current();
            auto t = clean(line.text);
            if (t.empty() || !row_fits(t, W, palette)) break;
            ++surplus;
            last_surplus = line.number;
            ++ctx.cursor;
        }
        if (surplus > 0)
            ctx.add(LintCode::E104, row_sev, SourceSpan{last_surplus, 1, 0},
                    fmt::format("sprite `{}` is {} rows tall but {} row(s) were drawn", name, H, H + surplus),
                    fmt::format("delete the last {} row(s), or declare the sprite as {}x{}", surplus, W,
                                H + surplus),
                    repaired);
    } else {
        // With no size to go by, the drawing sets it, and a blank line ends the block instead of
        // being skipped.
        std::uint64_t widest = 0, count = 0;
        while (!ctx.at_end()) {
            const auto& line = ctx.current();
            auto t = clean(line.text);
            if (t.empty() || ends_block(line_keyword(line.text))) break;
            ++count;
            // Storage stops at the limit but counting and the cursor go on, so the message gives
            // the true height and the leftover rows are not read as other content.
            if (rows.size() < kMaxCanvasSide) {
                rows.push_back({t, line.number});
            }
            widest = std::max<std::uint64_t>(widest, text::char_count(t));
            ++ctx.cursor;
        }
        if (widest > kMaxCanvasSide || count > kMaxCanvasSide) {
            std::vector<std::string> parts;
            if (widest > kMaxCanvasSide)
                parts.push_back(fmt::format("cut every row to at most {} characters (the widest has {})",
                                            kMaxCanvasSide, widest));
            if (count > kMaxCanvasSide)
                parts.push_back(fmt::format("cut it to at most {} rows (it has {})", kMaxCanvasSide, count));
            std::string joined = parts[0];
            if (parts.size() > 1) joined += " and " + parts[1];
            ctx.add(LintCode::E004, Severity::Error, hspan,
                    fmt::format("sprite `{}` is drawn {} pixels wide and {} tall, but a sprite is at "
                                "most {}x{}",
                                clipped, widest, count, kMaxCanvasSide, kMaxCanvasSide),
                    fmt::format("{} — pixel art reads best at 16x16 to 64x64; then declare it with "
                                "`size WxH` after the header",
                                joined));
        }
        // Clamping keeps both sides small enough for the 16-bit casts below. A block with no rows
        // gives 0 by 0.
        W = static_cast<std::uint32_t>(std::min<std::uint64_t>(widest, kMaxCanvasSide));
        H = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, kMaxCanvasSide));
    }

    // Charged once the rows are consumed and before the grid is allocated, so a refused sprite
    // costs no memory and leaves the cursor at the following block.
    if (!ctx.charge_pixels(W, H, clipped, hspan)) return std::nullopt;
    Sprite sprite{name, Grid(static_cast<std::uint16_t>(W), static_cast<std::uint16_t>(H)), hspan};
    for (std::uint32_t r = 0; r < rows.size() && r < H; ++r) {
        const auto& row = rows[r];
        auto n = text::char_count(row.text);
        auto rspan = SourceSpan{row.number, 1, 0};
        if (n < W)
            ctx.add(LintCode::E101, row_sev, rspan,
                    fmt::format("this row has {} cells, but the sprite is {} wide", n, W),
                    fmt::format("add {} more character(s) to this row — pad with `.` for transparent", W - n),
                    repaired);
        else if (n > W)
            ctx.add(LintCode::E102, row_sev, rspan,
                    fmt::format("this row has {} cells, but the sprite is {} wide", n, W),
                    fmt::format("remove {} character(s) from this row", n - W), repaired);
        bool space_seen = false;
        std::uint32_t x = 0;
        // Stops at the sprite's width, so characters cut off by the crop raise no unknown-key
        // findings.
        for (std::size_t i = 0; i < row.text.size() && x < W; ++x) {
            auto d = text::decode_at(row.text, i);
            i += d.len;
            // Reported once per row, however many spaces it has.
            if (d.ch == ' ' && !space_seen) {
                space_seen = true;
                ctx.add(LintCode::E106, row_sev, rspan, "this row uses spaces for empty pixels",
                        "write `.` for a transparent pixel, never a space", repaired);
            }
            if (is_blank_mark(d.ch)) continue;
            if (auto idx = palette.index_of(d.ch)) {
                sprite.grid.set(x, r, *idx);
                continue;
            }
            // The column is one-based and counts characters. The cell is left unset, which makes
            // it transparent.
            ctx.add(LintCode::E105, row_sev, SourceSpan{row.number, x + 1, 1},
                    fmt::format("unknown color key `{}` at column {}", text::encode(d.ch), x + 1),
                    unknown_key_fix(d.ch, palette), repaired);
        }
    }
    return sprite;
}

} // namespace mosaikon::parse
