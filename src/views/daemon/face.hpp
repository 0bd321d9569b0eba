#pragma once
// The Daemon tile's face: the wispet, the persona's ZELN face or a
// placeholder, in a square framed and captioned with the name and a status word.

#include "tab/payloads.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tallowin::views::daemon_view {

struct FaceInputs {
    std::string_view mode;     // "pixel", "zeln" or "none"
    std::string_view activity; // the Daemon's activity word
    std::uint8_t mood = 0;
    std::string_view name;
};

// Draws the face in a square of `side` points at the cursor; the value is
// when the next animation frame is due (never sooner than 8 ms).
[[nodiscard]] std::optional<std::chrono::milliseconds> face(tab::DaemonView& view, const FaceInputs& in, float side);

} // namespace tallowin::views::daemon_view
