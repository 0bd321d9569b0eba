#pragma once

#include <cstdint>

namespace tallowin::deck {

// The numbers are the ones the shortcut table passes.
enum class Direction : std::uint8_t { Left = 0, Right = 1, Up = 2, Down = 3 };

}  // namespace tallowin::deck
