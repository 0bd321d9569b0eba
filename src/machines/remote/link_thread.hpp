#pragma once
// The link thread of one remote console: the stream phase, and the polling
// phase it falls back to for good.

#include "hub/workers.hpp"
#include "machines/remote/remote_console.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tallowin::machines {

struct LinkContext {
    std::string machine;
    std::shared_ptr<hub::HubClient> hub;
    std::shared_ptr<LinkShared> shared;
    std::function<void()> repaint;
    LinkTiming timing;
    hub::ThreadStarter start;
};

// The body of "tallowin-console-<machine>".
void run_link(LinkContext link);
// Asks for the console in a loop until the tile goes or the machine refuses.
void run_polling(const LinkContext& link, std::string pending, bool set_clock);

// The command that sets the machine's clock to this computer's: "date -s <seconds>\n";
// none while the clock reads before 1970.
[[nodiscard]] std::optional<std::string> clock_command();
// One console request, waited for without a limit; none when the hub dropped it.
[[nodiscard]] std::optional<hub::WorkerReply<hub::ConsoleFrame>>
console_request(const LinkContext& link, std::string input, std::int64_t since, std::uint16_t cols, std::uint16_t rows);
inline constexpr std::string_view kDroppedRequest = "the hub client dropped the console request";

} // namespace tallowin::machines
