/*
 * Reduces sprites and baked animations to plain numbers, then words those numbers as advice.
 * measure_document measures the sprites first and goes on to bake and measure the anims only if
 * the budget check passes. The notes methods read nothing but the fields that measure filled in,
 * so the grids, frames and palette are no longer needed by then. Both notes methods return early
 * for a hopeless case and give a summary line only when there is nothing to complain about.
 */
#include "mosaikon/measure.hpp"

#include "mosaikon/budget.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace mosaikon {

namespace {

// Percentages round to the nearest whole number, ties to even.
std::string pct(float share) { return fmt::format("{:.0f}", std::nearbyint(static_cast<double>(share * 100.0f))); }
// Keeps one decimal by rounding tenths of a percent: a share of 0.0042 becomes 4.2, rounds to 4
// and prints as 0.4.
std::string pct1(float share) { return fmt::format("{:.1f}", std::nearbyint(static_cast<double>(share * 1000.0f)) / 10.0); }

} // namespace

// Works on pairs of frames that follow each other on screen, taken from the play order and not
// from storage order. For each pair it finds the share of changed cells and the shared silhouette,
// then keeps the mean, the largest change and the smallest overlap.
MotionMeasure MotionMeasure::measure(const BakedAnim& anim) {
    MotionMeasure m;
    m.name = anim.name;
    m.frames = anim.frames.size();
    m.total_ms = anim.total;
    auto order = anim.play_order();
    std::vector<std::pair<std::size_t, std::size_t>> steps;
    // Writing the test as i + 1 < size keeps an empty order from wrapping the unsigned size below
    // zero.
    for (std::size_t i = 0; i + 1 < order.size(); ++i) steps.emplace_back(order[i], order[i + 1]);
    // Modes other than Once also jump from the last frame back to the first, so that seam is
    // measured as well. An order of 0, 1, 2 gives three steps when it repeats and two when it
    // plays once.
    if (order.size() > 1 && anim.mode != AnimMode::Once) steps.emplace_back(order.back(), order.front());
    float sum = 0;
    for (auto [ai, bi] : steps) {
        const auto& a = anim.frames[ai].grid;
        const auto& b = anim.frames[bi].grid;
        bool same = a.width == b.width && a.height == b.height;
        std::size_t n = std::min(a.cells.size(), b.cells.size());
        // These starting values stand when the two grids differ in size: such a step counts as a
        // full change with no overlap.
        float change = 1;
        float overlap = 0;
        if (same) {
            // A recoloured cell raises diff but still counts in both, so change sees colour while
            // overlap sees only the silhouette. With 6 cells drawn in both frames and 14 drawn in
            // at least one, the overlap is 6/14, about 0.43.
            std::size_t diff = 0, both = 0, either = 0;
            for (std::size_t i = 0; i < n; ++i) {
                bool da = a.cells[i] != kTransparent, db = b.cells[i] != kTransparent;
                diff += a.cells[i] != b.cells[i];
                both += da && db;
                either += da || db;
            }
            if (n != 0) change = static_cast<float>(diff) / static_cast<float>(n);
            // Two fully transparent grids count as overlapping completely, which also avoids
            // dividing by zero.
            overlap = either == 0 ? 1.0f : static_cast<float>(both) / static_cast<float>(either);
        }
        sum += change;
        m.max_change = std::max(m.max_change, change);
        m.min_overlap = std::min(m.min_overlap, overlap);
    }
    // Without steps, the mean is 0, the largest change stays 0 and the smallest overlap stays 1,
    // so a single frame sets off none of the change or overlap notes.
    m.mean_change = steps.empty() ? 0.0f : sum / static_cast<float>(steps.size());
    // Comparing neighbours is enough, because equality carries along the chain. A lone frame is
    // not called identical, since notes has its own message for it.
    m.identical = anim.frames.size() >= 2;
    for (std::size_t i = 0; m.identical && i + 1 < anim.frames.size(); ++i)
        m.identical = anim.frames[i].grid == anim.frames[i + 1].grid;
    // This is an average over the whole anim: 4 frames in 480 ms give about 8.3. A zero total
    // yields 0 instead of a division by zero.
    m.fps = m.total_ms == 0 ? 0.0f
                            : static_cast<float>(m.frames) * 1000.0f / static_cast<float>(m.total_ms);
    if (!anim.frames.empty()) {
        // The minimum starts from a real frame, because the field's default of 0 would win against
        // every duration.
        m.min_frame_ms = anim.frames[0].duration;
        for (const auto& f : anim.frames) m.min_frame_ms = std::min(m.min_frame_ms, f.duration);
    }
    return m;
}

// Each threshold is tested on the stored shares, which run from 0 to 1. The groups of checks are
// independent, so one anim can be told both that its frames barely overlap and that it plays too
// fast.
std::vector<std::string> MotionMeasure::notes() const {
    if (identical)
        return {fmt::format("Anim `{}` has {} frames but they are all PIXEL-IDENTICAL — on screen it is a frozen still "
                            "image. Give the frames a transform (`step body[dim]`, `step body@0,-1`) or replace them "
                            "with one `tween body bob` line.",
                            name, frames)};
    std::vector<std::string> out;
    const bool moving = frames >= 2;
    if (frames == 1)
        out.push_back(fmt::format("Anim `{}` is a single frame — it cannot move. Add a second step, or a `tween`.", name));
    else if (moving && min_overlap < 0.35f)
        out.push_back(fmt::format(
            "Anim `{}` has consecutive frames that barely overlap ({}% of the shape is shared). These are not the "
            "same character moving — they are DIFFERENT DRAWINGS FLICKERING. This happens when the parts of one "
            "character (a cap and a stem, a head and a body) are drawn as separate sprites and put in separate "
            "steps. A step is a FRAME IN TIME, not a layer. Draw the entire character in ONE sprite, and animate "
            "that one sprite.",
            name, pct(min_overlap)));
    // One decimal is needed here: a share of 0.004 would print as 0% with pct, but prints as 0.4%
    // with pct1. A mean of exactly 0 is left out.
    if (mean_change > 0 && mean_change < 0.01f)
        out.push_back(fmt::format("Anim `{}` changes only {}% of its pixels per frame — the motion is so small it will "
                                  "be invisible. Move by whole pixels: `amount=2` on a tween, not 1.",
                                  name, pct1(mean_change)));
    if (max_change > 0.6f)
        out.push_back(fmt::format("Anim `{}` has a frame where {}% of the pixels change at once — the sprite will "
                                  "appear to teleport or flicker. Consecutive frames should share most of their "
                                  "silhouette.",
                                  name, pct(max_change)));
    // Too fast and too slow exclude each other. The slow branch looks at the shortest frame, so a
    // single frame of 500 ms or less is enough to avoid it. The closing summary depends on out
    // being empty, so any new check must come before this chain.
    if (fps > 30.0f)
        out.push_back(fmt::format("Anim `{}` runs at {:.0f} frames per second — far too fast to see. Pixel animation "
                                  "reads best at 6–12 fps; use `each 120ms`.",
                                  name, static_cast<double>(fps)));
    else if (moving && min_frame_ms > 500)
        out.push_back(fmt::format("Anim `{}` never shows a frame for less than {}ms — every frame lingers, so it plays "
                                  "like a slideshow. Keep the long holds, but make the moving frames short: `step pose "
                                  "120ms`, or `each 120ms`.",
                                  name, min_frame_ms));
    else if (out.empty())
        out.push_back(fmt::format("Anim `{}` moves: {} frames, {}ms, {}% of pixels changing per frame.", name, frames,
                                  total_ms, pct(mean_change)));
    return out;
}

// Fills all the fields in one go from the grid and its palette. Cells hold palette indexes or
// kTransparent, and an index may lie beyond the palette, so the steps that look up a colour guard
// against that.
SpriteMeasure SpriteMeasure::measure(const Sprite& sprite, const Palette& palette) {
    const auto& g = sprite.grid;
    SpriteMeasure m;
    m.name = sprite.name;
    m.width = g.width;
    m.height = g.height;
    const std::size_t area = g.cells.size();
    // The limit is on area, not on side length: 5 by 7 is 35 cells and tiny, while 6 by 6 is not.
    m.tiny = area < 36;
    std::size_t drawn = 0;
    for (auto c : g.cells) drawn += c != kTransparent;
    m.empty = drawn == 0;
    m.fill = area == 0 ? 0.0f : static_cast<float>(drawn) / static_cast<float>(area);

    auto used = g.colors_used();
    m.colors = used.size();
    // With 256 slots, any 8-bit cell value can be used as an index without a check.
    std::vector<bool> in_use(256, false), counted(256, false);
    for (auto u : used) in_use[u] = true;
    for (auto u : used) {
        // The twin tables run parallel to the entries, so an index past the palette must be
        // skipped before they are read. The counted flag keeps a pair from scoring twice: a sprite
        // using both `g` and `G` adds 1 to shaded, not 2.
        if (counted[u] || u >= palette.entries.size()) continue;
        auto twin = palette.darker[u] ? palette.darker[u] : palette.brighter[u];
        if (twin && in_use[*twin] && !counted[*twin]) {
            ++m.shaded;
            counted[u] = counted[*twin] = true;
        }
    }

    auto pieces = g.pieces();
    m.pieces = pieces.size();
    m.lone = static_cast<std::size_t>(std::count(pieces.begin(), pieces.end(), 1u));
    // Takes the first piece as the largest, so it depends on pieces() listing sizes in descending
    // order. The drawn test also keeps front() away from an empty list.
    m.biggest = drawn == 0 ? 0.0f : static_cast<float>(pieces.front()) / static_cast<float>(drawn);
    m.cut_edges = g.cut_edges();

    // Each cell in the left half is compared with its mirror on the right. Pairs that are
    // transparent on both sides are skipped, so wide empty margins don't make a lopsided shape
    // look symmetric. In a width of 5, columns 0 and 1 meet 4 and 3, and the middle column is
    // ignored.
    std::size_t counting = 0, matching = 0;
    for (std::uint32_t y = 0; y < g.height; ++y)
        for (std::uint32_t x = 0; x < g.width / 2u; ++x) {
            auto a = g.at(x, y), b = g.at(g.width - 1u - x, y);
            if (a == kTransparent && b == kTransparent) continue;
            ++counting;
            matching += a == b;
        }
    m.symmetry = (counting == 0 || g.width < 2 || g.height == 0)
                     ? 1.0f
                     : static_cast<float>(matching) / static_cast<float>(counting);

    if (!m.empty) {
        // The box starts inside out and closes around the drawn cells. It only means something if
        // there is at least one, hence the test on empty above.
        std::uint32_t lx = g.width, ty = g.height, rx = 0, by = 0;
        for (std::uint32_t y = 0; y < g.height; ++y)
            for (std::uint32_t x = 0; x < g.width; ++x)
                if (g.at(x, y) != kTransparent)
                    lx = std::min(lx, x), rx = std::max(rx, x), ty = std::min(ty, y), by = std::max(by, y);
        m.touches_border = lx == 0 || ty == 0 || rx == g.width - 1u || by == g.height - 1u;
    }

    auto lum = [&](std::uint8_t i) { return palette.entries[i].color.luminance(); };
    if (!palette.entries.empty() && !m.empty) {
        // The darkest colour is picked from the whole palette, not from the colours in use, and a
        // tie keeps the earlier entry. A sprite that never uses it ends with black_fill at 0.
        std::uint8_t darkest = 0;
        for (std::size_t i = 1; i < palette.entries.size(); ++i)
            if (lum(static_cast<std::uint8_t>(i)) < lum(darkest)) darkest = static_cast<std::uint8_t>(i);
        std::size_t all = 0, inside = 0;
        for (std::int64_t y = 0; y < g.height; ++y)
            for (std::int64_t x = 0; x < g.width; ++x) {
                if (g.at_or_clear(x, y) != darkest) continue;
                ++all;
                // A dark pixel is inside when its four direct neighbours are all drawn, in
                // whatever colour; pixels on the canvas border never are. A solid 3 by 3 dark
                // block with a margin has 1 of 9 inside, about 0.11, while a 5 by 5 block has 9 of
                // 25, or 0.36, and passes the 0.25 limit in notes.
                bool in = x > 0 && y > 0 && x + 1 < g.width && y + 1 < g.height &&
                          g.at_or_clear(x - 1, y) != kTransparent && g.at_or_clear(x + 1, y) != kTransparent &&
                          g.at_or_clear(x, y - 1) != kTransparent && g.at_or_clear(x, y + 1) != kTransparent;
                inside += in;
            }
        m.black_fill = all == 0 ? 0.0f : static_cast<float>(inside) / static_cast<float>(all);
    }

    // An outline needs a second colour to stand out from, so single-colour sprites stay not
    // outlined.
    if (m.colors >= 2) {
        // An index outside the palette counts as luminance 0, the darkest possible, instead of
        // being read out of range.
        auto lum_of = [&](std::uint8_t i) { return i < palette.entries.size() ? lum(i) : 0.0f; };
        auto ordered = used;
        std::stable_sort(ordered.begin(), ordered.end(),
                         [&](std::uint8_t a, std::uint8_t b) { return lum_of(a) < lum_of(b); });
        // Dark is relative to the sprite's own colours. With two colours the position is 0, so
        // only the darker one qualifies; with six it is 2, so the three darkest do.
        float threshold = lum_of(ordered[m.colors / 3]);
        std::size_t edge = 0, dark = 0;
        // The coordinates are signed so that x - 1 in column 0 is -1 and doesn't wrap to a huge
        // number.
        for (std::int64_t y = 0; y < g.height; ++y)
            for (std::int64_t x = 0; x < g.width; ++x) {
                auto v = g.at_or_clear(x, y);
                if (v == kTransparent) continue;
                if (g.at_or_clear(x - 1, y) != kTransparent && g.at_or_clear(x + 1, y) != kTransparent &&
                    g.at_or_clear(x, y - 1) != kTransparent && g.at_or_clear(x, y + 1) != kTransparent)
                    continue;
                ++edge;
                dark += lum_of(v) <= threshold;
            }
        // Six dark pixels out of ten edge pixels are enough, so small gaps or highlights on the
        // rim are tolerated.
        m.outlined = edge > 0 && static_cast<float>(dark) / static_cast<float>(edge) >= 0.6f;
    }
    return m;
}

// An empty sprite gets only its own message, because the other measures say nothing useful about
// it. The style checks are skipped for tiny sprites, but the checks on loose pieces apply at every
// size.
std::vector<std::string> SpriteMeasure::notes() const {
    if (empty)
        return {fmt::format("`{}` is COMPLETELY EMPTY — every cell is `.` (transparent). Nothing was drawn. Redraw it "
                            "with actual color keys.",
                            name)};
    std::vector<std::string> out;
    if (!tiny) {
        if (fill < 0.08f)
            out.push_back(fmt::format("`{}` is only {}% filled — far too sparse to read as a shape. Aim for 25–60% on a "
                                      "character sprite. Make the body bigger and solid.",
                                      name, pct(fill)));
        else if (fill > 0.85f)
            out.push_back(fmt::format("`{}` is {}% filled — it is nearly a solid rectangle, so it has no silhouette. Cut "
                                      "away the corners and edges so a distinct shape emerges.",
                                      name, pct(fill)));
        // With one colour there can be no shaded pair, so the two colour notes are exclusive and
        // the sprite isn't told the same thing twice.
        if (colors == 1)
            out.push_back(fmt::format("`{}` uses a single flat color, so it is a silhouette. Add a dark outline and a "
                                      "lighter highlight. In this palette lowercase is the shade and uppercase is the "
                                      "bright version of the same color, so `g` and `G` shade each other.",
                                      name));
        else if (colors >= 2 && shaded == 0)
            out.push_back(fmt::format("`{}` uses {} colors but never shades one — every color is flat. Pick the main "
                                      "color and also use its darker twin on the bottom/right, and its brighter twin on "
                                      "the top/left, so it looks lit from above.",
                                      name, colors));
        // A sparse sprite isn't asked for an outline; below 8% fill it is told to grow first.
        if (fill > 0.15f && !outlined)
            out.push_back(fmt::format("`{}` has no dark outline, so it will bleed into the background. Trace the outside "
                                      "edge of the shape in the darkest color (`k`).",
                                      name));
        if (black_fill > 0.25f)
            out.push_back(fmt::format("`{}` uses black as a FILL: {}% of its black pixels are inside the shape rather "
                                      "than on its edge, so a whole region of this sprite is a featureless black mass. "
                                      "Black is the OUTLINE color — a 1-pixel border. Give every enclosed area a real "
                                      "color.",
                                      name, pct(black_fill)));
        if (cut_edges >= 2)
            out.push_back(fmt::format("`{}` has {} solid edges running off the canvas — the drawing is cut off. Shrink "
                                      "the shape so it sits inside the canvas with a 1-pixel transparent margin.",
                                      name, cut_edges));
    }
    // Both conditions must hold, so a body with 70% of the ink and several sparks around it isn't
    // called noise, though it can still get the lone-pixel note.
    if (pieces > 4 && biggest < 0.6f)
        out.push_back(fmt::format("`{}` is broken into {} disconnected pieces, and the biggest one is only {}% of the "
                                  "ink. This reads as scattered noise, not an object. Connect the body into one solid "
                                  "mass.",
                                  name, pieces, pct(biggest)));
    else if (lone >= 3)
        out.push_back(fmt::format("`{}` has {} lone pixels floating with no neighbours. Delete them or attach them to the "
                                  "body — single stray pixels look like dirt on the screen.",
                                  name, lone));
    else if (out.empty())
        out.push_back(fmt::format("`{}` is structurally sound: {}% filled, {} colors, {} shaded, one connected shape{}.",
                                  name, pct(fill), colors, shaded, outlined ? ", outlined" : ""));
    return out;
}

// Sprites are measured whatever the budget check says, so a document that fails it still gets its
// sprite advice, with the reason for the missing anims in note.
DocumentMeasure measure_document(const ZelnDocument& doc) {
    DocumentMeasure out;
    for (const auto& s : doc.sprites) out.sprites.push_back(SpriteMeasure::measure(s, doc.palette));
    // The check has to come before the loop below, which bakes every anim into full frames.
    auto cost = budget::check_document(doc);
    if (!cost) {
        out.note = fmt::format("The anims were not measured: {} — {}", cost.error().message,
                               cost.error().fix.value_or(""));
        return out;
    }
    // An anim that can't be baked is left out without a note, so the results may be shorter than
    // doc.anims; match them by name, not by position.
    for (const auto& a : doc.anims)
        if (auto baked = timeline::bake_anim(doc, a)) out.anims.push_back(MotionMeasure::measure(*baked));
    return out;
}

} // namespace mosaikon
