#pragma once
// The machine this program brings with it: a console shell of world
// `machine`, and the programs it runs from the disk's /usr/bin, each a
// program image as a disk holds it. Built into the program at build time.

#include <cstdint>
#include <span>
#include <string_view>

namespace tallowin::machines::builtin {

// What the tile's status line says when this machine booted.
inline constexpr std::string_view kImageName = "built-in machine 0.1";

// The disk key the machine reads its name from for its prompt and page; the
// host writes the name there before each boot. Absent: "machine".
inline constexpr std::string_view kNameKey = "machine:name";

// One program, to be installed as /usr/bin/<name>. `image` is the program
// image as a disk holds it (a component of world `vortel-program` in an
// image file), so it runs from the disk as it is.
struct Program {
    std::string_view name;
    std::span<const uint8_t> image;
};

// The machine's component.
[[nodiscard]] std::span<const uint8_t> machine_component();

// The programs, in name order.
[[nodiscard]] std::span<const Program> programs();

// The programs this computer serves the machine by digest, in name order:
// each is a card in /usr/bin, and `image` is what the card's digest names.
[[nodiscard]] std::span<const Program> served_programs();

} // namespace tallowin::machines::builtin
