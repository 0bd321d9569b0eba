/*
 * Runs the gallery's selection and finds the installed face by comparing the file's text with what
 * each preset would write. Opening builds the previews and closing drops them; the sizing and
 * pacing functions are plain arithmetic that keeps no state.
 */
#include "daemon/face/picker_state.hpp"

#include "daemon/face/presets.hpp"

#include "base/files.hpp"

#include <algorithm>

namespace tallowin::daemon::face {

void AvatarPicker::open_on(std::size_t index) {
    previews.clear();
    previews.reserve(kPresetCount);
    for (const auto& preset : presets::all()) previews.push_back(preset.to_avatar());
    status.reset();
    ++generation;
    // An index past the last preset selects the first.
    selected = index < kPresetCount ? index : 0;
    open = true;
}

void AvatarPicker::close() {
    open = false;
    previews.clear();
}

std::size_t move_selection(std::size_t selected, Arrow arrow) {
    switch (arrow) {
    // Adding 5 steps back one modulo 6 without an unsigned value going below zero: 0 becomes 5.
    case Arrow::Left: return (selected + 5) % kPresetCount;
    case Arrow::Right: return (selected + 1) % kPresetCount;
    case Arrow::Up:
    // With two rows both directions are the same jump: 1 goes to 4, and 4 + 3 = 7 wraps back to 1.
    case Arrow::Down: return (selected + 3) % kPresetCount;
    }
    return selected;
}

std::optional<std::string_view> installed_name(const std::filesystem::path& folder) {
    auto text = base::read_file(folder / presets::kAvatarFile, kMaxAvatarFileBytes);
    if (!text) return std::nullopt;
    for (const auto& preset : presets::all()) {
        auto canonical = preset.canonical_text();
        // The whole text must match, so a preset edited by one character counts as the user's own.
        if (canonical && *canonical == *text) return preset.name;
    }
    return std::nullopt;
}

std::size_t installed_index(const std::filesystem::path& folder) {
    const auto name = installed_name(folder);
    if (!name) return 0;
    const auto all = presets::all();
    const auto at = std::ranges::find_if(all, [&](const presets::Preset& p) { return p.name == *name; });
    return at == all.end() ? 0 : static_cast<std::size_t>(at - all.begin());
}

// A height of 300 gives 170; below 210 the floor of 80 holds.
float grid_scroll_height(float content_height) { return std::max(content_height - 130.0f, 80.0f); }

std::chrono::milliseconds paced_repaint(std::chrono::milliseconds delay) {
    return std::max(delay, std::chrono::milliseconds(8));
}

PickerSize picker_size(float screen_width, float screen_height) {
    return {std::clamp(screen_width - 24.0f, 240.0f, 444.0f), std::clamp(screen_height - 24.0f, 160.0f, 560.0f)};
}

} // namespace tallowin::daemon::face
