#pragma once
// What a machine's console offers to the terminal session that shows it. The
// local machine and the remote console link implement it; the session reads,
// writes and resizes through it exactly as it does a local shell.

#include "pty/types.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tallowin::pty {

class ConsoleLink {
  public:
    virtual ~ConsoleLink() = default;

    // Sends typed or pasted bytes to the console; a console that is gone drops them.
    virtual void write(std::string_view bytes) = 0;
    // The tile's grid size.
    virtual void resize(std::uint16_t rows, std::uint16_t cols) = 0;
    // Whether the console's tile is the active tile in this frame.
    virtual void set_active(bool active) = 0;
    // The console's state for the tile's status line.
    [[nodiscard]] virtual ConsoleStatus status() const = 0;
    // The next chunk of the console's output, without waiting.
    [[nodiscard]] virtual std::optional<Chunk> try_output() = 0;
    // True once the console has ended; every chunk sent before is already waiting.
    [[nodiscard]] virtual bool closed_notice() const = 0;
    // The machine's name as the session file records it.
    [[nodiscard]] virtual std::string machine_name() const = 0;
    // The machine's name for the tile's title and status line.
    [[nodiscard]] virtual std::string name() const = 0;
    // A machine booted on this computer (saved with the session), or a remote console.
    [[nodiscard]] virtual bool is_local_machine() const = 0;
    // Whether a line typed into the console may become the tab's last command.
    [[nodiscard]] virtual bool captures_commands() const = 0;
    // Asks the machine to show its page in the browser; consoles without one ignore it.
    virtual void open_page() {}
};

} // namespace tallowin::pty
