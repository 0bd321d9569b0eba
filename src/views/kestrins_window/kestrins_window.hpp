#pragma once
// The kestrins window: the kestrins the local source found, one row each with
// its badge, the highlight the arrow keys move, and the way on to the store
// and to the user's kestrins folder.

#include "kestrin/store_rows.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <variant>

namespace tallowin::views::kestrins_window {

struct OpenFolder {
    std::filesystem::path folder;
};
struct OpenStore {};
struct ShowKestrinsFolder {};
using KestrinsWindowAction = std::variant<std::monostate, OpenFolder, OpenStore, ShowKestrinsFolder>;

// A listed kestrin with where its folder came from.
struct ListedKestrin {
    const kestrin_runtime::LocalKestrin* kestrin = nullptr;
    kestrin::KestrinOrigin origin = kestrin::KestrinOrigin::Local;
};

// Draws the dimmed backdrop and the window for one frame on a screen of that
// size (pixels); `list` is none until the first list arrived. "close" clears
// `state.open`.
[[nodiscard]] KestrinsWindowAction kestrins_window_ui(float screen_width, float screen_height,
                                                      std::optional<std::span<const ListedKestrin>> list,
                                                      kestrin::KestrinsWindowState& state, std::size_t updates,
                                                      const std::optional<std::filesystem::path>& user_folder);

} // namespace tallowin::views::kestrins_window
