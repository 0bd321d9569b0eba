/*
 * Holds the data model of animations: an Anim is an ordered list of items, each either a Step of
 * placements or a Tween that names a sprite and an effect. The kEffects table supplies each
 * effect's canonical word, description and default frames and amount, and info looks a row up by
 * the enum value. The parser fills these types in, and the budget code prices them.
 */
#pragma once
// Animations: anim blocks with their step and tween lines.

#include "mosaikon/lint.hpp"
#include "mosaikon/transform.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mosaikon {

// Forward declarations are enough because both types are used here by reference.
struct ParseContext;
struct SourceLine;

enum class AnimMode : std::uint8_t { Loop, Once, PingPong };
[[nodiscard]] std::optional<AnimMode> parse_anim_mode(std::string_view text);
[[nodiscard]] std::string_view as_str(AnimMode m);

// The order here must match the rows of kEffects, since info uses the value as an index.
enum class TweenEffect : std::uint8_t { Bob, Sway, Shake, Pulse, Flash, Spin, Wiggle };
[[nodiscard]] std::optional<TweenEffect> parse_tween_effect(std::string_view text);

struct EffectInfo {
    TweenEffect effect;
    std::string_view word;
    std::string_view description;
    std::uint32_t frames;
    std::int32_t amount;
};
inline constexpr std::array<EffectInfo, 7> kEffects = {{
    {TweenEffect::Bob, "bob", "float up and down (amount = pixels)", 8, 2},
    {TweenEffect::Sway, "sway", "drift left and right (amount = pixels)", 8, 2},
    {TweenEffect::Shake, "shake", "jitter in place (amount = pixels)", 6, 1},
    {TweenEffect::Pulse, "pulse", "darken and brighten along the palette ramp", 6, 1},
    {TweenEffect::Flash, "flash", "one bright frame, then normal", 4, 1},
    {TweenEffect::Spin, "spin", "rotate a full turn in 90-degree steps", 4, 1},
    {TweenEffect::Wiggle, "wiggle", "alternate between normal and mirrored", 2, 1},
}};
// There is no search and no bounds check. If a row and its enumerator got out of step, one effect
// would silently take another's word and defaults.
[[nodiscard]] inline const EffectInfo& info(TweenEffect e) {
    return kEffects[static_cast<std::size_t>(e)];
}
inline constexpr std::uint32_t kMaxTweenFrames = 256;
// Applies in both directions: read_tween accepts -64 to 64.
inline constexpr std::int32_t kMaxTweenAmount = 64;
inline constexpr std::uint32_t kDefaultEachMs = 120;

struct Step {
    std::vector<Placement> placements;
    // Empty when the step line gave no duration, which keeps that apart from an explicit one.
    std::optional<std::uint32_t> ms;
    SourceSpan span;
    friend bool operator==(const Step&, const Step&) = default;
};

struct Tween {
    std::string sprite;
    std::optional<std::uint32_t> total_ms;
    // These initial values agree with the `bob` row of kEffects, the default effect.
    std::uint32_t frames = 8;
    std::int32_t amount = 2;
    SourceSpan span;
    TweenEffect effect = TweenEffect::Bob;
    [[nodiscard]] std::string to_text() const;
    friend bool operator==(const Tween&, const Tween&) = default;
};

using AnimItem = std::variant<Step, Tween>;

struct Anim {
    std::string name;
    std::vector<AnimItem> items;
    std::uint32_t each_ms = kDefaultEachMs;
    SourceSpan span;
    AnimMode mode = AnimMode::Loop;
    // The span is compared along with the content, so where an anim was written counts towards
    // equality.
    friend bool operator==(const Anim&, const Anim&) = default;
};

namespace parse {
[[nodiscard]] std::optional<std::uint32_t> parse_duration(std::string_view text);
[[nodiscard]] std::optional<Anim> parse_anim(ParseContext& ctx, const SourceLine& header,
                                             const Palette& palette);
} // namespace parse

} // namespace mosaikon
