#pragma once
// What the terminal reports to its owner while it is fed. The owner drains them after
// feeding (`Terminal::take_events`) and decides what to act on.

#include <cstdint>
#include <string>
#include <variant>

namespace vt {

// Bytes the terminal answers to the program in it (device attributes, status, cursor
// position, mode reports): to be written back to the program's input.
struct Reply {
    std::string bytes;
    friend bool operator==(const Reply&, const Reply&) = default;
};
// A window title set with OSC 0 or OSC 2 (UTF-8 as received, invalid bytes replaced).
struct Title {
    std::string text;
    friend bool operator==(const Title&, const Title&) = default;
};
struct Bell {
    friend bool operator==(const Bell&, const Bell&) = default;
};
// OSC 7: the program's working folder as a file address ("file://host/path").
struct WorkingDirectory {
    std::string uri;
    friend bool operator==(const WorkingDirectory&, const WorkingDirectory&) = default;
};
// OSC 52 with data: the program asks to put text on a clipboard. Surfaced, never acted on
// by the core.
struct ClipboardStore {
    char selection = 'c'; // 'c' clipboard, 'p' primary, 's' selection, …
    std::string data;     // decoded bytes
    friend bool operator==(const ClipboardStore&, const ClipboardStore&) = default;
};
// OSC 52 with "?": the program asks to read a clipboard. Never answered by the core.
struct ClipboardLoad {
    char selection = 'c';
    friend bool operator==(const ClipboardLoad&, const ClipboardLoad&) = default;
};
// OSC 4/10/11/12 with "?": a colour query. Left unanswered.
struct ColorQuery {
    static constexpr int kForeground = 256;
    static constexpr int kBackground = 257;
    static constexpr int kCursor = 258;
    int index = 0; // 0..255 palette, or one of the constants above
    friend bool operator==(const ColorQuery&, const ColorQuery&) = default;
};

using Event = std::variant<Reply, Title, Bell, WorkingDirectory, ClipboardStore, ClipboardLoad, ColorQuery>;

} // namespace vt
