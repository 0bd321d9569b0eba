#pragma once
// The window's keys as a kestrin reads them: Windows virtual-key codes, the
// numbers of the legacy key codes of web keyboard events.

#include "kestrin/tile/tile.hpp"
#include "ui/input.hpp"

#include <cstdint>
#include <optional>

namespace tallowin::views::kestrin_tile {

// None for a key a kestrin is not sent.
[[nodiscard]] std::optional<std::uint32_t> windows_key_code(app::Key key);

// The modifiers as the tile tracks them; the command key is Ctrl here.
[[nodiscard]] kestrin::tile::ModifierFlags modifier_flags(app::Modifiers mods);

} // namespace tallowin::views::kestrin_tile
