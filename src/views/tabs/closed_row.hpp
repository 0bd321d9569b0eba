#pragma once
// A tab held in the recently-closed list, as the tab views show it.

#include "tab/tab.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tallowin::app {

// What the views show of one held tab; built on demand.
struct ClosedRow {
    std::string title;  // the display title
    std::optional<std::string> cwd;
    std::uint64_t id = 0;
    std::uint64_t minutes_left = 0;  // whole minutes, rounded up; never 0
    tab::TabKind kind = tab::TabKind::Terminal;
    std::chrono::steady_clock::time_point closed_at;
    bool running = true;  // false once the program in it has exited
};

} // namespace tallowin::app
