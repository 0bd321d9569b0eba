#pragma once
// The machine this program brings with it: a console shell of world
// `machine`, and what it runs from its disk: programs in /usr/bin, apps in
// /usr/apps and services in /srv, each an image as a disk holds it. Built
// into the program at build time.

#include <cstdint>
#include <span>
#include <string_view>

namespace tallowin::machines::builtin {

// What the tile's status line says when this machine booted.
inline constexpr std::string_view kImageName = "built-in machine 0.1";

// The disk key the machine reads its name from for its prompt and page; the
// host writes the name there before each boot. Absent: "machine".
inline constexpr std::string_view kNameKey = "machine:name";

// One program, app or service, to be installed as <folder>/<name>. `image`
// is the image as a disk holds it (a component of world `vortel-program`,
// `vortel-app-loop` or `vortel-service` in an image file), so it runs from
// the disk as it is.
struct Program {
    std::string_view name;
    std::span<const uint8_t> image;
    std::string_view folder = "/usr/bin";
    std::string_view world = "vortel-program"; // what the card of a served one names
};

// The machine's component.
[[nodiscard]] std::span<const uint8_t> machine_component();

// The programs in name order, then the apps, then the services.
[[nodiscard]] std::span<const Program> programs();

// The programs and apps this computer serves the machine by digest, in name
// order: each is a card in /usr/bin, and `image` is what the card's digest names.
[[nodiscard]] std::span<const Program> served_programs();

} // namespace tallowin::machines::builtin
