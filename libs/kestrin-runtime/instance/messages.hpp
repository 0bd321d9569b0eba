#pragma once
// What a kestrin tile sends its kestrin's thread. The alternatives' order is the kind.

#include "kestrin-runtime/bundle.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace kestrin_runtime {

namespace tile_input {
struct Visible {
    bool shown = true;
};
struct Focus {
    bool focused = true;
};
// phase 0 press, 1 release, 2 move; button −1 for a move.
struct Pointer {
    std::int32_t phase = 0;
    float x = 0;
    float y = 0;
    std::int32_t button = -1;
};
// state 1 pressed, 0 released.
struct Key {
    std::int32_t state = 0;
    std::int32_t code = 0;
};
struct Wheel {
    float dx = 0;
    float dy = 0;
};
struct PromptAnswer {
    std::uint32_t id = 0;
    std::optional<std::vector<std::uint8_t>> answer; // none: declined
};
struct HostCallAnswer {
    bool ok = false;
    std::uint32_t id = 0;
    std::vector<std::uint8_t> answer;
};
struct AiAnswer {
    bool ok = false;
    std::uint32_t id = 0;
    std::vector<std::uint8_t> answer;
};
struct NewBuild {
    std::shared_ptr<const Bundle> bundle;
};
struct Restart {};
struct SnapshotNow {};
struct Stop {};
// The tile's new canvas size, for a kestrin whose manifest lets its canvas resize.
struct Resize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
} // namespace tile_input

using TileInput =
    std::variant<tile_input::Visible, tile_input::Focus, tile_input::Pointer, tile_input::Key, tile_input::Wheel,
                 tile_input::PromptAnswer, tile_input::HostCallAnswer, tile_input::AiAnswer, tile_input::NewBuild,
                 tile_input::Restart, tile_input::SnapshotNow, tile_input::Stop, tile_input::Resize>;

} // namespace kestrin_runtime
