#pragma once
// The wispet: the Daemon's built-in pixel creature, drawn from static tables
// of key characters with no ZELN document. Seven looping scenes, one per mood.

#include "daemon/face/painter.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tallowin::daemon::wispet {

inline constexpr std::size_t kSide = 40;

// Key characters painted over a picture; a blank leaves the picture alone.
struct WispetOverlay {
    std::span<const std::string_view> rows;
    std::uint16_t column = 0;
    std::uint16_t row = 0;
};

struct WispetFrame {
    // 40 rows of 40 keys; a blank is transparent.
    std::span<const std::string_view> rows;
    std::span<const WispetOverlay> overlays;
};

struct WispetScene {
    std::string_view name;
    std::span<const WispetFrame> frames;
    std::span<const std::uint32_t> durations_ms;
};

// The seven scenes: idle, typing, thinking, speaking, battling_bugs, listening, celebrating.
[[nodiscard]] std::span<const WispetScene> scenes();
// By exact name after trimming and lower-casing; "working" and "battling" are
// the only other names it knows.
[[nodiscard]] const WispetScene* scene(std::string_view name);

// The colour of a key; nothing for a blank or a key the creature does not use.
[[nodiscard]] std::optional<face::PremulColor> key_color(char key);
// The frame's picture with its overlays painted on, 40 rows of 40 keys.
[[nodiscard]] std::array<std::string, kSide> compose(const WispetFrame& frame);

} // namespace tallowin::daemon::wispet
