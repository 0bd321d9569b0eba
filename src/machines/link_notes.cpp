/*
 * Turns a link's failures into shared status and terminal text. Both functions change LinkShared
 * under its mutex, and log_line tells its caller when to give up.
 */
#include "machines/link_notes.hpp"

#include "base/log.hpp"
#include "machines/remote/link_status.hpp"

#include <fmt/format.h>

#include <limits>

namespace tallowin::machines {

void status_line(std::string_view machine, LinkShared& shared, const std::function<void()>& repaint) {
    {
        std::lock_guard lock(shared.mutex);
        const std::string_view name = pty::link_state_name(shared.status.state);
        base::log::info(kMachineLog, "machine {} :: giving up ({})", machine, name);
        std::string line = fmt::format("\r\n⌁ {} · console closed — {}", machine, name);
        if (shared.status.message) line += ": " + *shared.status.message;
        line += "\r\n";
        (void)shared.send_output_locked(line);
        shared.closed = true;
    }
    // Called after the lock is released, so a repaint that takes the same mutex does not deadlock.
    if (repaint) repaint();
}

FailedExchange log_line(LinkShared& shared, std::string_view machine, std::string text) {
    base::log::warn(kMachineLog, "machine {} :: exchange failed: {}", machine, text);
    std::lock_guard lock(shared.mutex);
    LinkStatus& status = shared.status;
    FailedExchange out;
    out.changed = status.note(pty::LinkState::Refused, std::move(text));
    // Stops at the maximum: wrapping to 0 would turn give_up false again. From 0, the first
    // failure gives 1 and the second gives 2, which gives up.
    if (status.failures < std::numeric_limits<std::uint32_t>::max()) ++status.failures;
    out.give_up = status.failures >= 2;
    return out;
}

} // namespace tallowin::machines
