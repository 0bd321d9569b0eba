#pragma once
// The two notices every machine console link writes the same way: the
// give-up line in the terminal, and a failed exchange in the status.

#include <functional>
#include <string>
#include <string_view>

namespace tallowin::machines {

struct LinkShared;

inline constexpr std::string_view kMachineLog = "tallowin::machines::machine";

// The machine refused for good: logs it, writes the closing line into the
// terminal, signals the tile that the console closed and asks for a frame.
void status_line(std::string_view machine, LinkShared& shared, const std::function<void()>& repaint);

struct FailedExchange {
    bool changed = false;
    bool give_up = false; // the second failure in a row
};
// Records an exchange that failed with `text` as a refusal.
[[nodiscard]] FailedExchange log_line(LinkShared& shared, std::string_view machine, std::string text);

} // namespace tallowin::machines
