/*
 * Turns one base sprite into the mood animations of a ZELN document, and maps mood words to
 * animation names. A mood name becomes a list of beats in mood_script, and synthesize_mood_anim
 * turns each beat into a step or tween that names a sprite. Expressions decides which sprite a
 * beat shows, with the base as fallback, and ensure_thought_sprites supplies the puffs and the
 * bubble. Two paths change the animations: fill_mood_anims appends those that are missing, while
 * retime_synthesized finds existing ones by their shape and overwrites them in place.
 */
#include "daemon/face/zeln_anims.hpp"

#include "daemon/face/mood_word.hpp"

#include <algorithm>

namespace tallowin::daemon::zeln_anims {

namespace {

using mosaikon::TweenEffect;
using namespace beat;

// Indexed by the value of Expression, so the order must stay that of the enum. expressions_for
// spells the same suffixes out itself, so a changed word has to change in both places.
constexpr std::array<std::string_view, 4> kExpressionWords = {"blink", "talk", "look", "joy"};
// Entry i is paired with entry i of the offsets in ensure_thought_sprites, and Think beats show
// the first one, two or three, so the order matters. Each name must also occur in kThoughtSprites,
// which holds the drawing.
constexpr std::array<std::string_view, 3> kThoughtNames = {"thought_puff_sm", "thought_puff_md", "thought_bubble"};

struct ThoughtSprite {
    std::string_view name;
    std::array<std::string_view, 5> rows;
    // Rows in use: a shape with fewer than five leaves the rest as empty views, which must not add
    // to the grid's height.
    std::size_t row_count;
};
constexpr std::array<ThoughtSprite, 3> kThoughtSprites = {{
    {"thought_puff_sm", {".#.", "#w#", ".#."}, 3},
    {"thought_puff_md", {".##.", "#ww#", "#ww#", ".##."}, 4},
    {"thought_bubble", {"..###..", ".#www#.", "#wwwww#", ".#www#.", "..###.."}, 5},
}};

// The small puff starts at row 11 and is 3 high, so the shapes need 14 rows; from this size on
// they lie within the canvas.
constexpr std::uint16_t kMinThoughtCanvas = 16;

// Goes by name alone, so a sprite the document already had under one of these names counts as
// well.
bool is_thought_sprite(std::string_view name) {
    return std::ranges::find(kThoughtNames, name) != kThoughtNames.end();
}

bool has_anim(const mosaikon::ZelnDocument& document, std::string_view name) {
    return std::ranges::any_of(document.anims, [&](const mosaikon::Anim& a) { return a.name == name; });
}

mosaikon::Placement at_origin(std::string sprite) {
    mosaikon::Placement p;
    p.sprite = std::move(sprite);
    return p;
}

mosaikon::Step step_of(std::vector<mosaikon::Placement> placements, std::uint32_t ms) {
    mosaikon::Step s;
    s.placements = std::move(placements);
    s.ms = ms;
    return s;
}

mosaikon::Tween tween_of(std::string sprite, TweenEffect effect, std::uint32_t frames, std::int32_t amount,
                         std::uint32_t total_ms) {
    mosaikon::Tween t;
    t.sprite = std::move(sprite);
    t.effect = effect;
    t.frames = frames;
    t.amount = amount;
    t.total_ms = total_ms;
    return t;
}

} // namespace

bool Expressions::has(Expression e) const {
    switch (e) {
    case Expression::Blink: return blink;
    case Expression::Talk: return talk;
    case Expression::Look: return look;
    case Expression::Joy: return joy;
    }
    // Reached only by a value outside the enum; false makes sprite() return the base before it
    // could index past kExpressionWords.
    return false;
}

std::string Expressions::sprite(Expression e) const {
    if (!has(e)) return base;
    return base + "_" + std::string(kExpressionWords[static_cast<std::size_t>(e)]);
}

// When no sprite is called `base`, the flags stay false but the name is still filled in, so
// sprite() answers with it for every expression. The result owns its string and stays valid when
// `sprites` later grows.
Expressions expressions_for(const std::vector<mosaikon::Sprite>& sprites, std::string_view base) {
    Expressions out;
    out.base = std::string(base);
    auto found = std::ranges::find_if(sprites, [&](const mosaikon::Sprite& s) { return s.name == base; });
    if (found == sprites.end()) return out;
    // An expression sprite stands in for the base at the same origin, so one of another size
    // counts as missing: next to a 32 × 32 base, a 32 × 30 "_blink" is ignored.
    auto drawn = [&](std::string_view word) {
        std::string name = out.base + "_" + std::string(word);
        return std::ranges::any_of(sprites, [&](const mosaikon::Sprite& s) {
            return s.name == name && s.grid.width == found->grid.width && s.grid.height == found->grid.height;
        });
    };
    out.blink = drawn("blink");
    out.talk = drawn("talk");
    out.look = drawn("look");
    out.joy = drawn("joy");
    return out;
}

std::optional<ThoughtPlacements> ensure_thought_sprites(mosaikon::ZelnDocument& document) {
    if (document.width < kMinThoughtCanvas || document.height < kMinThoughtCanvas) return std::nullopt;
    auto light = document.palette.nearest({245, 248, 255});
    auto dark = document.palette.nearest({12, 12, 18});
    // Both refusals come before the first change, so a document that cannot show thoughts gains no
    // sprites.
    if (!light || !dark) return std::nullopt;
    for (const auto& shape : kThoughtSprites) {
        // A sprite already under this name is kept whatever it shows, so a second call adds
        // nothing.
        if (document.find_sprite(shape.name)) continue;
        std::size_t width = 0;
        for (std::size_t r = 0; r < shape.row_count; ++r) width = std::max(width, shape.rows[r].size());
        mosaikon::Grid grid(static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(shape.row_count));
        for (std::size_t r = 0; r < shape.row_count; ++r)
            for (std::size_t c = 0; c < shape.rows[r].size(); ++c) {
                char key = shape.rows[r][c];
                if (key == '#') grid.set(static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(r), *dark);
                if (key == 'w') grid.set(static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(r), *light);
            }
        document.sprites.push_back(mosaikon::Sprite{std::string(shape.name), std::move(grid), {}});
    }
    const std::int32_t w = document.width;
    ThoughtPlacements placements;
    // Columns count back from the right edge, rows down from the top. On a canvas 32 wide the
    // small puff starts at column 28, row 11, the middle one at column 27, row 6, and the bubble
    // at column 25, row 0, its 7 columns ending at the last one, 31.
    const std::array<std::pair<std::int32_t, std::int32_t>, 3> offsets = {{{w - 4, 11}, {w - 5, 6}, {w - 7, 0}}};
    for (std::size_t i = 0; i < 3; ++i) {
        placements[i] = at_origin(std::string(kThoughtNames[i]));
        placements[i].dx = offsets[i].first;
        placements[i].dy = offsets[i].second;
    }
    return placements;
}

// Where a mood has two scripts, the richer one needs an expression sprite or the thoughts, and the
// other moves or holds the base alone. Each of those plain scripts contains a tween, which is the
// mark synthesized_bases looks for. The anim loops, so the last beat must lead back into the
// first.
std::vector<Beat> mood_script(std::string_view name, bool thoughts, const Expressions& e) {
    constexpr auto Blink = Expression::Blink, Talk = Expression::Talk, Joy = Expression::Joy;
    constexpr auto bob = TweenEffect::Bob, sway = TweenEffect::Sway, shake = TweenEffect::Shake,
                   pulse = TweenEffect::Pulse;
    if (name == "thinking") {
        // The count climbs 1, 2, 3 and falls 2, 1, so the thoughts grow out of the bare hold and
        // shrink back to it; one round takes 6300 ms.
        if (thoughts)
            return {Hold{1400}, Think{1, 600}, Think{2, 600}, Think{3, 2800}, Think{2, 500}, Think{1, 400}};
        return {beat::Tween{pulse, 2, 1, 2400}, Hold{1000}, beat::Tween{bob, 4, 1, 900}, Hold{900}};
    }
    if (name == "listening") {
        if (e.blink)
            return {Hold{1500}, beat::Tween{sway, 8, 1, 1600}, Hold{900}, Face{Blink, 110}, Hold{1300},
                    beat::Tween{bob, 4, 1, 900}};
        return {Hold{1500}, beat::Tween{sway, 8, 1, 1600}, Hold{2200}, beat::Tween{bob, 4, 1, 900}};
    }
    if (name == "speaking") {
        // Only the talk sprite is required. Without a blink sprite the Blink beat shows the base,
        // and the end becomes one pause of 620 + 100 + 280 = 1000 ms.
        if (e.talk)
            return {Face{Talk, 140}, Hold{90},  Face{Talk, 190}, Hold{110}, Face{Talk, 120},  Hold{260},
                    Face{Talk, 160}, Hold{80},  Face{Talk, 210}, Hold{620}, Face{Blink, 100}, Hold{280}};
        return {beat::Tween{bob, 6, 1, 700}, Hold{260}, beat::Tween{bob, 4, 1, 460}, Hold{200}};
    }
    if (name == "typing")
        return {beat::Tween{shake, 4, 1, 420}, Hold{520}, beat::Tween{shake, 6, 1, 640}, Hold{900}};
    if (name == "celebrating") {
        if (e.joy)
            return {FaceTween{Joy, bob, 8, 2, 760}, Face{Joy, 360}, FaceTween{Joy, bob, 8, 2, 760}, Face{Joy, 300},
                    Hold{400}};
        return {beat::Tween{bob, 8, 2, 760}, beat::Tween{pulse, 2, 1, 360}, beat::Tween{bob, 8, 2, 760}, Hold{500}};
    }
    if (name == "battling_bugs")
        return {beat::Tween{shake, 6, 1, 520}, Hold{380}, beat::Tween{shake, 4, 1, 340}, Hold{700}};
    // "idle" and every name not matched above end here. A round lasts 14460 ms with blinks, the
    // last two 170 ms apart, and 12400 ms without.
    if (e.blink)
        return {Hold{3900}, Face{Blink, 110}, Hold{5200}, Face{Blink, 90},
                Hold{170},  Face{Blink, 90},  Hold{2900}, beat::Tween{bob, 4, 1, 2000}};
    return {Hold{10400}, beat::Tween{bob, 4, 1, 2000}};
}

mosaikon::Anim synthesize_mood_anim(std::string_view name, const Expressions& e,
                                    const std::optional<ThoughtPlacements>& thoughts) {
    mosaikon::Anim anim;
    anim.name = std::string(name);
    anim.each_ms = mosaikon::kDefaultEachMs;
    anim.mode = mosaikon::AnimMode::Loop;
    for (const Beat& b : mood_script(name, thoughts.has_value(), e)) {
        if (const auto* hold = std::get_if<Hold>(&b)) {
            anim.items.emplace_back(step_of({at_origin(e.base)}, hold->ms));
        } else if (const auto* face = std::get_if<Face>(&b)) {
            anim.items.emplace_back(step_of({at_origin(e.sprite(face->expression))}, face->ms));
        } else if (const auto* think = std::get_if<Think>(&b)) {
            std::vector<mosaikon::Placement> placements = {at_origin(e.sprite(Expression::Look))};
            // Bounded by the array's size as well as by the count, so a larger count in a script
            // cannot read past the third placement.
            for (std::uint32_t i = 0; thoughts && i < think->count && i < 3; ++i) placements.push_back((*thoughts)[i]);
            anim.items.emplace_back(step_of(std::move(placements), think->ms));
        } else if (const auto* tw = std::get_if<beat::Tween>(&b)) {
            anim.items.emplace_back(tween_of(e.base, tw->effect, tw->frames, tw->amount, tw->total_ms));
        } else {
            // std::get throws for any other alternative, so a new kind of Beat needs its own
            // branch above.
            const auto& ft = std::get<FaceTween>(b);
            anim.items.emplace_back(tween_of(e.sprite(ft.expression), ft.effect, ft.frames, ft.amount, ft.total_ms));
        }
    }
    return anim;
}

void fill_mood_anims(mosaikon::ZelnDocument& document) {
    if (document.sprites.empty()) return;
    // The first sprite is the base. Its expressions are looked up before ensure_thought_sprites
    // appends to the sprites, which may move them in memory; `e` keeps its own copy of the name.
    Expressions e = expressions_for(document.sprites, document.sprites.front().name);
    auto thoughts = ensure_thought_sprites(document);
    for (auto name : kMoodAnims)
        if (!has_anim(document, name)) document.anims.push_back(synthesize_mood_anim(name, e, thoughts));
}

// Goes by shape, not by timing: a mood name, the same sprite in every item, steps that place it
// plainly at the origin, and at least one tween or thought sprite. A typing anim of shakes and
// holds is listed; a speaking anim that alternates the base with its "_talk" sprite is not,
// because the names differ.
std::vector<SynthesizedBase> synthesized_bases(const std::vector<mosaikon::Anim>& anims) {
    std::vector<SynthesizedBase> out;
    for (std::size_t i = 0; i < anims.size(); ++i) {
        const auto& anim = anims[i];
        if (std::ranges::find(kMoodAnims, anim.name) == kMoodAnims.end() || anim.items.empty()) continue;
        std::optional<std::string> base;
        // `marked` stays false for plain steps of a single sprite, so such an anim is passed over
        // although its shape fits.
        bool shaped = true, marked = false;
        for (const auto& item : anim.items) {
            const std::string* shown = nullptr;
            if (const auto* tw = std::get_if<mosaikon::Tween>(&item)) {
                marked = true;
                shown = &tw->sprite;
            } else {
                const auto& step = std::get<mosaikon::Step>(item);
                const mosaikon::Placement* only = nullptr;
                std::size_t others = 0;
                for (const auto& p : step.placements) {
                    if (is_thought_sprite(p.sprite)) {
                        marked = true;
                        continue;
                    }
                    ++others;
                    only = &p;
                }
                // The count is tested first because `only` is null when a step holds nothing but
                // thoughts, or nothing at all.
                if (others != 1 || !only->transforms.empty() || only->dx != 0 || only->dy != 0) {
                    shaped = false;
                    break;
                }
                shown = &only->sprite;
            }
            if (!base) base = *shown;
            if (*base != *shown) {
                shaped = false;
                break;
            }
        }
        // `shaped` here means the loop went through all items, and there was at least one, so
        // `base` is set.
        if (shaped && marked) out.push_back({i, *base});
    }
    return out;
}

std::size_t retime_synthesized(mosaikon::ZelnDocument& document) {
    auto found = synthesized_bases(document.anims);
    // Leaves before ensure_thought_sprites, so a document without a match does not even gain
    // sprites.
    if (found.empty()) return 0;
    std::vector<Expressions> expressions;
    expressions.reserve(found.size());
    for (const auto& f : found) expressions.push_back(expressions_for(document.sprites, f.base));
    auto thoughts = ensure_thought_sprites(document);
    for (std::size_t i = 0; i < found.size(); ++i) {
        auto& slot = document.anims[found[i].index];
        // The new anim copies slot.name before the assignment replaces it. Anims are swapped one
        // for one, so the remaining indices stay valid; mode and default step time are rewritten
        // too.
        slot = synthesize_mood_anim(slot.name, expressions[i], thoughts);
    }
    return found.size();
}

// Words are compared after normalize_word, so table entries must have the form it yields. Each
// row's first name is one of kMoodAnims and the others are alternatives a document may use:
// "debugging" gives "battling_bugs", "battle", "battling", and an unlisted word gives only "idle".
std::vector<std::string_view> anim_for_mood(std::string_view word) {
    struct Row {
        std::vector<std::string_view> words;
        std::vector<std::string_view> anims;
    };
    static const std::array<Row, 6> kTable = {{
        {{"happy", "elated", "excited", "triumphant", "celebrating"}, {"celebrating", "celebrate"}},
        {{"typing", "coding", "working", "running", "reading", "writing", "building", "executing"}, {"typing", "type"}},
        {{"thinking", "pondering", "reflecting", "considering"}, {"thinking", "think"}},
        {{"listening", "observing", "attentive", "watching"}, {"listening", "listen"}},
        {{"speaking", "proposing", "answering", "explaining", "transmitting"}, {"speaking", "speak"}},
        {{"fixing", "battling", "bug_hunt", "debugging", "battling_bugs"}, {"battling_bugs", "battle", "battling"}},
    }};
    const std::string w = face::normalize_word(word);
    for (const auto& row : kTable)
        if (std::ranges::find(row.words, w) != row.words.end()) return row.anims;
    return {"idle"};
}

} // namespace tallowin::daemon::zeln_anims
