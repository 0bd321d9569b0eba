/*
 * Turns the strings and numbers of a JsonDoc into a ZelnDocument plus its findings. Character rows
 * become grids of palette indices first, then the effect and transform words of the animations are
 * looked up in tables. One ParseContext spans the whole conversion and holds both the findings and
 * the pixel budget, so sprites listed earlier are charged earlier. An unknown key, effect or
 * transform adds a finding and is left out while the rest is still converted, and validation runs
 * last over what was built.
 */
#include "mosaikon/json_mode.hpp"

#include "mosaikon/parse.hpp"
#include "mosaikon/sprite_block.hpp"
#include "mosaikon/text.hpp"
#include "mosaikon/validate.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace mosaikon {

namespace {

// Words are matched exactly, so `flip=H` or `rot=45` finds nothing. The E205 advice lists its
// words from this same table, so a row added here is both accepted and advertised.
const std::pair<std::string_view, Transform> kJsonOps[] = {
    {"dim", Transform::dim()},
    {"lit", Transform::lit()},
    {"flip=h", Transform::flip(FlipAxis::Horizontal)},
    {"flip=v", Transform::flip(FlipAxis::Vertical)},
    {"rot=90", Transform::rotate(Rotation::Deg90)},
    {"rot=180", Transform::rotate(Rotation::Deg180)},
    {"rot=270", Transform::rotate(Rotation::Deg270)},
};

// Sets `loaded` to false when the budget refuses the sprite; the grid is then 0x0 and the caller
// must not put it in the document.
Sprite read_sprite(const JsonSprite& js, const Palette& palette, ParseContext& ctx, bool& loaded) {
    std::size_t widest = 0;
    for (const auto& r : js.rows) widest = std::max(widest, text::char_count(r));
    const std::size_t tall = js.rows.size();
    if (widest > kMaxCanvasSide || tall > kMaxCanvasSide)
        ctx.add(LintCode::E004, Severity::Error, {},
                fmt::format("sprite `{}` is {} pixels wide and {} tall, but a sprite is at most {}x{}",
                            parse::clip(js.name), widest, tall, kMaxCanvasSide, kMaxCanvasSide),
                fmt::format("send at most {} rows of at most {} characters each", kMaxCanvasSide, kMaxCanvasSide));
    // An oversized sprite is reported above but still read, cropped to the limit. The lower bound
    // of 1 gives a sprite without rows a single transparent cell.
    auto w = static_cast<std::uint16_t>(std::clamp<std::size_t>(widest, 1, kMaxCanvasSide));
    auto h = static_cast<std::uint16_t>(std::clamp<std::size_t>(tall, 1, kMaxCanvasSide));
    // The reply's drawings share the document's pixel budget, as text replies do.
    loaded = ctx.charge_pixels(w, h, parse::clip(js.name), {});
    Sprite s{js.name, Grid(loaded ? w : 0, loaded ? h : 0), {}};
    if (!loaded) return s;
    // With no rows, h is 1 but tall is 0; the second test keeps js.rows[0] from being read.
    for (std::uint32_t y = 0; y < h && y < tall; ++y) {
        const auto& row = js.rows[y];
        // x counts characters while i counts bytes: after a three-byte character, i is 3 and x is
        // 1. Since x advances in the loop header, `continue` still moves on to the next cell.
        std::uint32_t x = 0;
        for (std::size_t i = 0; i < row.size() && x < w; ++x) {
            auto d = text::decode_at(row, i);
            i += d.len;
            // The grid starts out transparent, so blank marks and unknown keys need no write and
            // short rows stay clear on the right.
            if (parse::is_blank_mark(d.ch)) continue;
            if (auto idx = palette.index_of(d.ch)) {
                s.grid.set(x, y, *idx);
                continue;
            }
            ctx.add(LintCode::E105, Severity::Error, {},
                    fmt::format("sprite `{}` row {} uses `{}`, which is not in the `{}` palette", js.name, y + 1,
                                text::encode(d.ch), palette.name),
                    fmt::format("valid keys are: {} (and `.`)", palette.keys_text()));
        }
    }
    return s;
}

} // namespace

std::pair<ZelnDocument, Issues> JsonDoc::to_document(const Palette& palette, std::uint16_t width,
                                                     std::uint16_t height) const {
    ZelnDocument doc;
    doc.version = 1;
    doc.width = width;
    doc.height = height;
    doc.palette = palette;
    // A fresh context for each call, so the budget is not carried over from an earlier conversion.
    ParseContext ctx;
    for (const auto& js : sprites) {
        bool loaded = false;
        auto s = read_sprite(js, palette, ctx, loaded);
        if (loaded) doc.sprites.push_back(std::move(s));
    }
    // Asked after the loop, when every sprite has been charged, so the budget finding is added at
    // most once.
    if (auto e011 = parse::pixel_budget_issue(ctx)) ctx.issues.push_back(std::move(*e011));

    std::string effect_words;
    for (const auto& e : kEffects) effect_words += (effect_words.empty() ? "" : ", ") + std::string(e.word);
    std::string op_words;
    for (const auto& [w, t] : kJsonOps) op_words += (op_words.empty() ? "" : ", ") + std::string(w);

    for (const auto& ja : anims) {
        Anim a;
        a.name = ja.name;
        a.mode = parse_anim_mode(ja.mode).value_or(AnimMode::Loop);
        // An explicit 0 is raised to 1 ms; only a missing value takes the default.
        a.each_ms = ja.each_ms ? std::max<std::uint32_t>(*ja.each_ms, 1) : kDefaultEachMs;
        for (const auto& jt : ja.tweens) {
            auto effect = parse_tween_effect(jt.effect);
            if (!effect) {
                ctx.add(LintCode::E207, Severity::Error, {}, fmt::format("`{}` is not an effect", jt.effect),
                        "effects: " + effect_words);
                // An unknown effect drops the whole tween, whereas an unknown transform below
                // drops just that word and keeps its step.
                continue;
            }
            Tween t;
            t.sprite = jt.sprite;
            t.effect = *effect;
            t.frames = jt.frames ? std::clamp<std::uint32_t>(*jt.frames, 1, kMaxTweenFrames) : info(*effect).frames;
            t.amount = jt.amount.value_or(info(*effect).amount);
            a.items.emplace_back(std::move(t));
        }
        // Steps are appended after all tweens of the animation, whatever order the reply gave them
        // in.
        for (const auto& js : ja.steps) {
            Placement p{js.sprite, {}, js.dx, js.dy, {}};
            for (const auto& op : js.ops) {
                bool found = false;
                for (const auto& [w, t] : kJsonOps)
                    if (op == w) {
                        p.transforms.push_back(t);
                        found = true;
                        break;
                    }
                if (!found)
                    ctx.add(LintCode::E205, Severity::Error, {}, fmt::format("`{}` is not a transform", op),
                            "in JSON mode the transforms are: " + op_words);
            }
            a.items.emplace_back(Step{{std::move(p)}, js.ms, {}});
        }
        doc.anims.push_back(std::move(a));
    }
    // Runs on the finished document, so its findings follow those of the conversion in the same
    // list.
    validate::validate_document(doc, ctx.issues);
    return {std::move(doc), std::move(ctx.issues)};
}

} // namespace mosaikon
