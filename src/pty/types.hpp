#pragma once
// Small types the terminal session and its feeders share.

#include "pty/events.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::pty {

// Bytes of output, in the order the shell or console produced them.
using Chunk = std::vector<std::byte>;

// Asks the window for a frame; any thread may call it.
using RepaintHook = std::function<void()>;

// What the output scan finds in a block of output: the last working-folder
// report and the block's output event (none while no one takes the events).
struct OutputScan {
    std::optional<std::string> folder;
    std::optional<tab::TabEvent::Output> output;
    // The shell wrote nothing more for a while after this block: its output paused.
    bool quiet = false;
};

// Scans each block of output, in order, on the thread that parses it.
using OutputScanner = std::function<OutputScan(std::string_view)>;
// Takes a block of output and its scan on the parsing thread; false to stop reading.
using OutputConsumer = std::function<bool(std::string_view, OutputScan)>;

// What a session asks of the window: a frame now, or one after a delay (for
// work that falls due later); from any thread.
struct Repaint {
    RepaintHook now;
    std::function<void(std::chrono::milliseconds)> after;
    // A frame now for output that answers a key (its echo), which the window
    // draws as it draws input; `now` when not given.
    RepaintHook typed = {};
};

// The console of a machine, as the status line sees it.
// Unsaved: a local machine runs but its disk file cannot be written.
enum class LinkState : std::uint8_t { Ok, Rebooted, DeviceOffline, Paused, Busy, Refused, Ended, Unknown, Unsaved };
// The state a machine service names with its word; any other word is Unknown.
[[nodiscard]] constexpr LinkState parse_link_state(std::string_view word) {
    if (word == "ok") return LinkState::Ok;
    if (word == "rebooted") return LinkState::Rebooted;
    if (word == "device-offline") return LinkState::DeviceOffline;
    if (word == "paused") return LinkState::Paused;
    if (word == "busy") return LinkState::Busy;
    if (word == "refused") return LinkState::Refused;
    if (word == "ended") return LinkState::Ended;
    return LinkState::Unknown;
}
// The words the status line and the log show; "device offline" has a blank.
[[nodiscard]] constexpr std::string_view link_state_name(LinkState state) {
    switch (state) {
    case LinkState::Ok: return "ok";
    case LinkState::Rebooted: return "rebooted";
    case LinkState::DeviceOffline: return "device offline";
    case LinkState::Paused: return "paused";
    case LinkState::Busy: return "busy";
    case LinkState::Refused: return "refused";
    case LinkState::Ended: return "ended";
    case LinkState::Unsaved: return "not saving";
    case LinkState::Unknown: break;
    }
    return "unknown";
}
struct ConsoleStatus {
    LinkState state = LinkState::Ok;
    std::optional<std::string> detail;
};

// A machine's framebuffer picture kept by the session.
struct FramebufferImage {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0, height = 0;
    std::uint32_t texture = 0;  // GL texture made from the pixels; 0 when none yet
};

} // namespace tallowin::pty
