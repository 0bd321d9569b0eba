#pragma once
// The Daemon tile's per-frame decisions that need no window: which face to
// draw and how large, the flash after a persona change, and the hover texts
// of the spending and budget lines.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::daemon::tile {

// "pixel" when the wispet is unlocked and on, else "zeln" with a loaded
// face, else "none".
[[nodiscard]] std::string_view face_mode(bool wispet_unlocked, bool wispet_active, bool has_avatar);

// The header chips, left to right (the last sits at the right edge): the face
// switch while the wispet is unlocked, then "face" and "reflect".
struct HeaderChip {
    std::string_view label;
    std::string hint;
    // What a click does: a face choice for the application, or none to reflect.
    std::optional<std::string_view> choice;
    friend bool operator==(const HeaderChip&, const HeaderChip&) = default;
};
[[nodiscard]] std::vector<HeaderChip> header_chips(bool wispet_unlocked, std::string_view face_mode,
                                                   std::string_view name);

// Wide tiles put a 150-point face beside the status column; narrower ones a
// face as wide as the tile, held to 120..240, above it.
struct FaceLayout {
    bool side_by_side = false;
    float side = 0;
    friend bool operator==(const FaceLayout&, const FaceLayout&) = default;
};
[[nodiscard]] FaceLayout face_layout(float width);

// The activity word of a mood byte: "idle", "thinking", "watching", "explaining".
[[nodiscard]] std::string_view mood_activity(std::uint8_t mood);

inline constexpr std::chrono::milliseconds kFlash{900};

// The time left of a flash that started at `since`; none once it is over.
// A clock that reads earlier than the start counts as no time gone.
[[nodiscard]] std::optional<std::chrono::milliseconds> flash_left(std::chrono::steady_clock::time_point since,
                                                                  std::chrono::steady_clock::time_point now);

// A repaint is never asked for sooner than 8 ms.
[[nodiscard]] std::chrono::milliseconds repaint_delay(std::chrono::milliseconds wanted);

// "30.0%", or "—" when no input token was counted.
[[nodiscard]] std::string cache_hit(std::uint64_t cache_read, std::uint64_t input, std::uint64_t cache_write);

struct UsageFigures {
    std::uint64_t input = 0, output = 0, cache_read = 0, cache_write = 0;
    double cost_usd = 0;
    std::uint32_t calls = 0;
};
struct ContextFigures {
    std::uint32_t compactions = 0;
    std::size_t summary_chars = 0;
    std::size_t loaded_files = 0;
    std::uint64_t loaded_bytes = 0;
};
// The spending label's hover: the session's totals and the context figures.
[[nodiscard]] std::string usage_hover(const UsageFigures& usage, const ContextFigures& context);

struct BudgetFigures {
    std::uint32_t calls_this_hour = 0;
    std::uint32_t hourly_cap = 0; // 0: none
    double spent_usd = 0;
    double daily_cap_usd = 0; // 0 or below: none
    std::uint32_t calls_today = 0;
};
// The budget line's hover: calls, dollars, today's count and what a ceiling does.
[[nodiscard]] std::string budget_hover(const BudgetFigures& budget);

} // namespace tallowin::daemon::tile
