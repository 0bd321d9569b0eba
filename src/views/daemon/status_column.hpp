#pragma once
// The Daemon panel's status column: what it is doing or waiting for, the mood
// it feels with what it has spent, and whether it speaks up on its own.

#include "daemon/brain/chat_line.hpp"
#include "daemon/brain/persona.hpp"
#include "daemon/tile/frame.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tallowin::views::daemon_view {

using Usage = daemon::tile::UsageFigures;

struct StatusInputs {
    std::span<const daemon::ChatMessage> transcript;
    std::uint8_t activity = 0;
    std::uint64_t persona_revision = 0;
    daemon::PersonalityVector traits;
    Usage usage;
    daemon::tile::ContextFigures context;
    bool ambient = false;
    // The budget gauge at the end of the ambient row; none draws no gauge.
    std::optional<daemon::tile::BudgetFigures> budget;
    bool cost_unknown = false;
    bool sparkle = false;
    std::chrono::system_clock::time_point now;
};

// The budget gauge: the spending summary, amber near a ceiling, with the
// figures on hover.
void budget_line(const daemon::tile::BudgetFigures& budget, bool cost_unknown);

// Draws the three rows; the value is when the column wants the next frame.
[[nodiscard]] std::optional<std::chrono::milliseconds> status_column(const StatusInputs& in);

} // namespace tallowin::views::daemon_view
