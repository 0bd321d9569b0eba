#pragma once
// The face gallery's state and the rules its window follows: which built-in
// face is installed now, how the arrow keys move the selection, how large the
// window and its grid are, and how often the previews ask for a frame.

#include "daemon/face/zeln_avatar.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tallowin::daemon::face {

inline constexpr std::size_t kPresetCount = 6;

enum class PickerButton : std::uint8_t { Use, Describe, Close };

struct AvatarPicker {
    // One per preset, in preset order; none where the face did not build.
    std::vector<std::optional<Avatar>> previews;
    // The last install failure, shown until the gallery opens again.
    std::optional<std::string> status;
    std::uint64_t generation = 0;
    std::size_t selected = 0;
    bool open = false;
    // Clicks made without the pointer (keyboard helpers, tests), taken by the
    // next frame as if the pointer had made them.
    std::optional<std::size_t> click_cell;
    std::optional<PickerButton> click_button;

    // Opens on `index` with the six previews built afresh.
    void open_on(std::size_t index);
    // Closes and drops the previews.
    void close();
};

enum class Arrow : std::uint8_t { Left, Right, Up, Down };

// Three columns over two rows, wrapping: Left and Right step, Up and Down
// jump to the same place in the other row.
[[nodiscard]] std::size_t move_selection(std::size_t selected, Arrow arrow);

// The preset whose installed text `avatar.zeln` in `folder` holds; none when
// the file is missing, unreadable, too large or a face of the user's own.
[[nodiscard]] std::optional<std::string_view> installed_name(const std::filesystem::path& folder);
// Its index in preset order; the first face when none matches.
[[nodiscard]] std::size_t installed_index(const std::filesystem::path& folder);

// The grid's scroll area for a window content height, in points.
[[nodiscard]] float grid_scroll_height(float content_height);

// The previews' frame pacing: never sooner than 8 ms.
[[nodiscard]] std::chrono::milliseconds paced_repaint(std::chrono::milliseconds delay);

struct PickerSize {
    float width = 0, height = 0;
};
// The screen less 24 points each way, clamped to 240..444 by 160..560.
[[nodiscard]] PickerSize picker_size(float screen_width, float screen_height);

// What one frame of the gallery hands back.
struct Installed {
    std::string name;
    std::filesystem::path path;
};
struct Seed {
    std::string subject;
};
using PickerOutcome = std::variant<std::monostate, Installed, Seed>;

} // namespace tallowin::daemon::face
