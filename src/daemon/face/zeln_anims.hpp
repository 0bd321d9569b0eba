#pragma once
// The seven mood animations every Daemon portrait plays, written from one base
// sprite (and its expression sprites, when drawn) into a ZELN document.

#include "mosaikon/document.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tallowin::daemon::zeln_anims {

inline constexpr std::array<std::string_view, 7> kMoodAnims = {
    "idle", "thinking", "listening", "speaking", "typing", "celebrating", "battling_bugs"};

enum class Expression : std::uint8_t { Blink, Talk, Look, Joy };

// Which expression sprites ("<base>_blink", …) the document holds at the base's size.
struct Expressions {
    std::string base;
    bool blink = false;
    bool talk = false;
    bool look = false;
    bool joy = false;

    [[nodiscard]] bool has(Expression e) const;
    // The expression's sprite, or the base when it is missing.
    [[nodiscard]] std::string sprite(Expression e) const;
};

// One entry of a mood script.
namespace beat {
struct Hold {
    std::uint32_t ms;
};
struct Face {
    Expression expression;
    std::uint32_t ms;
};
struct Think {
    std::uint32_t count; // thought placements shown, 1 to 3
    std::uint32_t ms;
};
struct Tween {
    mosaikon::TweenEffect effect;
    std::uint32_t frames;
    std::int32_t amount;
    std::uint32_t total_ms;
};
struct FaceTween {
    Expression expression;
    mosaikon::TweenEffect effect;
    std::uint32_t frames;
    std::int32_t amount;
    std::uint32_t total_ms;
};
} // namespace beat
using Beat = std::variant<beat::Hold, beat::Face, beat::Think, beat::Tween, beat::FaceTween>;

// The small puff, the middle puff and the bubble, rising along the right edge.
using ThoughtPlacements = std::array<mosaikon::Placement, 3>;

[[nodiscard]] Expressions expressions_for(const std::vector<mosaikon::Sprite>& sprites, std::string_view base);
// Adds the thought sprites that are missing; none on a canvas under 16 pixels
// either way or with an empty palette.
[[nodiscard]] std::optional<ThoughtPlacements> ensure_thought_sprites(mosaikon::ZelnDocument& document);
// Any name outside the seven gets the script of "idle".
[[nodiscard]] std::vector<Beat> mood_script(std::string_view name, bool thoughts, const Expressions& expressions);
[[nodiscard]] mosaikon::Anim synthesize_mood_anim(std::string_view name, const Expressions& expressions,
                                                  const std::optional<ThoughtPlacements>& thoughts);

// Appends the mood animations the document lacks; a document without sprites is left alone.
void fill_mood_anims(mosaikon::ZelnDocument& document);

struct SynthesizedBase {
    std::size_t index;
    std::string base;
    friend bool operator==(const SynthesizedBase&, const SynthesizedBase&) = default;
};
// The mood anims that look as this module writes them, in document order.
[[nodiscard]] std::vector<SynthesizedBase> synthesized_bases(const std::vector<mosaikon::Anim>& anims);
// Rebuilds those anims in place from their base sprites; gives how many.
std::size_t retime_synthesized(mosaikon::ZelnDocument& document);

// The animation names a mood or activity word tries, in order.
[[nodiscard]] std::vector<std::string_view> anim_for_mood(std::string_view word);

} // namespace tallowin::daemon::zeln_anims
