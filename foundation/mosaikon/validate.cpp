/*
 * Checks a whole document and appends what it finds to the caller's issue list, without stopping
 * at the first problem. The budget check comes first, because its result decides whether anims may
 * be expanded and baked later on. Duplicate and missing names follow, then the anims, then the
 * sprites, and last the sprites and colors that go unused. The anim checks reuse timeline's
 * planning, placing and baking, so they judge composited frames rather than the written steps.
 */
#include "mosaikon/validate.hpp"

#include "mosaikon/budget.hpp"
#include "mosaikon/parse.hpp"
#include "mosaikon/text.hpp"
#include "mosaikon/timeline.hpp"
#include "mosaikon/views.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <unordered_map>
#include <unordered_set>

namespace mosaikon {

// Counts inserts, deletes and replacements between two texts by decoded character, not by byte.
// Two rows are enough because a cell needs only its left, upper and upper-left neighbours. `idel`
// to `idle` costs 2, as exchanging two letters takes two edits.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    auto x = text::decode(a), y = text::decode(b);
    std::vector<std::size_t> prev(y.size() + 1), cur(y.size() + 1);
    for (std::size_t j = 0; j <= y.size(); ++j) prev[j] = j;
    for (std::size_t i = 1; i <= x.size(); ++i) {
        cur[0] = i;
        for (std::size_t j = 1; j <= y.size(); ++j)
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (x[i - 1] == y[j - 1] ? 0u : 1u)});
        // After the swap prev is the row just finished, so the answer sits there, even when `a` is
        // empty and the loop never runs.
        std::swap(prev, cur);
    }
    return prev[y.size()];
}

namespace validate {

namespace {

// Limits how many distinct missing names get a nearest-name search, which compares against every
// sprite. Later ones get just the list of sprites.
constexpr std::size_t kMaxSuggestedNames = 32;

void add(Issues& issues, LintCode code, SourceSpan span, std::string message, std::string fix) {
    issues.push_back(make_issue(code, default_severity(code), span, std::move(message), std::move(fix)));
}

void unknown_sprites(const ZelnDocument& doc, Issues& issues) {
    std::unordered_set<std::string_view> names;
    std::vector<std::string> all;
    for (const auto& s : doc.sprites) {
        names.insert(s.name);
        all.push_back(s.name);
    }
    const auto preview = all.empty() ? std::string{} : list_preview(all);
    // Keeps one fix per missing name, so repeated uses do not repeat the search. References into
    // an unordered_map survive later inserts, which lets fix_for return one.
    std::unordered_map<std::string, std::string> fixes;
    auto fix_for = [&](const std::string& missing) -> const std::string& {
        if (auto it = fixes.find(missing); it != fixes.end()) return it->second;
        std::string fix;
        if (doc.sprites.empty()) {
            fix = "this document has no sprites at all — draw one with `sprite <name> 16x16`";
        } else {
            const Sprite* best = nullptr;
            std::size_t best_d = 0;
            if (fixes.size() < kMaxSuggestedNames) {
                for (const auto& s : doc.sprites) {
                    auto d = edit_distance(missing, s.name);
                    // Up to 2 edits are allowed, or a third of the sprite name's length in bytes
                    // if that is more, so 4 for a 12-letter ASCII name. On a tie the earlier
                    // sprite stays.
                    if (d > std::max<std::size_t>(2, s.name.size() / 3)) continue;
                    if (!best || d < best_d) best = &s, best_d = d;
                }
            }
            fix = best ? fmt::format("did you mean `{}`? the sprites in this document are: {}", best->name, preview)
                       : fmt::format("the sprites in this document are: {}", preview);
        }
        return fixes.emplace(missing, std::move(fix)).first->second;
    };
    auto check = [&](const Anim& a, const std::string& name, SourceSpan span) {
        if (names.count(name)) return;
        add(issues, LintCode::E202, span,
            fmt::format("anim `{}` places a sprite called `{}`, which was never drawn", parse::clip(a.name),
                        parse::clip(name)),
            fix_for(name));
    };
    for (const auto& a : doc.anims)
        for (const auto& item : a.items) {
            if (const auto* tw = std::get_if<Tween>(&item))
                check(a, tw->sprite, tw->span);
            else
                for (const auto& p : std::get<Step>(item).placements) check(a, p.sprite, p.span);
        }
}

void check_anim(const ZelnDocument& doc, const Anim& a, bool over_budget, Issues& issues) {
    // Counts frames without building them, so an empty anim is caught even when the document is
    // over budget. A tween of 0 frames adds nothing, and an anim made up of such tweens is
    // reported as having no steps.
    std::uint64_t frames = 0;
    for (const auto& item : a.items) {
        std::uint64_t f = 1;
        if (const auto* tw = std::get_if<Tween>(&item)) f = std::min(tw->frames, kMaxTweenFrames);
        frames = frames + f < frames ? UINT64_MAX : frames + f;
    }
    if (a.items.empty() || frames == 0) {
        add(issues, LintCode::E203, a.span, fmt::format("anim `{}` has no steps", a.name),
            "add `step <sprite> 120ms` lines beneath it");
        return;
    }
    // Expanding and baking the plans would do the very work the budget refuses.
    if (over_budget) return;
    auto plans = timeline::frame_plans(a);
    // Tweens are exempt from the neighbour warning because rounding repeats frames by nature: a
    // bob of 1 pixel over 8 frames has offsets 0, -1, -1, -1, 0, 1, 1, 1.
    bool steps_only = true;
    for (const auto& item : a.items) steps_only &= std::holds_alternative<Step>(item);
    if (plans.size() >= 2) {
        // A failed bake is passed over in silence here, as unknown_sprites already reports missing
        // sprites.
        if (auto baked = timeline::bake_anim(doc, a)) {
            const auto& f = baked->frames;
            std::optional<std::size_t> first_equal;
            // Comparing neighbours is enough to know that all frames match. For pictures A A B,
            // all_equal turns false and first_equal is 0, which the message shows as frames 1 and
            // 2.
            bool all_equal = true;
            for (std::size_t i = 0; i + 1 < f.size(); ++i) {
                if (f[i].grid == f[i + 1].grid) {
                    if (!first_equal) first_equal = i;
                } else {
                    all_equal = false;
                }
            }
            if (all_equal) {
                add(issues, LintCode::A407, a.span,
                    fmt::format("every frame of anim `{}` is identical — it will look frozen", a.name),
                    "make the frames differ: give a step a transform like `[dim]` or `@0,-1`, use a second drawing, "
                    "or replace the steps with a `tween <sprite> bob` line");
            } else if (steps_only && first_equal) {
                add(issues, LintCode::W304, a.span,
                    fmt::format("frames {} and {} of anim `{}` are pixel-identical", *first_equal + 1,
                                *first_equal + 2, a.name),
                    "either make them different, or delete one and double the other's duration");
            }
        }
    }
    const std::int64_t W = doc.width, H = doc.height;
    for (const auto& plan : plans)
        for (const auto& p : plan.placements) {
            const auto* s = doc.find_sprite(p.sprite);
            if (!s) continue;
            // The sprite is measured after its transforms, and moves count toward its position.
            auto placed = timeline::place(s->grid, p, doc.palette);
            const std::int64_t x = placed.x, y = placed.y, w = placed.grid.width, h = placed.grid.height;
            // Outside means that no column or no row overlaps the canvas. A 16-wide sprite on a
            // 16-wide canvas may sit at x from -15 to 15, which are the limits the hint prints.
            if (x >= W || y >= H || x + w <= 0 || y + h <= 0)
                add(issues, LintCode::W307, p.span,
                    fmt::format("`{}@{},{}` lands completely outside the {}x{} canvas", p.sprite, x, y, W, H),
                    fmt::format("the offset must keep some of the sprite on screen — x between {} and {}, y between "
                                "{} and {}",
                                1 - w, W - 1, 1 - h, H - 1));
        }
}

void check_sprite(const ZelnDocument& doc, const Sprite& s, Issues& issues) {
    const auto& g = s.grid;
    auto used = g.colors_used();
    if (used.empty()) {
        add(issues, LintCode::W301, s.span,
            fmt::format("sprite `{}` is entirely transparent — nothing was drawn", s.name),
            "fill some cells with color keys; `.` means transparent, so a grid of all dots is an empty picture");
        return;
    }
    // Small grids skip the style checks below: 5x7 has 35 cells and is left alone, 6x6 has 36 and
    // is checked.
    if (g.cells.size() < 36) return;
    if (used.size() == 1)
        add(issues, LintCode::W306, s.span,
            fmt::format("sprite `{}` uses only one color (`{}`) — it will read as a silhouette", s.name,
                        doc.palette.key_text(used[0])),
            "add at least a dark outline and one highlight; in this palette, lowercase is the shade of a color and "
            "uppercase is the bright version, so `r` and `R` shade each other");
    auto cut = g.cut_edges();
    if (cut >= 2)
        add(issues, LintCode::W305, s.span,
            fmt::format("sprite `{}` has {} solid edges running off the canvas — it is cut off", s.name, cut),
            "shrink the shape so it sits inside the canvas with a 1-pixel transparent margin, or draw it on a bigger "
            "canvas");
}

} // namespace

void validate_document(const ZelnDocument& doc, Issues& issues) {
    bool over_budget = false;
    if (auto cost = budget::check_document(doc); !cost) {
        issues.push_back(cost.error());
        over_budget = true;
    }
    std::unordered_set<std::string_view> seen;
    for (const auto& s : doc.sprites)
        if (!seen.insert(s.name).second)
            add(issues, LintCode::E201, s.span, fmt::format("there are two sprites called `{}`", parse::clip(s.name)),
                "give each sprite a different name — the second one wins, silently");
    // Cleared between the two loops, so a sprite and an anim may share a name.
    seen.clear();
    for (const auto& a : doc.anims)
        if (!seen.insert(a.name).second)
            add(issues, LintCode::E201, a.span, fmt::format("there are two anims called `{}`", parse::clip(a.name)),
                "give each anim a different name");
    unknown_sprites(doc, issues);
    if (!doc.sprites.empty() && doc.anims.empty())
        add(issues, LintCode::W308, {}, "this document has drawings but no animation",
            "add `anim idle loop` and at least one `step <sprite>` line, or the sprite can never be played");
    for (const auto& a : doc.anims) check_anim(doc, a, over_budget, issues);
    for (const auto& s : doc.sprites) check_sprite(doc, s, issues);
    auto unused = doc.unused_sprites();
    if (!unused.empty()) {
        // Walking doc.sprites rather than the unused names gives each issue its span and keeps
        // document order.
        std::unordered_set<std::string_view> unused_set(unused.begin(), unused.end());
        for (const auto& s : doc.sprites)
            if (unused_set.count(s.name)) {
                auto name = parse::clip(s.name);
                add(issues, LintCode::W302, s.span, fmt::format("sprite `{}` is never used by any anim", name),
                    fmt::format("add `step {}` to an anim, or delete the sprite", name));
            }
    }
    if (!palette::is_builtin_name(doc.palette.name)) {
        // Flags are indexed by cell value, so used[i] answers for palette entry i.
        std::vector<bool> used(256, false);
        for (const auto& s : doc.sprites)
            for (auto c : s.grid.colors_used()) used[c] = true;
        for (std::size_t i = 0; i < doc.palette.entries.size(); ++i)
            if (!used[i]) {
                const auto& e = doc.palette.entries[i];
                add(issues, LintCode::W303, {},
                    fmt::format("color `{}` ({}) is declared but never used", text::encode(e.key), e.name),
                    "either draw with it or remove it from the palette");
            }
    }
}

} // namespace validate

} // namespace mosaikon
