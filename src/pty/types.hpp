#pragma once
// Small types the terminal session and its feeders share.

#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

namespace tallowin::pty {

// Bytes of output, in the order the shell or console produced them.
using Chunk = std::vector<std::byte>;

// Asks the window for a frame; any thread may call it.
using RepaintHook = std::function<void()>;

// What a session asks of the window: a frame now (from any thread), or one
// after a delay (from the window thread, for work that falls due later).
struct Repaint {
    RepaintHook now;
    std::function<void(std::chrono::milliseconds)> after;
};

} // namespace tallowin::pty
