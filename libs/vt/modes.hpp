#pragma once
// Terminal modes a program switches and the tile and input code read.

#include <cstdint>

namespace vt {

enum class MouseTracking : std::uint8_t {
    Off,
    Click,  // 1000: presses and releases
    Drag,   // 1002: also motion while a button is down
    Motion, // 1003: all motion
};

struct Modes {
    bool show_cursor = true;      // DECTCEM (25)
    bool app_cursor = false;      // DECCKM (1)
    bool app_keypad = false;      // DECKPAM / DECKPNM
    bool bracketed_paste = false; // 2004
    bool focus_events = false;    // 1004
    MouseTracking mouse = MouseTracking::Off;
    bool mouse_sgr = false;       // 1006
    bool alt_screen = false;      // 47 / 1047 / 1049
    bool origin = false;          // DECOM (6)
    bool autowrap = true;         // DECAWM (7)
    bool insert = false;          // IRM (4)
    bool newline = false;         // LNM (20): line feed also returns the carriage
    bool synchronized = false;    // 2026: output held back until the update ends
    friend bool operator==(const Modes&, const Modes&) = default;
};

} // namespace vt
