#pragma once
// The Daemon panel's status column: what it is doing or waiting for, the mood
// it feels with what it has spent, and whether it speaks up on its own.

#include "daemon/brain/chat_line.hpp"
#include "daemon/brain/persona.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tallowin::views::daemon_view {

struct Usage {
    std::uint64_t input = 0, output = 0, cache_read = 0, cache_write = 0;
    double cost_usd = 0;
    std::uint32_t calls = 0;
};

struct StatusInputs {
    std::span<const daemon::ChatMessage> transcript;
    std::uint8_t activity = 0;
    std::uint64_t persona_revision = 0;
    daemon::PersonalityVector traits;
    Usage usage;
    bool ambient = false;
    bool sparkle = false;
    std::chrono::system_clock::time_point now;
};

// Draws the three rows; the value is when the column wants the next frame.
[[nodiscard]] std::optional<std::chrono::milliseconds> status_column(const StatusInputs& in);

} // namespace tallowin::views::daemon_view
