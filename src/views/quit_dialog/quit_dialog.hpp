#pragma once
// The confirmation the first close request of the window opens: how many tabs
// produced output lately, which machines have changes not on their disks,
// and quit, close the idle tabs only, or cancel.

#include "ui/dialog_keys.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tallowin::app::quit {

using Clock = std::chrono::steady_clock;

// A tab is active when the whole seconds since its last output are below the
// threshold, idle when the time since (with its fraction) is above it; a tab
// silent exactly the threshold is neither.
struct Activity {
    bool active = false;
    bool idle = false;
};

// `idle_after_min` × 60 seconds, saturating instead of overflowing.
[[nodiscard]] std::uint64_t threshold_seconds(std::uint64_t idle_after_min);

[[nodiscard]] Activity activity(Clock::time_point last_output, Clock::time_point now, std::uint64_t idle_after_min);

[[nodiscard]] std::size_t count_active(std::span<const Clock::time_point> last_outputs, Clock::time_point now,
                                       std::uint64_t idle_after_min);

// The idle tabs' indexes, highest first: closing in this order keeps the
// lower indexes valid while the list shrinks.
[[nodiscard]] std::vector<std::size_t> idle_to_close(std::span<const Clock::time_point> last_outputs,
                                                     Clock::time_point now, std::uint64_t idle_after_min);

// "1 tab active in the last 15 min." / "0 tabs active in the last 15 min."
[[nodiscard]] std::string active_line(std::size_t active, std::uint64_t idle_after_min);

// A machine whose last changes are not on its disk, and why, as the tile says it.
struct Unkept {
    std::string machine;
    std::string why;
};
// "lab's last changes are not on its disk (<why>); quitting now loses them."
[[nodiscard]] std::string unkept_line(const Unkept& unkept);

enum class Choice : std::uint8_t { None, Quit, CloseIdle, Cancel };

// The dialog's size for a window of that width: (w − 24) held to 240..420,
// by 160 and room for each machine whose last changes are not kept.
struct DialogSize {
    float w = 0, h = 0;
};
[[nodiscard]] DialogSize dialog_size(float window_width, std::size_t unkept = 0);

// The choices in the order the dialog shows them, the keyboard's focus
// moving along them; it opens on "quit".
inline constexpr std::array<Choice, 3> kChoices{Choice::Quit, Choice::CloseIdle, Choice::Cancel};

// Draws the dimmed backdrop and the dialog for one frame, the choice at
// `focus` marked. The keys move the focus or take its choice; Esc this frame
// draws nothing and counts as cancel.
[[nodiscard]] Choice quit_modal(float window_width, float window_height, std::size_t active,
                                std::uint64_t idle_after_min, std::span<const Unkept> unkept,
                                const ui::DialogKeys& keys, std::size_t& focus);

} // namespace tallowin::app::quit
