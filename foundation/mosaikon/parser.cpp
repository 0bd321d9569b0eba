/*
 * Turns the lines of a ParseContext into a ZelnDocument in one forward pass over a shared cursor.
 * parse_document reads the header, then picks a reader by each line's keyword, and problems become
 * findings in ctx.issues while the pass goes on. Order in the document matters: a sprite or
 * drawing is read with the size and palette known at that point, and a drawing also gets the
 * sprites read so far. Checks that need the whole document run after the loop.
 */
#include "mosaikon/parser.hpp"

#include "mosaikon/draw_block.hpp"
#include "mosaikon/sprite_block.hpp"
#include "mosaikon/text.hpp"

#include <fmt/format.h>

namespace mosaikon::parse {

namespace {

std::string keyword_list_fix() { return fmt::format("lines start with one of: {}", kKeywordList); }

void skip_blank(ParseContext& ctx) {
    while (!ctx.at_end() && is_blank(ctx.current().text)) ++ctx.cursor;
}

// Steps past the first line when it is a `mosaikon` line. If another keyword comes first, the
// cursor stays on it so that the main loop reads it as content. If the first word is no keyword at
// all, the rest of the input is given up.
void read_header(ParseContext& ctx) {
    skip_blank(ctx);
    if (ctx.at_end()) {
        ctx.add(LintCode::E009, Severity::Error, SourceSpan::of_line(1), "the document is empty",
                "a document is `mosaikon 1`, then `size`, `palette`, `sprite`, `anim`");
        return;
    }
    const auto& line = ctx.current();
    auto span = SourceSpan::of_line(line.number);
    auto kw = line_keyword(line.text);
    if (kw == "mosaikon") {
        ++ctx.cursor;
        auto w = text::words(text::trim(line.text));
        std::uint32_t version = 0;
        // A missing or unreadable number is a repaired warning, and reading goes on as for version
        // 1. A readable number other than 1 is an error, but the body is still parsed.
        if (w.size() < 2 || !text::parse_u32(w[1], version)) {
            ctx.add(LintCode::E002, Severity::Warning, span, "the header has no version number",
                    "write `mosaikon 1`", true);
        } else if (version != 1) {
            ctx.add(LintCode::E002, Severity::Error, span,
                    fmt::format("this is mosaikon format {}, but this build speaks {}", version, 1),
                    "write `mosaikon 1`");
        }
        return;
    }
    if (ends_block(kw)) {
        // A forgotten header counts as a repairable slip if a `sprite` line occurs anywhere in the
        // input; without one it is an error.
        bool has_sprite = false;
        for (const auto& l : ctx.lines)
            if (line_keyword(l.text) == "sprite") {
                has_sprite = true;
                break;
            }
        ctx.add(LintCode::E001, has_sprite ? Severity::Warning : Severity::Error, span,
                "missing the `mosaikon 1` header line",
                "the first line of the document must be exactly `mosaikon 1`", has_sprite);
        return;
    }
    // Throws away earlier findings, such as parse_reply's notes about fences, so that E010 is not
    // buried among remarks on text that is no document.
    ctx.issues.clear();
    ctx.add(LintCode::E010, Severity::Error, SourceSpan{0, 0, 0},
            "this is not a mosaikon document (first line must be `mosaikon 1`)",
            "if it is meant to be one, make `mosaikon 1` its first line, followed by `size 16x16`, a "
            "`sprite <name>` line with its rows, and an `anim` — no other kind of file can be read as one");
    // With the cursor at the end, the main loop stops at once and no line is reported as stray.
    ctx.cursor = ctx.lines.size();
}

// Reads rows until a keyword line or the end of input. A named palette supplies the starting
// entries, which the rows below it can replace or extend; a bare `palette` line starts from none.
void read_palette(ParseContext& ctx, ZelnDocument& doc, const SourceLine& line) {
    auto span = SourceSpan::of_line(line.number);
    auto w = text::words(clean(line.text));
    Palette pal = w.size() >= 2 ? palette::resolve(w[1], span, ctx.issues) : Palette("custom", {});
    while (!ctx.at_end()) {
        const auto& row = ctx.current();
        if (is_blank(row.text)) {
            ++ctx.cursor;
            continue;
        }
        // Leaves the cursor on the keyword line, since the main loop still has to read it.
        if (ends_block(line_keyword(row.text))) break;
        ++ctx.cursor;
        // Trimmed but not passed through clean(), which would take the colour for a comment and
        // cut `R #ff4d6a red` down to `R`.
        auto trimmed = text::trim(row.text);
        if (auto e = parse_palette_entry(trimmed)) {
            // A key that already exists is replaced in place, so its index and the order of the
            // other entries stay the same.
            if (auto at = pal.index_of(e->key))
                pal.entries[*at] = std::move(*e);
            else
                pal.entries.push_back(std::move(*e));
            // Runs after each row, not once at the end, because the next row's index_of must see
            // this key; otherwise a repeated key would be appended a second time.
            pal.reindex();
        } else if (ctx.stray(row.number, true)) {
            ctx.add(LintCode::E006, Severity::Error, SourceSpan::of_line(row.number),
                    fmt::format("`{}` is not a palette entry", clip(trimmed)),
                    "each color is `<key> #rrggbb <name>` — one alphanumeric key, a hex color, and a name, "
                    "e.g. `R #ff4d6a red`");
        }
    }
    // Reached when no row under a bare `palette` line could be read. The aurora fallback gives
    // later sprites colours to look up despite the error.
    if (pal.entries.empty()) {
        ctx.add(LintCode::E006, Severity::Error, span, "the palette has no colors in it",
                "either name a builtin (`palette aurora`) or list colors under `palette` — builtins: aurora, "
                "pico8, sweetie, gameboy, grays");
        doc.palette = palette::aurora();
        return;
    }
    doc.palette = std::move(pal);
}

void read_meta(ZelnDocument& doc, const SourceLine& line) {
    auto t = clean(line.text);
    auto w = text::words(t);
    if (w.size() < 2) return;
    // Works by pointer distance, so the words have to be views into t and not copies. Slicing the
    // original text instead of joining words keeps the spacing inside the value: `meta Title My
    // Cat` stores `My  Cat` under `title`.
    auto rest = text::trim(t.substr(static_cast<std::size_t>(w[0].data() + w[0].size() - t.data())));
    auto key_end = static_cast<std::size_t>(w[1].data() + w[1].size() - rest.data());
    auto value = text::trim(rest.substr(key_end));
    // Tested before the quotes come off, so `meta title` is ignored while a value of two bare
    // quotes is stored as an empty text.
    if (value.empty()) return;
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    while (!value.empty() && value.front() == '\'') value.remove_prefix(1);
    while (!value.empty() && value.back() == '\'') value.remove_suffix(1);
    // Keys are lower-cased, so `Title` and `title` share one slot and the later line wins.
    doc.meta[text::ascii_lower(w[1])] = std::string(value);
}

} // namespace

ZelnDocument parse_document(ParseContext& ctx) {
    ZelnDocument doc;
    read_header(ctx);
    std::optional<std::pair<std::uint16_t, std::uint16_t>> declared;
    // Both helpers look at declared when called, not when defined, so they follow each `size` line
    // and also the size inferred after the loop.
    auto default_w = [&] { return declared ? declared->first : std::uint16_t{16}; };
    auto default_h = [&] { return declared ? declared->second : std::uint16_t{16}; };

    while (true) {
        skip_blank(ctx);
        if (ctx.at_end()) break;
        // This is a reference into ctx.lines, which the block readers receive along with ctx; the
        // vector must not be resized while a block is being read.
        const auto& line = ctx.current();
        // Advances before the dispatch, so a block reader starts on the row after its keyword
        // line, and a line that nobody handles cannot stall the loop.
        ++ctx.cursor;
        auto span = SourceSpan::of_line(line.number);
        auto kw = line_keyword(line.text);
        if (kw == "size") {
            auto w = text::words(clean(line.text));
            std::string_view word = w.size() >= 2 ? w[1] : std::string_view{};
            auto r = parse_size(word);
            if (r.ok()) {
                // A later valid `size` line takes over for the blocks after it; an unreadable one
                // leaves the previous size in force.
                declared = std::pair{r.width, r.height};
            } else {
                auto mf = size_issue(word, r.kind, "size 16x16");
                ctx.add(LintCode::E004, Severity::Error, span, std::move(mf.message), std::move(mf.fix));
            }
        } else if (kw == "palette") {
            read_palette(ctx, doc, line);
        } else if (kw == "meta") {
            read_meta(doc, line);
        } else if (kw == "sprite") {
            if (auto s = read_sprite(ctx, line, default_w(), default_h(), declared.has_value(), doc.palette))
                doc.sprites.push_back(std::move(*s));
        } else if (kw == "draw") {
            if (auto s = read_draw_block(ctx, line, default_w(), default_h(), doc.sprites, doc.palette))
                doc.sprites.push_back(std::move(*s));
        } else if (kw == "anim") {
            if (auto a = parse_anim(ctx, line, doc.palette)) doc.anims.push_back(std::move(*a));
        } else if (kw == "mosaikon") {
            // A repeated header line is ignored.
        } else if (kw == "step" || kw == "tween") {
            ctx.add(LintCode::E003, Severity::Error, span, fmt::format("`{}` outside any anim", kw),
                    "put step/tween lines under an `anim <name>` line, indented or not");
        } else if (ctx.stray(line.number, false)) {
            // Stray lines here are repaired warnings, while bad palette rows are errors, yet both
            // draw on the same allowance of five quoted lines.
            ctx.add(LintCode::E003, Severity::Warning, span,
                    fmt::format("don't know what to do with `{}`", clip(text::trim(line.text))),
                    fmt::format("{} — and the reply should contain nothing but the document", keyword_list_fix()),
                    true);
        }
    }

    if (ctx.stray_more > 0) {
        bool err = ctx.stray_more_is_error;
        // Stands for the stray lines beyond the quoted five and points at the first of them. It
        // counts as repaired unless a bad palette row was among them.
        ctx.add(LintCode::E003, err ? Severity::Error : Severity::Warning,
                SourceSpan::of_line(ctx.stray_first_line),
                fmt::format("…and {} more line(s) that are not part of the document (lines {} to {}), not quoted",
                            ctx.stray_more, ctx.stray_first_line, ctx.stray_last_line),
                fmt::format("delete every line that is not part of the document — {}", keyword_list_fix()), !err);
    }
    if (auto e011 = pixel_budget_issue(ctx)) ctx.issues.push_back(std::move(*e011));
    // Without a valid `size` line the first drawing sets the document size. That is not done when
    // an E004 sits on that drawing's own line, because its grid size is then no evidence of what
    // was meant, and the 16x16 default stays.
    if (!doc.sprites.empty() && !declared) {
        const auto& first = doc.sprites.front();
        bool bad_header = false;
        for (const auto& i : ctx.issues)
            if (i.code == LintCode::E004 && i.span == first.span) bad_header = true;
        if (!bad_header) {
            ctx.add(LintCode::E007, Severity::Warning, SourceSpan::of_line(1),
                    fmt::format("no `size` line; inferred {}x{} from the drawings", first.grid.width,
                                first.grid.height),
                    fmt::format("add `size {}x{}` after the header — with a declared size, a dropped row is "
                                "caught; without one, it is invisible",
                                first.grid.width, first.grid.height),
                    true);
            declared = std::pair{first.grid.width, first.grid.height};
        }
    }
    // Held back when an error is already recorded, since that error may be why nothing was
    // defined.
    if (doc.sprites.empty() && doc.anims.empty() && error_count(ctx.issues) == 0) {
        ctx.add(LintCode::E009, Severity::Error, SourceSpan::of_line(1),
                "this document defines no sprites and no anims",
                "draw something: `sprite <name> 16x16` followed by 16 rows of color keys, then `anim idle loop` "
                "and a `step <name>` line");
    }
    doc.width = default_w();
    doc.height = default_h();
    return doc;
}

} // namespace mosaikon::parse
