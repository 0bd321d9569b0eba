/*
 * Reads `anim` blocks into Anim values and writes tweens back as text. parse_anim takes the header
 * line, lets read_header_words fill in mode and timing, then walks the following lines through the
 * shared ParseContext cursor, passing `step` lines to read_step and `tween` lines to read_tween,
 * which append to anim.items in source order. Mistakes are reported with ctx.add and reading goes
 * on with the default or without the bad piece; a missing name is what makes parse_anim give up.
 * Durations from headers, steps and tweens go through parse_duration, and to_ms keeps float
 * results between 1 and the largest 32-bit value.
 */
#include "mosaikon/anim.hpp"

#include "mosaikon/parse.hpp"
#include "mosaikon/text.hpp"

#include <cmath>
#include <fmt/format.h>

namespace mosaikon {

std::optional<AnimMode> parse_anim_mode(std::string_view t) {
    // Trimming and lowering come first, so ` Ping-Pong ` matches too. An unknown word gives
    // nullopt, which read_header_words takes as a cue to try the word as a timing setting.
    auto w = text::ascii_lower(text::trim(t));
    if (w == "loop" || w == "looping") return AnimMode::Loop;
    if (w == "once" || w == "oneshot" || w == "one-shot") return AnimMode::Once;
    if (w == "pingpong" || w == "ping-pong" || w == "yoyo" || w == "bounce") return AnimMode::PingPong;
    return std::nullopt;
}

std::string_view as_str(AnimMode m) {
    switch (m) {
    case AnimMode::Loop: return "loop";
    case AnimMode::Once: return "once";
    case AnimMode::PingPong: return "pingpong";
    }
    // Reached when m holds a value outside the enumerators; the function still has to return a
    // view then.
    return "loop";
}

std::optional<TweenEffect> parse_tween_effect(std::string_view t) {
    auto w = text::ascii_lower(text::trim(t));
    // The first word of each group is the one kEffects lists, so text written by Tween::to_text is
    // understood here again.
    if (w == "bob" || w == "float" || w == "hover") return TweenEffect::Bob;
    if (w == "sway") return TweenEffect::Sway;
    if (w == "shake" || w == "jitter") return TweenEffect::Shake;
    if (w == "pulse" || w == "breathe") return TweenEffect::Pulse;
    if (w == "flash" || w == "blink") return TweenEffect::Flash;
    if (w == "spin" || w == "rotate") return TweenEffect::Spin;
    if (w == "wiggle") return TweenEffect::Wiggle;
    return std::nullopt;
}

std::string Tween::to_text() const {
    const auto& e = info(effect);
    std::string out = fmt::format("tween {} {}", sprite, e.word);
    // Settings equal to the effect's defaults are left out, and read_tween starts from the same
    // defaults, so nothing is lost. A bob with frames 12 and amount 2 ends in `bob frames=12`.
    if (frames != e.frames) out += fmt::format(" frames={}", frames);
    if (amount != e.amount) out += fmt::format(" amount={}", amount);
    if (total_ms) out += fmt::format(" total={}ms", *total_ms);
    return out;
}

namespace {

// The cast at the end drops the fraction, so 12.9 becomes 12. NaN, zero and negative input become
// 1, so the result is at least one millisecond.
std::uint32_t to_ms(float v) {
    if (std::isnan(v) || v < 1.0f) v = 1.0f;
    // 4294967296 is 2^32 and exact as a float. Casting a float that large, or infinity, to 32 bits
    // is undefined, so it is pinned to the maximum before the cast.
    if (v >= 4294967296.0f) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(v);
}

std::string effects_with_descriptions() {
    std::string out;
    for (const auto& e : kEffects) {
        if (!out.empty()) out += ", ";
        out += fmt::format("{} ({})", e.word, e.description);
    }
    return out;
}

constexpr std::string_view kAnimLineForm =
    "an anim line is `anim <name> [loop|once|pingpong] [each 120ms]`";
constexpr std::string_view kSettingsFix = "settings are `frames=8`, `amount=2`, `total=800ms`";

void read_header_words(ParseContext& ctx, Anim& anim, const std::vector<std::string_view>& w) {
    auto span = anim.span;
    // Words 0 and 1 are the keyword and the name. The rest may come in any order, and a later mode
    // or timing replaces an earlier one.
    for (std::size_t i = 2; i < w.size(); ++i) {
        auto lower = text::ascii_lower(w[i]);
        if (auto m = parse_anim_mode(lower)) {
            anim.mode = *m;
            continue;
        }
        if (lower == "each" || lower == "fps") {
            if (i + 1 >= w.size()) {
                ctx.add(LintCode::E204, Severity::Error, span,
                        fmt::format("`{}` needs a value", lower), "write `each 120ms`, or `fps 12`");
                continue;
            }
            // Stepping i here uses up the value, good or bad. Otherwise the next turn would read
            // `120ms` as a header word and report it with E003.
            auto value = w[++i];
            if (lower == "each") {
                if (auto d = parse::parse_duration(value))
                    anim.each_ms = *d;
                else
                    ctx.add(LintCode::E204, Severity::Error, span,
                            fmt::format("`{}` is not a duration", parse::clip(value)),
                            "write a duration like `120ms` or `1s`");
            } else {
                float fps = 0;
                if (text::parse_f32(value, fps) && fps > 0.0f) {
                    // `fps 12` is 1000 / 12 = 83.33, stored as 83 ms. A very high rate such as
                    // 5000 rounds to 0, which to_ms lifts to 1.
                    float ms = std::round(1000.0f / fps);
                    anim.each_ms = to_ms(ms);
                } else {
                    ctx.add(LintCode::E204, Severity::Error, span,
                            fmt::format("`{}` is not a frame rate", parse::clip(value)),
                            "write `fps 12`");
                }
            }
            continue;
        }
        ctx.add(LintCode::E003, Severity::Error, span,
                fmt::format("`{}` means nothing on an anim line", parse::clip(w[i])),
                std::string(kAnimLineForm));
    }
}

// Reads one `step` line: takes an optional duration off either end, splits what is left at `+`,
// and turns each part into a placement. The caller has already checked the keyword, which is why
// four characters can be cut off the front.
void read_step(ParseContext& ctx, Anim& anim, const SourceLine& line, const Palette& palette) {
    auto span = SourceSpan::of_line(line.number);
    auto body = text::trim(parse::clean(line.text).substr(4));
    if (body.empty()) {
        ctx.add(LintCode::E206, Severity::Error, span, "this step places nothing",
                "write `step <sprite> 120ms`, e.g. `step idle 120ms`");
        return;
    }
    auto w = text::words(body);
    Step step;
    step.span = span;
    // The front is tried first, and a bare number counts as milliseconds, so in `step 120 200` the
    // 120 is the duration and `200` is left as a sprite. One end at most is removed.
    if (auto d = parse::parse_duration(w.front())) {
        step.ms = d;
        w.erase(w.begin());
    } else if (auto d2 = parse::parse_duration(w.back())) {
        step.ms = d2;
        w.pop_back();
    }
    std::string joined;
    // Joining with single spaces before splitting at `+` makes `a+b`, `a +b` and `a + b` give the
    // same two parts.
    for (auto word : w) {
        if (!joined.empty()) joined += ' ';
        joined += word;
    }
    std::vector<std::string_view> parts;
    // rest and the entries of parts are views into joined, so joined has to stay alive and
    // unchanged until the placements are parsed.
    std::string_view rest = joined;
    while (true) {
        auto plus = rest.find('+');
        auto part = text::trim(rest.substr(0, plus));
        // Empty pieces are passed over, so a doubled or trailing `+` adds no placement.
        if (!part.empty()) parts.push_back(part);
        if (plus == std::string_view::npos) break;
        rest = rest.substr(plus + 1);
    }
    if (parts.empty()) {
        ctx.add(LintCode::E206, Severity::Error, span, "this step has a duration but no sprite",
                "write `step <sprite> 120ms`");
        return;
    }
    for (auto part : parts)
        if (auto p = parse::parse_placement(ctx, part, span, palette))
            step.placements.push_back(std::move(*p));
    // A part that fails to parse is dropped while its neighbours stay. If none survive, the step
    // is left out, so no empty step gets into the anim.
    if (!step.placements.empty()) anim.items.emplace_back(std::move(step));
}

void read_tween(ParseContext& ctx, Anim& anim, const SourceLine& line) {
    auto span = SourceSpan::of_line(line.number);
    auto w = text::words(parse::clean(line.text));
    if (w.size() < 2) {
        // A bare `tween` would otherwise vanish without a word.
        ctx.add(LintCode::E207, Severity::Error, span, "this tween names no sprite",
                "write `tween <sprite> <effect>`, e.g. `tween idle bob`");
        return;
    }
    // The effect list in this message is a literal, unlike the one below that is built from
    // kEffects, so a new effect has to be added here as well.
    if (w.size() < 3) {
        ctx.add(LintCode::E207, Severity::Error, span, "this tween names no effect",
                fmt::format("write `tween {} <effect>` — effects: bob, sway, shake, pulse, flash, "
                            "spin, wiggle",
                            w[1]));
        return;
    }
    auto effect = parse_tween_effect(w[2]);
    if (!effect) {
        ctx.add(LintCode::E207, Severity::Error, span,
                fmt::format("`{}` is not an effect", parse::clip(w[2])),
                "effects: " + effects_with_descriptions());
        return;
    }
    Tween tw;
    tw.sprite = std::string(w[1]);
    tw.effect = *effect;
    // The effect's own defaults go in before the settings are read; a setting that is refused
    // below leaves them in place, and the tween is still added.
    tw.frames = info(*effect).frames;
    tw.amount = info(*effect).amount;
    tw.span = span;
    for (std::size_t i = 3; i < w.size(); ++i) {
        auto eq = w[i].find('=');
        if (eq == std::string_view::npos) {
            ctx.add(LintCode::E208, Severity::Error, span,
                    fmt::format("`{}` is not a tween setting", parse::clip(w[i])),
                    std::string(kSettingsFix));
            continue;
        }
        auto key = text::ascii_lower(w[i].substr(0, eq));
        auto value = w[i].substr(eq + 1);
        if (key == "frames" || key == "n") {
            std::int32_t n = 0;
            // The upper bound is the same number as kMaxTweenFrames, which budget.cpp uses to cap
            // the frames it charges for.
            if (text::parse_i32(value, n, false) && n >= 1 && n <= 256)
                tw.frames = static_cast<std::uint32_t>(n);
            else
                ctx.add(LintCode::E208, Severity::Error, span,
                        fmt::format("`frames={}` is out of range", parse::clip(value)),
                        "frames is a whole number from 1 to 256, e.g. `frames=8`");
        } else if (key == "amount" || key == "amp" || key == "height" || key == "distance") {
            std::int32_t n = 0;
            if (text::parse_i32(value, n) && n >= -kMaxTweenAmount && n <= kMaxTweenAmount)
                tw.amount = n;
            else
                ctx.add(LintCode::E208, Severity::Error, span,
                        fmt::format("`amount={}` is out of range", parse::clip(value)),
                        "amount is a whole number of pixels, -64 to 64, e.g. `amount=2`");
        } else if (key == "total" || key == "ms" || key == "duration") {
            if (auto d = parse::parse_duration(value))
                tw.total_ms = d;
            else
                ctx.add(LintCode::E208, Severity::Error, span,
                        fmt::format("`total={}` is not a duration", parse::clip(value)),
                        "write `total=800ms` or `total=1s`");
        } else {
            ctx.add(LintCode::E208, Severity::Error, span,
                    fmt::format("`{}` is not a tween setting", parse::clip(w[i].substr(0, eq))),
                    std::string(kSettingsFix));
        }
    }
    anim.items.emplace_back(std::move(tw));
}

} // namespace

namespace parse {

// Accepts `120ms`, `1.5s` (1500) or a bare whole number of milliseconds, in either letter case.
// Text that does not parse gives nullopt, while a zero or negative amount with a unit becomes 1
// through to_ms.
std::optional<std::uint32_t> parse_duration(std::string_view t) {
    auto s = text::ascii_lower(text::trim(t));
    if (s.empty()) return std::nullopt;
    std::string_view v = s;
    float x = 0;
    // `ms` has to be tested before `s`: `120ms` also ends in `s`, and the seconds branch would try
    // to read `120m` as a number.
    if (v.ends_with("ms")) {
        if (!text::parse_f32(text::trim(v.substr(0, v.size() - 2)), x)) return std::nullopt;
        return to_ms(x);
    }
    if (v.ends_with("s")) {
        if (!text::parse_f32(text::trim(v.substr(0, v.size() - 1)), x)) return std::nullopt;
        return to_ms(x * 1000.0f);
    }
    std::uint32_t n = 0;
    if (!text::parse_u32(v, n)) return std::nullopt;
    // Bare numbers do not pass through to_ms, so the minimum of 1 is applied here.
    return n == 0 ? 1u : n;
}

// Expects the cursor to be past the header already, since the loop looks at ctx.current() straight
// away and stops at a line that is neither blank, `step` nor `tween`. An anim without items is
// still returned.
std::optional<Anim> parse_anim(ParseContext& ctx, const SourceLine& header, const Palette& palette) {
    auto span = SourceSpan::of_line(header.number);
    auto w = text::words(clean(header.text));
    if (w.size() < 2) {
        ctx.add(LintCode::E209, Severity::Error, span, "this anim has no name",
                "write `anim <name> loop`, e.g. `anim idle loop`");
        return std::nullopt;
    }
    Anim anim;
    anim.name = std::string(w[1]);
    anim.span = span;
    read_header_words(ctx, anim, w);
    while (!ctx.at_end()) {
        const auto& line = ctx.current();
        if (is_blank(line.text)) {
            ++ctx.cursor;
            continue;
        }
        auto kw = line_keyword(line.text);
        if (kw == "step") {
            // The cursor moves before the line is read, so a line that read_step rejects cannot
            // hold the loop in place.
            ++ctx.cursor;
            read_step(ctx, anim, line, palette);
        } else if (kw == "tween") {
            ++ctx.cursor;
            read_tween(ctx, anim, line);
        } else {
            // The cursor stays on this line, leaving it for the caller to read.
            break;
        }
    }
    return anim;
}

} // namespace parse

} // namespace mosaikon
